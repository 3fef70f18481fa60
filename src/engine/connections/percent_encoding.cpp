/*
 * Turns percent-escapes into bytes and back, one pass each way.
 */
#include "engine/connections/percent_encoding.h"

#include <boost/url/encode.hpp>
#include <boost/url/grammar/hexdig_chars.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include "base/text/utf8.h"

namespace vesk::engine {

std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Two characters must follow: "%41" passes with i + 2 = 2 below size 3, while a final "%4" is
    // copied as it stands.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = boost::urls::grammar::hexdig_value(text[i + 1]);
      const int low = boost::urls::grammar::hexdig_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        bytes.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    bytes.push_back(text[i]);
  }
  // Repaired after the loop because one character may span escapes: "%C3%A9" is valid UTF-8 once
  // both bytes are in.
  return base::to_valid_utf8(bytes);
}

std::string percent_encode_component(std::string_view text) {
  // Boost.URL writes upper-case digits unless told otherwise.
  return boost::urls::encode(text, boost::urls::unreserved_chars);
}

}  // namespace vesk::engine
