/*
 * Looks through a connection's texts for a NUL character and words the two refusals that name the
 * setting found. The search runs in a fixed order, main settings and secrets first, then SSH, then
 * SSM, and stops at the first hit, so a spec with several such texts reports one of them per call.
 * The names returned are string literals, so they stay valid after the spec is gone.
 */
#include "core/engine/connection_nul_setting.h"

#include <fmt/format.h>

#include <initializer_list>
#include <utility>

namespace vesk::core {
namespace {

using Named = std::pair<std::string_view, const std::optional<std::string>*>;

// The pairs hold pointers, so no text or secret is copied; an absent one is passed over before it
// would be dereferenced.
std::optional<std::string_view> first_nul(std::initializer_list<Named> settings) {
  for (const auto& [name, text] : settings)
    if (*text && holds_nul(**text)) return name;
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> connection_nul_setting(const ConnectionSpec& spec,
                                                       const std::optional<std::string>& password,
                                                       const std::optional<std::string>& ssh_secret) {
  if (holds_nul(spec.host)) return "host";
  if (holds_nul(spec.user)) return "user name";
  if (auto found = first_nul({{"database", &spec.database},
                              {"database file", &spec.file},
                              {"CA certificate file", &spec.tls.ca_file},
                              {"client certificate file", &spec.tls.client_cert},
                              {"client key file", &spec.tls.client_key},
                              {"TLS server name", &spec.tls.server_name},
                              {"time zone", &spec.time_zone},
                              {"password", &password},
                              {"SSH password or passphrase", &ssh_secret}}))
    return found;
  // Checked even when `ssm` is set too and wins over it.
  if (spec.ssh) {
    if (holds_nul(spec.ssh->host)) return "SSH host";
    if (holds_nul(spec.ssh->user)) return "SSH user";
    // Only the way of signing in that `auth` holds now is looked at: `get_if` gives null for the
    // others.
    if (const auto* key = std::get_if<SshKeyFileAuth>(&spec.ssh->auth); key && holds_nul(key->path))
      return "SSH key file";
    if (const auto* agent = std::get_if<SshAgentAuth>(&spec.ssh->auth))
      if (auto found = first_nul({{"SSH agent socket", &agent->socket}})) return found;
  }
  if (spec.ssm) {
    if (holds_nul(spec.ssm->target)) return "AWS instance";
    if (auto found = first_nul({{"AWS profile", &spec.ssm->profile}, {"AWS region", &spec.ssm->region}}))
      return found;
  }
  return std::nullopt;
}

// The name goes in as it stands: "SSH user" gives "The SSH user cannot hold a NUL character."
VeskError nul_setting_save_refusal(std::string_view setting) {
  std::string message = fmt::format("The {} cannot hold a NUL character.", setting);
  return VeskError::other(std::move(message));
}

VeskError nul_setting_use_refusal(std::string_view setting) {
  return VeskError::other(fmt::format("This connection's {} holds a NUL character.", setting))
      .with_hint("Edit the connection and enter it again.");
}

}  // namespace vesk::core
