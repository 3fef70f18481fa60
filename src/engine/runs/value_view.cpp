/*
 * Turns the text of one cell into what the front end shows: hex lines, a JSON tree, plain text or
 * an encoded image. `describe_cell_value` first strips a cut marker, then lets binary text win
 * over JSON and JSON over plain text. Binary digits pass through `decode_hex` into `hex_line`, and
 * parsed JSON goes through `TreeBuilder`. `image_kind` judges an image by its leading bytes, and
 * both the view and `encode_value_image` rely on it. Nothing is kept between calls.
 */
#include "engine/runs/value_view.h"

#include <algorithm>
#include <array>

#include "base/json/parse.h"
#include "base/json/writer.h"
#include "base/text/unicode_text.h"
#include "core/dialect/cell_texts.h"
#include "core/dialect/cut_value_text.h"
#include "core/ssh/base64.h"

namespace vesk::engine {

namespace {

constexpr std::uint64_t max_image_bytes = 524288;
// With 256 lines of 16 bytes, at most 4,096 bytes of a value are decoded for the dump.
constexpr std::size_t max_hex_view_bytes = max_hex_lines * 16;
constexpr std::size_t max_tree_text = 200;
constexpr std::string_view ellipsis = "\u2026";

// Expects a checked hex digit: whatever is not 0-9 or a-f is computed as if it were A-F, so
// another character gives a wrong number rather than an error.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Digits already checked as hex, an even number of them.
std::string decode_hex(std::string_view digits) {
  // Two digits make one byte: "ff0a" gives the bytes 0xFF and 0x0A.
  std::string bytes(digits.size() / 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<char>(hex_value(digits[2 * i]) * 16 + hex_value(digits[2 * i + 1]));
  }
  return bytes;
}

// One dump line: offset, hex pairs, then the bytes as characters. Takes at most 16 bytes, because
// the hex column is sized for that many.
std::string hex_line(std::size_t offset, std::string_view bytes) {
  static constexpr std::string_view digits = "0123456789abcdef";
  std::string line;
  // Shifts 28 down to 0 in steps of 4 write eight digits, high one first: offset 16 becomes
  // "00000010".
  for (int shift = 28; shift >= 0; shift -= 4) line += digits[(offset >> shift) & 0xF];
  line += "  ";
  std::string middle;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) middle += ' ';
    const auto byte = static_cast<unsigned char>(bytes[i]);
    middle += digits[byte >> 4];
    middle += digits[byte & 0xF];
  }
  // Sixteen pairs and the fifteen blanks between them take 16 * 2 + 15 = 47 characters. Padding a
  // short last line to that width keeps its character column in line with the others.
  middle.resize(47, ' ');
  line += middle;
  line += "  ";
  // Bytes from 0x80 up become dots whether `char` is signed or not: they are either negative or
  // above 0x7E.
  for (char c : bytes) line += (c >= 0x20 && c <= 0x7E) ? c : '.';
  return line;
}

// Cuts by code points, not bytes, so a UTF-8 sequence is not split. The ellipsis comes on top of
// the 200 kept code points and appears only if something was dropped.
std::string cut_text(std::string_view text) {
  std::string_view head = base::first_code_points(text, max_tree_text);
  std::string out(head);
  if (head.size() < text.size()) out += ellipsis;
  return out;
}

// Flattens a JSON value into rows, each parent ahead of its members. `collapsed` is a reference,
// so the caller's set must outlive the builder.
struct TreeBuilder {
  const std::set<std::string, std::less<>>& collapsed;
  std::vector<TreeRow> rows;
  std::uint64_t more = 0;

  void add(TreeRow row) {
    if (rows.size() < max_tree_rows) {
      rows.push_back(std::move(row));
    } else {
      // The walk goes on past the limit so that the count is exact: 2,500 visible rows give 2,000
      // rows and `more` = 500.
      ++more;
    }
  }

  void visit(const base::json::Value& value, std::uint32_t depth, const std::string& path,
             std::optional<std::string> key) {
    TreeRow row{.depth = depth, .path = path, .key = std::move(key)};
    if (value.is_null()) {
      row.text = "null";
    } else if (value.is_bool()) {
      row.text = value.as_bool() ? "true" : "false";
    } else if (value.is_number()) {
      row.text = std::string(value.number_text());
    } else if (value.is_string()) {
      row.text = cut_text(value.as_string());
    } else if (const auto* array = value.if_array()) {
      row.text = "[" + std::to_string(array->size()) + "]";
      row.container = true;
    } else {
      row.text = "{" + std::to_string(value.as_object().size()) + "}";
      row.container = true;
    }
    // A folded container still gets its own row with its member count, but what lies below it is
    // neither listed nor counted in `more`.
    row.open = row.container && !collapsed.contains(path);
    const bool open = row.open;
    add(std::move(row));
    if (!open) return;
    if (const auto* array = value.if_array()) {
      std::size_t index = 0;
      for (const base::json::Value& element : *array) {
        std::string position = std::to_string(index++);
        visit(element, depth + 1, path + "/" + position, position);
      }
      return;
    }
    std::size_t index = 0;
    for (const base::json::Member& member : value.as_object()) {
      const std::string_view name = member.key();
      // A key of more than 200 code points is replaced in the path by its position, such as "#3",
      // which keeps the paths of everything below it short. Folding matches on this path, so a
      // change to its form must reach the paths in `collapsed` too.
      const bool long_key = base::count_code_points(name) > max_tree_text;
      const std::string segment = long_key ? "#" + std::to_string(index) : std::string(name);
      ++index;
      visit(member.value, depth + 1, path + "/" + segment, cut_text(name));
    }
  }
};

}  // namespace

