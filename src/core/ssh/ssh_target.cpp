/*
 * Fills the gaps in a connection's SSH settings from the client configuration file and works out
 * the proxy host if the entry names one. The settings' host is looked up as an alias; a ProxyJump
 * value is then split into user, host and port, and its host is looked up in the same file. A user
 * or port written in the ProxyJump value wins over that entry's, which wins over the fallback.
 */
#include "core/ssh/ssh_target.h"

#include <algorithm>
#include <string_view>

#include "core/ssh/ssh_config.h"
#include "base/text/white_space.h"

namespace vesk::core {

namespace {

struct ProxyJumpValue {
  std::optional<std::string> user;
  std::string host;
  std::optional<std::uint16_t> port;
};

ProxyJumpValue parse_proxy_jump(std::string_view value) {
  value = base::trim_white_space(value.substr(0, value.find(',')));
  if (value.size() > 5 && value.starts_with("ssh://")) value.remove_prefix(6);
  ProxyJumpValue out;
  if (const auto at = value.rfind('@'); at != std::string_view::npos) {
    out.user = std::string(value.substr(0, at));
    value.remove_prefix(at + 1);
  }
  std::optional<std::string_view> port_text;
  if (value.starts_with('[') && value.find(']') != std::string_view::npos) {
    const auto close = value.find(']');
    out.host = std::string(value.substr(1, close - 1));
    if (close + 1 < value.size() && value[close + 1] == ':') port_text = value.substr(close + 2);
  } else if (std::count(value.begin(), value.end(), ':') == 1) {
    // Exactly one colon means host:port; an unbracketed IPv6 address holds at least two and is
    // kept whole below.
    const auto colon = value.find(':');
    out.host = std::string(value.substr(0, colon));
    port_text = value.substr(colon + 1);
  } else {
    out.host = std::string(value);  // no port, or a bare IPv6 address
  }
  if (port_text) out.port = parse_ssh_port(*port_text);
  return out;
}

ProxyJumpHost proxy_jump_host(std::string_view value, const std::filesystem::path& config_file,
                              const std::string& server_user) {
  const ProxyJumpValue jump = parse_proxy_jump(value);
  ProxyJumpHost host;
  const auto entry = find_ssh_host(config_file, jump.host);
  if (!entry) {
    host.auth = SshAgentAuth{};
    host.host = jump.host;
    host.port = jump.port.value_or(22);
    host.user = jump.user.value_or(server_user);
    return host;
  }
  host.host = entry->host_name;
  host.port = jump.port ? *jump.port : entry->port.value_or(22);
  host.user = jump.user ? *jump.user : entry->user.value_or(server_user);
  host.auth = SshAgentAuth{};
  // The first identity file that exists is used. A check that ends in an error counts as missing,
  // and with no file found the agent stays chosen.
  for (const auto& file : entry->identity_files) {
    std::error_code ignored;
    if (std::filesystem::exists(file, ignored)) {
      host.auth = SshKeyFileAuth{file};
      break;
    }
  }
  return host;
}

}  // namespace

SshSettings resolve_ssh_target(SshSettings settings, const std::optional<std::filesystem::path>& config_file) {
  // Cleared first so the early returns cannot hand back a proxy the caller had set.
  settings.proxy_jump.reset();
  if (!config_file) return settings;
  const auto entry = find_ssh_host(*config_file, settings.host);
  if (!entry) return settings;

  settings.host = entry->host_name;
  // Port 22 counts as left open: with an entry port of 2222, a setting of 22 becomes 2222 but 2200
  // stays.
  if (settings.port == 22 && entry->port) settings.port = *entry->port;
  if (base::trim_white_space(settings.user).empty()) settings.user = entry->user.value_or("");
  if (auto* key_file = std::get_if<SshKeyFileAuth>(&settings.auth)) {
    if (base::trim_white_space(key_file->path).empty() && !entry->identity_files.empty()) {
      key_file->path = entry->identity_files.front();
    }
  }
  // Comes after the user is settled, since that user is the proxy's last fallback.
  if (entry->proxy_jump) settings.proxy_jump = proxy_jump_host(*entry->proxy_jump, *config_file, settings.user);
  return settings;
}

}  // namespace vesk::core
