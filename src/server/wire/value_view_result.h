#pragma once
// The valueView reply: one cell shown in full, as text, JSON tree or hex.
// Its text and tree rows are bounded before encoding (`limit_value_view`),
// so one huge cell cannot make a frame the socket refuses.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "server/wire/cell_display.h"
#include "server/wire/encode/reply_type.h"

namespace vesk::server {

enum class ValueBody : std::uint8_t { Text, Json, Binary };
enum class TreeToken : std::uint8_t { String, Number, Keyword, Punct };

// One row of the JSON tree view.
struct TreeRowDto {
  std::uint64_t depth = 0;
  std::string path;
  std::optional<std::string> key;  // the member name, when the node has one
  std::string text;
  TreeToken tok = TreeToken::Punct;
  bool container = false;
  bool open = false;

  friend bool operator==(const TreeRowDto&, const TreeRowDto&) = default;
};

struct ValueViewResult {
  ValueBody body = ValueBody::Text;
  bool null = false;
  std::string text;
  bool truncated = false;  // the text was cut to the limit
  std::uint64_t size = 0;
  std::string size_word;
  std::optional<CutDto> cut;
  std::optional<std::string> image_format;
  std::optional<std::string> image_mime;
  std::vector<std::string> hex_lines;
  std::uint64_t hex_more = 0;
  std::vector<TreeRowDto> tree_rows;
  std::uint64_t tree_more = 0;  // rows not sent
  std::optional<std::string> json_error;
};

inline constexpr std::size_t kValueViewTextLimit = 4'194'304;
inline constexpr std::size_t kValueViewTreeBudget = 262'144;
// What one tree row costs beyond its texts.
inline constexpr std::size_t kTreeRowOverhead = 32;

// Cuts the text to the longest prefix of at most 4 MiB that ends on a
// character boundary ("truncated" says whether it did), and drops the tree
// rows from the first that takes the running cost past 256 KiB, counting
// them in "treeMore". Everything else stays as the view gave it.
void limit_value_view(ValueViewResult& view);

VESK_REPLY_TYPE(ValueBody);
VESK_REPLY_TYPE(TreeToken);
VESK_REPLY_TYPE(TreeRowDto);
VESK_REPLY_TYPE(ValueViewResult);

}  // namespace vesk::server
