#pragma once  // Notes on this area: docs/core/dialect.md
// The two marker texts with which values that cannot travel as plain text
// move between the databases, the core and the front end. Both begin with a
// NUL character, which no ordinary text value of the grid starts with.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/catalog/grid_column.h"

namespace vesk::core {

// NUL, "vesk-binary:", then two hex digits per byte.
inline constexpr std::string_view binary_cell_prefix{"\0vesk-binary:", 13};
// NUL, "vesk-cut:", the full length in bytes, ":", the loaded prefix.
inline constexpr std::string_view cut_cell_prefix{"\0vesk-cut:", 10};

// Larger binary values travel as the binary size text instead.
inline constexpr std::size_t max_binary_cell_bytes = 65536;

// True for the sixteen binary and spatial type names (compared with A-Z
// lower-cased, exactly), never for a yes/no column.
bool is_binary_or_spatial_type(const GridColumn& column);

// The binary cell text with lower-case digits, or the binary size text for a
// value over 65,536 bytes.
std::string encode_binary_cell(std::string_view bytes);

// "<binary, N bytes>", N in plain decimal.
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
