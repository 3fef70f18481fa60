#include "engine/connections/file_display_name.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "base/text/white_space.h"

namespace vesk::engine {

namespace {

// The last component as path parsing sees it: trailing slashes and "."
// components are passed over; "..", or nothing but the root, names no file.
std::string_view last_plain_component(std::string_view path) {
  while (!path.empty()) {
    const auto slash = path.rfind('/');
    const std::string_view component = slash == std::string_view::npos ? path : path.substr(slash + 1);
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
    if (component.empty() || component == ".") continue;
    if (component == "..") return {};
    return component;
  }
  return {};
}

// The name without its extension; a name whose only full stop leads (".env")
// has none.
std::string_view stem(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

// Full upper-case mapping of the first character ("ß" becomes "SS").
std::string upper_first(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  int32_t end = 0;
  UChar32 c = 0;
  U8_NEXT(bytes, end, static_cast<int32_t>(text.size()), c);
  if (c < 0) return std::string(text);
  icu::UnicodeString first(c);
  first.toUpper(icu::Locale::getRoot());
  std::string out;
  first.toUTF8String(out);
  out.append(text.substr(static_cast<std::size_t>(end)));
  return out;
}

}  // namespace

std::string name_from_file_path(std::string_view path) {
  std::string base(path.find('/') == std::string_view::npos ? path : stem(last_plain_component(path)));
  for (char& c : base) {
    if (c == '_' || c == '-') c = ' ';
  }
  const std::string_view trimmed = base::trim_white_space(base);
  if (trimmed.empty()) return "Connection";
  return upper_first(trimmed);
}

}  // namespace vesk::engine
