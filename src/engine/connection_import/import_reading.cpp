#include "engine/connection_import/import_reading.h"

#include <fmt/format.h>

#include <initializer_list>
#include <utility>

#include "core/engine/connection_nul_setting.h"
#include "engine/connections/default_connection_name.h"

namespace vesk::engine::connection_import {
namespace {

using Named = std::pair<std::string_view, const std::optional<std::string>*>;

// The first text of a candidate that holds a NUL, by the name the owner
// knows the setting by (the names a saved connection's refusal uses).
std::optional<std::string_view> candidate_nul_setting(const ImportCandidate& c) {
  if (core::holds_nul(c.host)) return "host";
  if (core::holds_nul(c.username)) return "user name";
  const std::initializer_list<Named> texts = {
      {"name", &c.name},
      {"database", &c.database},
      {"database file", &c.file},
      {"CA certificate file", &c.tls_ca_file},
      {"client certificate file", &c.tls_client_cert},
      {"client key file", &c.tls_client_key},
      {"TLS server name", &c.tls_server_name},
      {"time zone", &c.time_zone},
      {"password", &c.password},
      {"key in its file", &c.source_key},
  };
  for (const auto& [setting, text] : texts)
    if (*text && core::holds_nul(**text)) return setting;
  if (c.ssh) {
    if (core::holds_nul(c.ssh->host)) return "SSH host";
    if (core::holds_nul(c.ssh->user)) return "SSH user";
    if (c.ssh->auth.key_path && core::holds_nul(*c.ssh->auth.key_path)) return "SSH key file";
  }
  if (c.ssm) {
    if (core::holds_nul(c.ssm->target)) return "AWS instance";
    if (c.ssm->profile && core::holds_nul(*c.ssm->profile)) return "AWS profile";
    if (c.ssm->region && core::holds_nul(*c.ssm->region)) return "AWS region";
  }
  return std::nullopt;
}

// The candidate's name for the sentence, each NUL shown as the symbol for
// one so the owner sees where it was.
std::string shown_name(const ImportCandidate& c) {
  std::string name = c.name ? *c.name : default_connection_name(c.engine, c.host, c.database, c.file);
  std::string shown;
  shown.reserve(name.size());
  for (const char ch : name) {
    if (ch == '\0') {
      shown += "\u2400";
    } else {
      shown.push_back(ch);
    }
  }
  return shown;
}

}  // namespace

void ImportReading::add(ImportCandidate candidate) {
  if (const auto setting = candidate_nul_setting(candidate)) {
    flag(shown_name(candidate), fmt::format(": its {} holds a NUL character", *setting));
    return;
  }
  candidates.push_back(std::move(candidate));
}

}  // namespace vesk::engine::connection_import
