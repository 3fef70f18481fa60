/*
 * Converts between bytes and base64 text with OpenSSL's block functions, adding the strict checks
 * and the length correction that the decoder leaves to its caller.
 */
#include "core/ssh/base64.h"

#include <openssl/evp.h>

namespace vesk::core {

std::string base64_encode(std::string_view bytes) {
  // Each started group of three bytes gives four characters: 5 bytes make 4 * (7 / 3) = 8. The NUL
  // that EVP_EncodeBlock adds lands on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()),
                                      static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') ++padding;
  // In "AB=C" this counts one although the last character is no "=", but the loop below then still
  // reaches the "=" and rejects the text.
  if (text.size() >= 2 && text[text.size() - 2] == '=') ++padding;
  // EVP_DecodeBlock skips surrounding white space and accepts "=" inside;
  // neither belongs in the texts read here.
  for (std::size_t i = 0; i < text.size() - padding; ++i) {
    const char c = text[i];
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (!ok) return std::nullopt;
  }
  std::string out(text.size() / 4 * 3, '\0');
  const int written = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (written < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as zero bytes: "QQ==" gives 3, and taking off the padding of 2
  // leaves the one real byte.
  out.resize(static_cast<std::size_t>(written) - padding);
  return out;
}

}  // namespace vesk::core
