#include "base/text/visible_controls.h"

#include <fmt/format.h>

namespace vesk::base {

std::string visible_controls(std::string_view text, bool keep_line_feeds) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // U+0080 to U+009F are 0xC2 followed by 0x80 to 0x9F in UTF-8.
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        out += fmt::format("\\u{:04x}", next);
        ++i;
        continue;
      }
    }
    if (byte >= 0x20 && byte != 0x7F) {
      out.push_back(text[i]);
      continue;
    }
    // DEL as the C1 characters: a form that is also a JSON escape, so a
    // JSON document written through this stays JSON.
    if (byte == 0x7F) {
      out += "\\u007f";
      continue;
    }
    switch (byte) {
      case 0x1B: out += "\\e"; break;
      case '\n': out += keep_line_feeds ? "\n" : "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += fmt::format("\\x{:02x}", byte);
    }
  }
  return out;
}

}  // namespace vesk::base
