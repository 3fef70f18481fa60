#include "engine/connection_import/postico_reader.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>

#include "base/text/white_space.h"
#include "core/sql/sql_words.h"
#include "engine/connection_import/jdbc/jdbc_url.h"
#include "engine/connection_import/property_list.h"
#include "engine/connection_import/reader_rules.h"
#include "engine/connection_import/value_words.h"

namespace vesk::engine::connection_import {
namespace {

using Keys = std::span<const std::string_view>;
using Kind = PlistValue::Kind;

constexpr std::string_view kHost[] = {"host", "Host"};
constexpr std::string_view kName[] = {"nickname", "Nickname", "name"};
constexpr std::string_view kPort[] = {"port", "Port"};
constexpr std::string_view kUser[] = {"user", "User", "username"};
constexpr std::string_view kDatabase[] = {"dbname", "database", "Database"};
constexpr std::string_view kSslMode[] = {"sslmode", "sslMode", "ssl_mode"};
constexpr std::string_view kSshEnabled[] = {"ssh_enabled", "sshEnabled", "useSSH", "useSsh"};
constexpr std::string_view kSshHost[] = {"ssh_host", "sshHost"};
constexpr std::string_view kSshPort[] = {"ssh_port", "sshPort"};
constexpr std::string_view kSshUser[] = {"ssh_user", "sshUser", "sshUsername"};
constexpr std::string_view kSshKey[] = {"ssh_private_key_path", "sshPrivateKeyPath", "sshKeyPath"};
constexpr std::string_view kSshPassword[] = {"ssh_password", "sshPassword"};
constexpr std::string_view kSourceKey[] = {"uuid", "UUID", "id"};
constexpr std::string_view kPassword[] = {"password", "Password"};
constexpr std::array<Keys, 14> kKnownKeys = {kHost,   kName,    kPort,    kUser,       kDatabase,
                                             kSslMode, kSshEnabled, kSshHost, kSshPort,  kSshUser,
                                             kSshKey,  kSshPassword, kSourceKey, kPassword};

constexpr std::size_t kUnknownKeyChars = 40;

const PlistValue* entry(const PlistValue& dict, std::string_view key) {
  const std::string_view keys[] = {key};
  return plist_dict_get(dict, keys, 1);
}

const PlistValue* first_present(const PlistValue& dict, Keys keys) { return plist_dict_get(dict, keys, keys.size()); }

std::optional<std::string> setting(const PlistValue& dict, Keys keys) { return import_plist_text(dict, keys); }

bool truthy(const PlistValue& value) {
  switch (value.kind) {
    case Kind::String: {
      const std::string_view text = base::trim_white_space(value.text);
      return !(text.empty() || text == "0" || core::ascii_iequals(text, "false") || core::ascii_iequals(text, "no"));
    }
    case Kind::Integer: return value.integer != 0;
    case Kind::Real: return value.real != 0;
    case Kind::Bool: return value.boolean;
    case Kind::Dict: return !value.entries.empty();
    case Kind::Array: return !value.items.empty();
    case Kind::Other: return true;
  }
  return false;
}

bool is_known_key(std::string_view lowered) {
  for (const Keys& keys : kKnownKeys)
    for (const std::string_view key : keys)
      if (core::ascii_iequals(key, lowered)) return true;
  return false;
}

// The first code points of a key, so a sentence never ends inside a
// UTF-8 sequence.
std::string cut_key(std::string_view key) {
  std::size_t chars = 0;
  std::size_t end = 0;
  while (end < key.size()) {
    if ((static_cast<unsigned char>(key[end]) & 0xC0) != 0x80 && chars++ == kUnknownKeyChars) break;
    ++end;
  }
  return std::string(key.substr(0, end));
}

// A setting the favorite turns on under a key this reader does not know.
std::optional<std::string> find_unknown_setting(const PlistValue& favorite, std::string_view word,
                                                std::string_view other_word) {
  for (const auto& [key, value] : favorite.entries) {
    const std::string lowered = core::ascii_lower(key);
    if (lowered.find(word) == std::string::npos && lowered.find(other_word) == std::string::npos) continue;
    if (is_known_key(lowered) || !truthy(value)) continue;
    return cut_key(key);
  }
  return std::nullopt;
}

void read_favorite(const PlistValue& favorite, std::size_t n, ImportReading& reading) {
  if (favorite.kind != Kind::Dict) return reading.skip_malformed();
  auto host = setting(favorite, kHost);
  if (!host) return reading.skip_malformed();

  auto candidate = ImportCandidate::of_engine(core::EngineKind::Postgres);
  candidate.name = setting(favorite, kName);
  const std::string fallback = *host;
  const std::string_view name = sentence_name(candidate.name, fallback);
  if (const auto key = find_unknown_setting(favorite, "ssl", "tls"))
    return reading.flag(name, " has a TLS setting VESK cannot read (" + *key + ")");

  candidate.host = std::move(*host);
  candidate.port = read_database_port(setting(favorite, kPort));
  candidate.username = setting(favorite, kUser).value_or(std::string());
  candidate.database = setting(favorite, kDatabase);
  if (const auto word = setting(favorite, kSslMode)) {
    const auto mode = ssl_mode_from_word(*word);
    if (!mode) return reading.flag(name, " has an SSL mode VESK does not know");
    candidate.ssl = *mode;
  }

  auto ssh_host = setting(favorite, kSshHost);
  const auto* ssh_switch = first_present(favorite, kSshEnabled);
  if ((ssh_switch && truthy(*ssh_switch)) || ssh_host) {
    if (!ssh_host) return reading.flag(name, " uses an SSH tunnel that names no host");
    SshAuth auth = SshAuth::password();
    if (auto key = setting(favorite, kSshKey)) {
      if (!key->starts_with('/')) return reading.flag(name, " uses an SSH key path that is not absolute");
      auth = SshAuth::key(std::move(*key));
    } else {
      candidate.notes.emplace_back(
          "Postico keeps the SSH password in its own storage. VESK signs in to the tunnel with a password; enter it "
          "when connecting.");
    }
    candidate.ssh = import_ssh_settings(std::move(*ssh_host),
                                        read_ssh_port(setting(favorite, kSshPort), SshZeroPort::Default),
                                        setting(favorite, kSshUser), std::move(auth));
  } else if (const auto key = find_unknown_setting(favorite, "ssh", "tunnel")) {
    return reading.flag(name, " has an SSH setting VESK cannot read (" + *key + ")");
  }

  if (const auto* password = first_present(favorite, kPassword)) {
    if (password->kind == Kind::Other)
      candidate.notes.emplace_back(
          "This favorite's password is encrypted. VESK does not decrypt it. Enter the password after importing.");
    else if (password->kind == Kind::String && !password->text.empty())
      candidate.password = password->text;
  }
  candidate.source_key = setting(favorite, kSourceKey).value_or("#" + std::to_string(n));
  reading.add(std::move(candidate));
}

std::span<const PlistValue> favorites_of(const PlistValue& top) {
  if (top.kind == Kind::Array) return top.items;
  const PlistValue* list = entry(top, "favorites");
  if (!list) list = entry(top, "Favorites");
  if (!list) return {&top, 1};
  if (list->kind != Kind::Array) return {};
  return list->items;
}

// ---- URL lists

constexpr std::array<std::string_view, 7> kSchemes = {
    "postico", "postgres", "postgresql", "redshift", "postico+ssh", "postgres+ssh", "postgresql+ssh"};

struct SplitUrl {
  std::string scheme;  // ASCII lower case
  std::string_view rest;
};

std::optional<SplitUrl> split_scheme(std::string_view line) {
  const std::size_t mark = line.find("://");
  if (mark == std::string_view::npos) return std::nullopt;
  std::string scheme = core::ascii_lower(line.substr(0, mark));
  if (std::ranges::find(kSchemes, scheme) == kSchemes.end()) return std::nullopt;
  return SplitUrl{std::move(scheme), line.substr(mark + 3)};
}

std::string_view query_of(std::string_view rest) {
  const std::size_t question = rest.find('?');
  return question == std::string_view::npos ? std::string_view() : rest.substr(question + 1);
}

// What the part of a URL after "//" names, decoded.
struct UrlAddress {
  std::string user;
  std::optional<std::string> password;
  std::string host;
  std::optional<std::uint16_t> port;
  std::optional<std::string> database;
};

std::optional<UrlAddress> read_address(std::string_view text) {
  const std::size_t slash = text.find('/');
  const std::string_view authority = text.substr(0, slash);
  UrlAddress address;
  if (slash != std::string_view::npos) {
    std::string database = percent_decode_lossy(text.substr(slash + 1));
    if (!database.empty()) address.database = std::move(database);
  }
  const std::size_t at = authority.rfind('@');
  std::string_view host_part = authority;
  if (at != std::string_view::npos) {
    const std::string_view credentials = authority.substr(0, at);
    const std::size_t colon = credentials.find(':');
    address.user = percent_decode_lossy(credentials.substr(0, colon));
    if (colon != std::string_view::npos) address.password = percent_decode_lossy(credentials.substr(colon + 1));
    host_part = authority.substr(at + 1);
  }
  std::string_view host = host_part;
  std::string_view port_text;
  bool has_port = false;
  if (host_part.starts_with('[')) {
    const std::size_t close = host_part.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = host_part.substr(1, close - 1);
    const std::string_view after = host_part.substr(close + 1);
    if (!after.empty()) {
      if (!after.starts_with(':')) return std::nullopt;
      has_port = true;
      port_text = after.substr(1);
    }
  } else if (const std::size_t colon = host_part.rfind(':'); colon != std::string_view::npos) {
    host = host_part.substr(0, colon);
    has_port = true;
    port_text = host_part.substr(colon + 1);
  }
  if (has_port) {
    address.port = parse_plain_port(port_text);
    if (!address.port) return std::nullopt;
  }
  address.host = percent_decode_lossy(host);
  return address;
}

bool is_postico_own(const SplitUrl& url) {
  if (url.scheme.starts_with("postico") || url.scheme.ends_with("+ssh")) return true;
  for (const auto& [key, value] : url_query_params(query_of(url.rest)))
    if (key == "uuid" || key == "nickname" || key.starts_with("ssh_")) return true;
  return false;
}

std::optional<std::string> param(const std::vector<UrlQueryParam>& params, std::string_view key) {
  return first_param_value(params, {key});
}

void read_url(const SplitUrl& url, std::size_t n, ImportReading& reading) {
  if (url.scheme == "redshift") return reading.unsupported_engine("Amazon Redshift");
  const std::size_t question = url.rest.find('?');
  const std::string_view address_text = url.rest.substr(0, question);
  const auto params = url_query_params(query_of(url.rest));

  std::string_view database_part = address_text;
  std::optional<UrlAddress> ssh_address;
  const bool ssh_scheme = url.scheme.ends_with("+ssh");
  if (ssh_scheme) {
    const std::size_t slash = address_text.find('/');
    if (slash == std::string_view::npos) return reading.skip_malformed();
    ssh_address = read_address(address_text.substr(0, slash));
    if (!ssh_address) return reading.skip_malformed();
    database_part = address_text.substr(slash + 1);
  }
  auto address = read_address(database_part);
  if (!address) return reading.skip_malformed();
  if (address->host.empty()) {
    auto host = param(params, "host");
    if (!host) return reading.skip_malformed();
    address->host = std::move(*host);
  }

  auto candidate = ImportCandidate::of_engine(core::EngineKind::Postgres);
  candidate.name = param(params, "nickname");
  const std::string_view name = sentence_name(candidate.name, address->host);
  if (param(params, "options"))
    return reading.flag(name, " sends backend options on connect, which VESK cannot carry over");

  candidate.username = !address->user.empty() ? address->user : param(params, "user").value_or(std::string());
  candidate.port = address->port ? address->port : read_database_port(param(params, "port"));
  candidate.database = address->database ? address->database : param(params, "dbname");
  if (const auto word = param(params, "sslmode")) {
    const auto mode = ssl_mode_from_word(*word);
    if (!mode) return reading.flag(name, " has an SSL mode VESK does not know");
    candidate.ssl = *mode;
  }

  const auto enabled = param(params, "ssh_enabled");
  auto ssh_host_param = param(params, "ssh_host");
  if (ssh_scheme || (enabled && (core::ascii_iequals(*enabled, "true") || *enabled == "1")) || ssh_host_param) {
    std::string ssh_host;
    std::uint16_t ssh_port = 22;
    std::optional<std::string> ssh_user;
    if (ssh_address && !ssh_address->host.empty()) {
      ssh_host = std::move(ssh_address->host);
      ssh_port = ssh_address->port.value_or(22);
      if (!ssh_address->user.empty()) ssh_user = std::move(ssh_address->user);
    } else {
      if (!ssh_host_param) return reading.flag(name, " uses an SSH tunnel that names no host");
      ssh_host = std::move(*ssh_host_param);
      ssh_port = read_ssh_port(param(params, "ssh_port"), SshZeroPort::Default);
      ssh_user = param(params, "ssh_user");
    }
    if ((ssh_address && ssh_address->password) || param(params, "ssh_password"))
      candidate.notes.emplace_back(
          "The URL carries an SSH password. VESK does not import SSH passwords; enter it when connecting.");
    SshAuth auth = SshAuth::password();
    if (auto key = param(params, "ssh_private_key_path")) {
      if (!key->starts_with('/')) return reading.flag(name, " uses an SSH key path that is not absolute");
      auth = SshAuth::key(std::move(*key));
    }
    candidate.ssh = import_ssh_settings(std::move(ssh_host), ssh_port, std::move(ssh_user), std::move(auth));
  }

  candidate.password = address->password ? std::move(address->password) : param(params, "password");
  candidate.source_key = param(params, "uuid").value_or("#" + std::to_string(n));
  candidate.host = std::move(address->host);
  reading.add(std::move(candidate));
}

// Calls `visit` with each line that holds a URL (or should), trimmed.
template <typename Visit>
void for_each_url_line(std::string_view text, Visit&& visit) {
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::string_view line = base::trim_white_space(next_import_line(rest));
    if (line.empty() || line.starts_with('#')) continue;
    if (!visit(line)) return;
  }
}

}  // namespace

