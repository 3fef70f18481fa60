#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk::engine::connection_import {

// One node of a property list. A dictionary keeps its entries in document
// order, a repeated key listed each time. `Other` holds the content of a
// data or date element (not decoded), or the name of an empty element that
// no other kind covers.
struct PlistValue {
  enum class Kind : std::uint8_t { Dict, Array, String, Integer, Real, Bool, Other };

  Kind kind = Kind::String;
  std::string text;  // String and Other
  std::int64_t integer = 0;
  double real = 0;
  bool boolean = false;
  std::vector<std::pair<std::string, PlistValue>> entries;  // Dict
  std::vector<PlistValue> items;                            // Array

  static PlistValue of_kind(Kind kind) {
    PlistValue value;
    value.kind = kind;
    return value;
  }
  static PlistValue string(std::string text) {
    PlistValue value;
    value.text = std::move(text);
    return value;
  }
};

// The outermost value is at depth 0; nothing deeper than this is read.
inline constexpr std::size_t plist_max_depth = 24;

// The most text a binary list may turn into.
inline constexpr std::size_t plist_max_converted_bytes = 8u << 20;

// A property list file's bytes as one tree, or nothing when they cannot be
// read as one for any reason (the caller words the failure). A binary list
// is turned into XML in this process first; either way the XML goes through
// the value reader below. A text that mentions "<!ENTITY" anywhere is
// refused.
std::optional<PlistValue> read_property_list(std::string_view bytes);

// One value at the start of `text` (after white space), read at `depth`,
// and the text that follows it. Only the element shapes property lists use
// are known.
std::optional<std::pair<PlistValue, std::string_view>> parse_plist_value(std::string_view text, std::size_t depth);

// The five XML entities replaced, "&amp;" last; numeric references stay.
std::string unescape_plist_text(std::string_view text);

// The value of the first entry of a dictionary whose key is the first of
// `names`, else the second, else the third (only the first `count` names
// are tried); nothing for a value that is not a dictionary.
const PlistValue* plist_dict_get(const PlistValue& value, std::span<const std::string_view> names, std::size_t count);

}  // namespace vesk::engine::connection_import
