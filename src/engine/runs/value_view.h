#pragma once
// What the owner sees of one cell: the whole text, pretty JSON with a tree
// of its members, a hex dump of binary data with the type of an image, and
// the image itself as Base64. The short summary of a cell text is
// `value_marker_summary` (tables/row_json.h); size words are the core's
// `size_word`.

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/catalog/value_class.h"
#include "engine/tables/row_json.h"

namespace vesk::engine {

enum class ImageKind : std::uint8_t { Png, Jpeg, Gif, Webp };

// "image/png", "image/jpeg", "image/gif", "image/webp".
std::string_view image_mime(ImageKind kind);
// "png", "jpeg", "gif", "webp".
std::string_view image_format(ImageKind kind);

// The kind of a binary cell text of at most 524,288 bytes whose first bytes
// are an image's magic number, with the value's byte count.
std::optional<std::pair<ImageKind, std::uint64_t>> image_kind(std::string_view text);

struct ValueImage {
  std::string_view mime;
  std::string base64;
  std::uint64_t size = 0;
  ImageKind kind = ImageKind::Png;
};

// The image a cell holds, encoded for the front end; none for anything
// `image_kind` does not accept.
std::optional<ValueImage> encode_value_image(const std::optional<std::string>& text);

// The text indented by two blanks per level, or "Not valid JSON: " and the
// parser's message with its line and column.
std::expected<std::string, std::string> pretty_json(std::string_view text);

struct TreeRow {
  std::uint32_t depth = 0;
  std::string path;
  std::optional<std::string> key;
  std::string text;
  bool container = false;
  bool open = false;

  friend bool operator==(const TreeRow&, const TreeRow&) = default;
};

enum class ValueBody : std::uint8_t { Text, Json, Binary };

struct ValueView {
  ValueBody body = ValueBody::Text;
  bool null = false;
  std::string text;
  bool truncated = false;
  std::uint64_t size = 0;
  std::string size_word;
  std::optional<CellSummary> cut;
  std::optional<std::string_view> image_mime;
  std::vector<std::string> hex_lines;
  std::uint64_t hex_more = 0;
  std::vector<TreeRow> tree_rows;
  std::uint64_t tree_more = 0;
  std::optional<std::string> json_error;
};

inline constexpr std::size_t max_hex_lines = 256;
inline constexpr std::size_t max_tree_rows = 2000;

// The view of one cell; `collapsed` holds the JSON paths the front end folded.
ValueView describe_cell_value(core::ValueClass value_class, const std::optional<std::string>& text,
                              const std::set<std::string, std::less<>>& collapsed);

}  // namespace vesk::engine
