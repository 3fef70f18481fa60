#include "core/ssh/ssh_names.h"

#include <unicode/uchar.h>

#include "base/text/unicode_text.h"

namespace vesk::core {

namespace {

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

VeskError refusal(std::string_view what) {
  return VeskError::other(std::string(what) + " cannot contain spaces or control characters");
}

}  // namespace

bool has_unsafe_ssh_name_character(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f) return true;
  }
  for (const char32_t c : base::to_code_points(text)) {
    if (is_control(c) || u_isUWhiteSpace(static_cast<UChar32>(c))) return true;
  }
  return false;
}

std::optional<VeskError> ssh_name_refusal(std::string_view host, std::string_view user) {
  if (has_unsafe_ssh_name_character(host)) return refusal("The SSH host");
  if (has_unsafe_ssh_name_character(user)) return refusal("The SSH user");
  return std::nullopt;
}

std::optional<VeskError> ssh_name_refusal(const SshSettings& settings) {
  if (auto refused = ssh_name_refusal(settings.host, settings.user)) return refused;
  if (settings.proxy_jump && (has_unsafe_ssh_name_character(settings.proxy_jump->host) ||
                              has_unsafe_ssh_name_character(settings.proxy_jump->user))) {
    return refusal("The ProxyJump host");
  }
  return std::nullopt;
}

}  // namespace vesk::core
