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

std::string without_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) continue;
    const auto at = [&](std::size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0; };
    // U+0080 to U+009F: 0xC2 0x80..0x9F.
    if (byte == 0xC2 && at(1) >= 0x80 && at(1) <= 0x9F) {
      ++i;
      continue;
    }
    // U+202A to U+202E: 0xE2 0x80 0xAA..0xAE; U+2066 to U+2069: 0xE2 0x81 0xA6..0xA9.
    if (byte == 0xE2 && ((at(1) == 0x80 && at(2) >= 0xAA && at(2) <= 0xAE) ||
                         (at(1) == 0x81 && at(2) >= 0xA6 && at(2) <= 0xA9))) {
      i += 2;
      continue;
    }
    out.push_back(text[i]);
  }
  return out;
}

bool has_ascii_control(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return true;
  }
  return false;
}

}  // namespace vesk::base
