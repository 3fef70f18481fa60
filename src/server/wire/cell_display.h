#pragma once
// How one cell is shown when its text is not the whole value: tagged by
// "kind", "plain" (the whole value), "cut" (the length and the label that
// names it) or "binary" (the size and its label). The value view's "cut"
// and the row detail's cells are written by it.

#include <cstdint>
#include <string>
#include <variant>

#include "server/wire/encode/reply_type.h"

namespace vesk::base::json {
class Writer;
}

namespace vesk::server {

namespace cell_display {
struct Plain {
  friend bool operator==(const Plain&, const Plain&) = default;
};
struct Cut {
  std::uint64_t total = 0;
  std::string label;
  friend bool operator==(const Cut&, const Cut&) = default;
};
struct Binary {
  std::uint64_t size = 0;
  std::string label;
  friend bool operator==(const Binary&, const Binary&) = default;
};
}  // namespace cell_display

using CutDto = std::variant<cell_display::Plain, cell_display::Cut, cell_display::Binary>;

VESK_REPLY_TYPE(CutDto);

// The record into a frame or document being written.
void write_cell_display(base::json::Writer& out, const CutDto& display);

}  // namespace vesk::server
