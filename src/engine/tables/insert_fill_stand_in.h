#pragma once
// STAND-IN for the new-row fills until the issue that builds the new-row
// commands lands: the record of how a new row's cell starts, and a rule that
// gives no fill for any column, so opened tables carry no fills yet. That
// issue replaces this file with its own.

#include <cstdint>
#include <optional>
#include <string>

namespace vesk::core {
struct StructureColumn;
}

namespace vesk::engine {

// How a new row's cell in one column starts.
struct InsertFill {
  enum class Kind : std::uint8_t { Auto, Default, Null, Required };
  Kind kind = Kind::Null;
  std::string text;  // Default only: the default expression

  friend bool operator==(const InsertFill&, const InsertFill&) = default;
};

std::optional<InsertFill> insert_fill_from_default(const core::StructureColumn& column);

}  // namespace vesk::engine
