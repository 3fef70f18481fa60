/*
 * Checks the texts of a socket request (query, Origin, key, token) with functions that share no
 * state. `read_socket_query` splits the raw query before decoding each half, and the token it
 * returns is what `token_matches` compares with the expected one. A refusal is an error text or
 * false; the caller picks the HTTP status.
 */
#include "server/http/socket_checks.h"

#include <openssl/crypto.h>

#include <algorithm>

#include "base/text/utf8.h"

namespace vesk::server {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Form decoding: "+" is a blank, escapes that are not two hexadecimal digits
// stay as written, and bytes that are not UTF-8 become U+FFFD.
std::string form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      // "%2B" gives 2 * 16 + 11 = 43, a literal "+"; it goes straight to the output and is not
      // read again as a blank.
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return base::to_valid_utf8(out);
}

}  // namespace

std::expected<SocketQuery, std::string> read_socket_query(std::string_view query) {
  SocketQuery result;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    // The key is decoded before the comparison, so "%74oken" is the same field as "token" and
    // counts as its duplicate.
    if (form_decode(pair.substr(0, eq)) != "token") continue;
    if (result.token) return std::unexpected(std::string("duplicate field `token`"));
    // A bare "token" without "=" yields an empty text, which `token_matches` refuses like a
    // missing one.
    result.token = eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
  }
  return result;
}

bool origin_allowed(std::string_view origin) {
  if (origin.size() < 7) return false;
  if (origin.starts_with("file://")) return true;
  std::string_view authority;
  if (origin.starts_with("http://")) {
    authority = origin.substr(7);
  } else if (origin.starts_with("https://")) {
    authority = origin.substr(8);
  } else {
    return false;
  }
  std::string_view host;
  std::string_view port;
  // An IPv6 host has colons of its own, so the port is looked for only after "]": "[::1]:8080"
  // gives host "[::1]" and port "8080".
  if (authority.starts_with("[")) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(0, close + 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return false;
      port = after.substr(1);
    }
  } else {
    const auto colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  // An absent or empty port passes; "localhost:80@other" does not, since "80@other" is not all
  // digits.
  if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

// The 22 digits carry 132 bits, 4 more than 16 bytes need: a last digit "Q" (index 16) passes, "B"
// (index 1) does not.
bool websocket_key_well_formed(std::string_view key) {
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (key.size() != 24 || !key.ends_with("==")) return false;
  const std::string_view digits = key.substr(0, 22);
  if (digits.find_first_not_of(alphabet) != std::string_view::npos) return false;
  // The last digit carries the final 2 bits of the 16th byte; its other 4
  // bits are padding and must be zero.
  return (alphabet.find(digits.back()) & 0x0F) == 0;
}

bool token_matches(const std::optional<std::string>& given, std::string_view expected) {
  // The comparison below reads `expected.size()` bytes from both texts, so their sizes must be
  // equal first.
  if (!given || expected.empty() || given->size() != expected.size()) return false;
  return CRYPTO_memcmp(given->data(), expected.data(), expected.size()) == 0;
}

}  // namespace vesk::server
