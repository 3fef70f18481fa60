#include "engine/connection_import/offer_keys.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <optional>

#include "base/text/unicode_text.h"
#include "engine/connections/default_port.h"

namespace vesk::engine::connection_import {
namespace {

constexpr std::size_t kDigestChars = 16;

// The first 64 bits of the text's SHA-256, in lower-case hexadecimal.
std::string short_digest(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(kDigestChars);
  for (std::size_t i = 0; i < kDigestChars / 2; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xF]);
  }
  return out;
}

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string key_part(std::string_view text) {
  if (base::count_code_points(text) <= offer_key_max_part_chars) return std::string(text);
  return "~" + short_digest(text);
}

// Each text with its length in front, so no two different lists of texts
// run together into the same bytes.
void add_field(std::string& out, std::string_view text) {
  out.append(std::to_string(text.size())).push_back(':');
  out.append(text);
}

void add_optional(std::string& out, const std::optional<std::string>& text) {
  if (!text) {
    out.push_back('-');
    return;
  }
  out.push_back('+');
  add_field(out, *text);
}

bool is_hex_digest(std::string_view text) {
  if (text.size() != kDigestChars) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

std::string offer_identity(ImportTool tool, const ImportCandidate& c) {
  const std::string_view tool_key = import_tool_key(tool);
  if (c.source_key) return fmt::format("{}:{}", tool_key, key_part(*c.source_key));
  std::string port;
  if (c.port) {
    port = std::to_string(*c.port);
  } else if (c.engine != core::EngineKind::Sqlite) {
    port = std::to_string(default_server_port(c.engine));
  }
  const std::string_view target = c.database ? *c.database : c.file ? *c.file : std::string_view();
  std::string key = fmt::format("{}:{}:{}:{}:{}:{}", tool_key, engine_text(c.engine), key_part(ascii_lowercase(c.host)),
                                port, key_part(c.username), key_part(target));
  // A tunnel or forward is part of the route, so two candidates that differ
  // only there need keys of their own.
  if (c.ssh)
    key += fmt::format(":ssh:{}:{}:{}", key_part(ascii_lowercase(c.ssh->host)), c.ssh->port, key_part(c.ssh->user));
  if (c.ssm) key += fmt::format(":ssm:{}", key_part(c.ssm->target));
  return key;
}

std::string offer_settings_digest(const SavedConnection& c) {
  std::string settings;
  add_field(settings, engine_text(c.engine));
  add_field(settings, c.host);
  add_field(settings, c.port ? std::to_string(*c.port) : std::string());
  add_field(settings, c.username);
  add_optional(settings, c.database);
  add_optional(settings, c.file);
  add_field(settings, ssl_mode_text(c.ssl));
  add_optional(settings, c.tls_ca_file);
  add_optional(settings, c.tls_client_cert);
  add_optional(settings, c.tls_client_key);
  add_optional(settings, c.tls_server_name);
  if (c.ssh) {
    settings.push_back('+');
    add_field(settings, c.ssh->host);
    add_field(settings, std::to_string(c.ssh->port));
    add_field(settings, c.ssh->user);
    add_field(settings, ssh_auth_text(c.ssh->auth.method));
    add_optional(settings, c.ssh->auth.key_path);
  } else {
    settings.push_back('-');
  }
  if (c.ssm) {
    settings.push_back('+');
    add_field(settings, c.ssm->target);
    add_optional(settings, c.ssm->profile);
    add_optional(settings, c.ssm->region);
    add_field(settings, c.ssm->local_port ? std::to_string(*c.ssm->local_port) : std::string());
  } else {
    settings.push_back('-');
  }
  return short_digest(settings);
}

std::string offer_key(std::string_view identity, std::string_view settings_digest) {
  std::string key(identity);
  key.push_back('~');
  key.append(settings_digest);
  return key;
}

std::optional<std::string_view> offer_key_identity(std::string_view key) {
  if (key.size() <= kDigestChars + 1 || key[key.size() - kDigestChars - 1] != '~') return std::nullopt;
  if (!is_hex_digest(key.substr(key.size() - kDigestChars))) return std::nullopt;
  return key.substr(0, key.size() - kDigestChars - 1);
}

}  // namespace vesk::engine::connection_import