ImportFileOutcome read_postico_favorites(std::string_view bytes) {
  const auto top = read_property_list(bytes);
  if (!top) return ImportContentFailure{"Postico's connection list is not in a format VESK knows"};
  if (top->kind != Kind::Dict && top->kind != Kind::Array)
    return ImportContentFailure{"This file is not a Postico favorite"};
  ImportReading reading;
  std::size_t n = 0;
  for (const PlistValue& favorite : favorites_of(*top)) read_favorite(favorite, ++n, reading);
  if (reading.candidates.empty() && reading.flag_reasons.empty() && reading.malformed > 0)
    return ImportContentFailure{
        "VESK could not read the fields of this Postico favorite file. Postico does not document the .pgfav keys, so "
        "only the names of its connection URL scheme are understood."};
  return reading;
}

bool looks_like_postico_urls(std::string_view text) {
  bool every_line_a_url = true;
  bool any_line = false;
  bool any_own = false;
  for_each_url_line(text, [&](std::string_view line) {
    const auto url = split_scheme(line);
    if (!url) return every_line_a_url = false;
    any_line = true;
    any_own = any_own || is_postico_own(*url);
    return true;
  });
  return every_line_a_url && any_line && any_own;
}

ImportFileOutcome read_postico_urls(std::string_view bytes) {
  const std::string text = decode_import_text(bytes);
  if (!looks_like_postico_urls(text)) return ImportContentFailure{"This file is not a list of Postico connection URLs"};
  ImportReading reading;
  std::size_t n = 0;
  for_each_url_line(text, [&](std::string_view line) {
    if (n == import_max_read_entries) return ++reading.unread, true;
    ++n;
    const auto url = split_scheme(line);
    if (!url) return reading.skip_malformed(), true;
    read_url(*url, n, reading);
    return true;
  });
  return reading;
}

}  // namespace vesk::engine::connection_import
