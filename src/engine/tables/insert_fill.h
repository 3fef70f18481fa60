#pragma once
// How a new row's cell in one column starts, as the grid shows it beside
// the column: the database fills it, its default expression does, it takes
// NULL, or the owner must give a value.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::core {
struct StructureColumn;
}

namespace vesk::engine {

struct InsertFill {
  enum class Kind : std::uint8_t { Auto, Default, Null, Required };
  Kind kind = Kind::Null;
  std::string text;  // Default only: the default expression

  friend bool operator==(const InsertFill&, const InsertFill&) = default;
};

// None for a generated column: nothing can be written to it.
std::optional<InsertFill> insert_fill_from_default(const core::StructureColumn& column);

// The expression without the casts at its end that only restate its type
// ("'a'::character varying" gives "'a'"); a cast inside a quoted literal or
// one whose type text is not a plain type name stays.
std::string strip_trailing_casts(std::string_view expression);

}  // namespace vesk::engine
