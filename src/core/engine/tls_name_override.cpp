/*
 * Decides whether a certificate is checked against a name other than the host, from the
 * connection's TLS mode and two trimmed names.
 */
#include "core/engine/tls_name_override.h"

#include "base/text/white_space.h"

namespace vesk::core {

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace

bool is_blank(std::string_view text) { return base::trim_white_space(text).empty(); }

std::optional<std::string> tls_name_override(const ConnectionSpec& spec) {
  if (spec.ssl != SslMode::VerifyFull || !spec.tls.server_name) return std::nullopt;
  const std::string_view name = base::trim_white_space(*spec.tls.server_name);
  // With the host "db1" and the server name " DB1 ", both become "db1" after trimming and folding,
  // so there is no override.
  if (name.empty() || same_name(name, base::trim_white_space(spec.host))) return std::nullopt;
  return std::string(name);
}

}  // namespace vesk::core
