#pragma once  // Notes on this area: docs/core/dialect.md
// The two marker texts with which values that cannot travel as plain text
// move between the databases, the core and the front end. Both begin with a
// NUL character, which no ordinary text value of the grid starts with.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/catalog/grid_column.h"
#include "core/engine/engine_kind.h"

namespace vesk::core {

// NUL, "vesk-binary:", then two hex digits per byte.
inline constexpr std::string_view binary_cell_prefix{"\0vesk-binary:", 13};
// NUL, "vesk-cut:", the full length in bytes, ":", the loaded prefix.
inline constexpr std::string_view cut_cell_prefix{"\0vesk-cut:", 10};
// NUL, "vesk-text:", then a real text that itself begins with NUL: such a
// text travels in this form, so that none is ever read as a marker.
inline constexpr std::string_view marked_text_prefix{"\0vesk-text:", 11};

// The text in the form it travels in: marked when it begins with NUL.
std::string marked_text(std::string text);
// The same for a cell; NULL stays NULL.
void mark_nul_text(std::optional<std::string>& cell);
// The text a cell stands for: a marked text without its mark; any other
// text as it is. What every road out of the app (copies, exports, SQL,
// bound values) writes.
std::string_view unmarked_text(std::string_view text);
std::optional<std::string> unmarked_cell(std::optional<std::string> cell);

// True for the engine's binary and spatial types, by the type's base name
// (before any size, compared with A-Z lower-cased): on PostgreSQL bytea
// alone, elsewhere MySQL's binary and spatial types; never for a yes/no
// column.
bool is_binary_or_spatial_type(EngineKind engine, const GridColumn& column);

// The binary cell text with lower-case digits, of the whole value: a held
// value is written whole by exports and copies, and the grid's pages cut
// long ones for display.
std::string encode_binary_cell(std::string_view bytes);

// "<binary, N bytes>", N in plain decimal: how the size of a binary value is
// shown, never a value.
std::string binary_size_text(std::uint64_t byte_count);

// The hex digits after the binary prefix (either case, possibly none), or
// nothing when the text is not a binary cell text.
std::optional<std::string_view> binary_cell_hex(std::string_view text);

bool is_binary_cell_text(std::string_view text);

struct CutMarker {
  std::uint64_t full_length = 0;
  std::string_view prefix;  // a view into the text that was read
};

// Nothing when the text is not a cut cell text.
std::optional<CutMarker> parse_cut_marker(std::string_view text);

std::string cut_cell_text(std::uint64_t full_length, std::string_view prefix);

// An unsigned decimal with one optional leading "+"; nothing for anything
// else, an empty text or a value above 2^64 - 1.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text);

}  // namespace vesk::core