std::string_view image_mime(ImageKind kind) {
  switch (kind) {
    case ImageKind::Png:
      return "image/png";
    case ImageKind::Jpeg:
      return "image/jpeg";
    case ImageKind::Gif:
      return "image/gif";
    case ImageKind::Webp:
      break;
  }
  return "image/webp";
}

std::string_view image_format(ImageKind kind) {
  switch (kind) {
    case ImageKind::Png:
      return "png";
    case ImageKind::Jpeg:
      return "jpeg";
    case ImageKind::Gif:
      return "gif";
    case ImageKind::Webp:
      break;
  }
  return "webp";
}

std::optional<std::pair<ImageKind, std::uint64_t>> image_kind(std::string_view text) {
  const std::optional<std::string_view> digits = core::binary_cell_hex(text);
  // Each byte is two digits, so the limit is 1,048,576 digits. It is tested before anything is
  // decoded.
  if (!digits || digits->size() > 2 * max_image_bytes) return std::nullopt;
  const std::uint64_t size = digits->size() / 2;
  // 24 digits are 12 bytes, enough for the longest check: "RIFF", four bytes that are skipped,
  // then "WEBP" at position 8. A shorter value gives a shorter head, hence the size tests before
  // bytes are read by index.
  const std::string head = decode_hex(digits->substr(0, 24));
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(head[i]); };
  std::optional<ImageKind> kind;
  if (head.starts_with("GIF8")) {
    kind = ImageKind::Gif;
  } else if (head.size() >= 4 && at(0) == 0x89 && head.compare(1, 3, "PNG") == 0) {
    kind = ImageKind::Png;
  } else if (head.size() >= 3 && at(0) == 0xFF && at(1) == 0xD8 && at(2) == 0xFF) {
    kind = ImageKind::Jpeg;
  } else if (head.size() >= 12 && head.starts_with("RIFF") && head.compare(8, 4, "WEBP") == 0) {
    kind = ImageKind::Webp;
  }
  if (!kind) return std::nullopt;
  return std::pair{*kind, size};
}

std::optional<ValueImage> encode_value_image(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const auto kind = image_kind(*text);
  if (!kind) return std::nullopt;
  // The digits exist here, since `image_kind` found them in the same text.
  const std::string bytes = decode_hex(*core::binary_cell_hex(*text));
  return ValueImage{.mime = image_mime(kind->first),
                    .base64 = core::base64_encode(bytes),
                    .size = kind->second,
                    .kind = kind->first};
}

std::expected<std::string, std::string> pretty_json(std::string_view text) {
  auto parsed = base::json::parse_located(text);
  if (!parsed) return std::unexpected("Not valid JSON: " + parsed.error().message());
  return base::json::to_pretty_string(*parsed);
}

ValueView describe_cell_value(core::ValueClass value_class, const std::optional<std::string>& text,
                              const std::set<std::string, std::less<>>& collapsed) {
  ValueView view;
  const bool json_class = value_class == core::ValueClass::Json;
  if (!text) {
    view.null = true;
    view.body = json_class ? ValueBody::Json : ValueBody::Text;
    view.size_word = core::size_word(0);
    return view;
  }
  std::string_view value = *text;
  std::optional<std::uint64_t> full_length;
  // From here on `value` is the kept prefix without the marker, so the tests below see data alone,
  // while the size comes from the full length the marker names.
  if (auto cut = core::parse_cut_marker(value)) {
    full_length = cut->full_length;
    value = cut->prefix;
    view.truncated = true;
    view.cut = value_marker_summary(text);
  }
  // Binary is recognized by the text itself, so it takes precedence even when the column's class
  // is JSON.
  const std::optional<std::string_view> digits = core::binary_cell_hex(value);
  view.body = digits ? ValueBody::Binary : json_class ? ValueBody::Json : ValueBody::Text;
  if (full_length) {
    view.size = *full_length;
  } else {
    view.size = digits ? digits->size() / 2 : value.size();
  }
  view.size_word = core::size_word(view.size);

  if (digits) {
    const std::string bytes = decode_hex(digits->substr(0, 2 * max_hex_view_bytes));
    for (std::size_t offset = 0; offset < bytes.size(); offset += 16) {
      view.hex_lines.push_back(hex_line(offset, std::string_view(bytes).substr(offset, 16)));
    }
    // Counts the bytes present in the text but not dumped: 5,000 bytes leave 904. For a cut value
    // this covers the kept prefix, not the full length.
    view.hex_more = digits->size() / 2 - bytes.size();
    if (!full_length) {
      if (auto kind = image_kind(value)) view.image_mime = image_mime(kind->first);
    }
    return view;
  }
  // A cut JSON value is not parsed, as its prefix is seldom complete JSON. It falls through to the
  // plain text below with its body still `Json` and no error set.
  if (view.body == ValueBody::Json && !full_length) {
    auto parsed = base::json::parse_located(value);
    if (!parsed) {
      // Text that does not parse is shown as it came, next to the parser's message.
      view.text = std::string(value);
      view.json_error = "Not valid JSON: " + parsed.error().message();
      return view;
    }
    view.text = base::json::to_pretty_string(*parsed);
    TreeBuilder tree{collapsed, {}, 0};
    tree.visit(*parsed, 0, "", std::nullopt);
    view.tree_rows = std::move(tree.rows);
    view.tree_more = tree.more;
    return view;
  }
  view.text = std::string(value);
  return view;
}

}  // namespace vesk::engine
