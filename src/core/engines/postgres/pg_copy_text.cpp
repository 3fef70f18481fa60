/*
 * Undoes COPY text escapes in one pass, copying the stretches between backslashes whole and
 * decoding each escape to one byte. A field that stands for NULL is recognised by
 * for_each_copy_field beforehand, while its escapes are still in.
 */
#include "core/engines/postgres/pg_copy_text.h"

#include <algorithm>

namespace vesk::core {

namespace {

int octal_digit(char c) { return c >= '0' && c <= '7' ? c - '0' : -1; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void append_copy_text_unescaped(std::string& out, std::string_view field) {
  std::size_t pos = 0;
  while (pos < field.size()) {
    const std::size_t slash = std::min(field.find('\\', pos), field.size());
    out.append(field, pos, slash - pos);
    // True both when no backslash is left and when one ends the field; the latter is kept as a
    // plain character.
    if (slash + 1 >= field.size()) {
      if (slash < field.size()) out.push_back('\\');
      return;
    }
    const char c = field[slash + 1];
    pos = slash + 2;
    switch (c) {
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'v': out.push_back('\v'); break;
      case 'x':
        if (pos < field.size() && hex_digit(field[pos]) >= 0) {
          int value = hex_digit(field[pos++]);
          // At most two hex digits count: \x41 gives 4 * 16 + 1 = 65, "A".
          if (pos < field.size() && hex_digit(field[pos]) >= 0) value = value * 16 + hex_digit(field[pos++]);
          out.push_back(static_cast<char>(value));
        } else {
          out.push_back('x');
        }
        break;
      default:
        if (octal_digit(c) >= 0) {
          int value = octal_digit(c);
          // Up to two more digits follow the first: \101 gives 1, 8, then 65. The cast keeps the
          // low byte, so \777 (511) becomes 255.
          for (int k = 0; k < 2 && pos < field.size() && octal_digit(field[pos]) >= 0; ++k) {
            value = value * 8 + octal_digit(field[pos++]);
          }
          out.push_back(static_cast<char>(value));
        } else {
          out.push_back(c);
        }
    }
  }
}

}  // namespace vesk::core
