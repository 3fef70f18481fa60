#include "engine/connection_import/sequel_reader.h"

#include <charconv>
#include <span>
#include <string>

#include "engine/connection_import/property_list.h"
#include "engine/connection_import/reader_rules.h"

namespace vesk::engine::connection_import {
namespace {

using Kind = PlistValue::Kind;

constexpr std::size_t kGroupDepthLimit = 16;  // a group this deep is dropped

const PlistValue* member(const PlistValue& dict, std::string_view key) {
  const std::string_view keys[] = {key};
  return plist_dict_get(dict, keys, 1);
}

std::optional<std::string> text(const PlistValue& dict, std::string_view key) {
  const std::string_view keys[] = {key};
  return import_plist_text(dict, keys);
}

bool flag(const PlistValue& dict, std::string_view key) {
  const std::string_view keys[] = {key};
  return import_plist_flag(dict, keys);
}

std::int64_t type_of(const PlistValue& favorite) {
  const PlistValue* type = member(favorite, "type");
  if (!type) return 0;
  if (type->kind == Kind::Integer) return type->integer;
  if (type->kind != Kind::String) return 0;
  std::int64_t number = 0;
  const char* end = type->text.data() + type->text.size();
  const auto [stop, error] = std::from_chars(type->text.data(), end, number);
  return error == std::errc() && stop == end ? number : 0;
}

// A file set only when its switch is on.
std::optional<std::string> enabled_file(const PlistValue& favorite, std::string_view enabled, std::string_view key) {
  return flag(favorite, enabled) ? text(favorite, key) : std::nullopt;
}

void read_favorite(const PlistValue& favorite, std::size_t n, std::string_view tool, ImportReading& reading) {
  if (favorite.kind != Kind::Dict) return reading.skip_malformed();
  auto candidate = ImportCandidate::of_engine(core::EngineKind::MySql);
  candidate.name = text(favorite, "name");
  auto host = text(favorite, "host");
  const std::string fallback = host ? *host : "Favorite " + std::to_string(n);
  const std::string_view name = sentence_name(candidate.name, fallback);

  const std::int64_t type = type_of(favorite);
  if (type == 1) return reading.flag(name, " connects through a local socket, which VESK cannot use");
  if (type == 3) return reading.flag(name, " signs in with AWS IAM, which VESK does not support");
  if (type != 0 && type != 2) return reading.skip_malformed();
  if (!host) return reading.skip_malformed();

  candidate.host = std::move(*host);
  candidate.port = read_database_port(text(favorite, "port"));
  candidate.username = text(favorite, "user").value_or(std::string());
  candidate.database = text(favorite, "database");
  if (flag(favorite, "useSSL")) {
    candidate.ssl = SslMode::Require;
    candidate.tls_ca_file = enabled_file(favorite, "sslCACertFileLocationEnabled", "sslCACertFileLocation");
    candidate.tls_client_cert =
        enabled_file(favorite, "sslCertificateFileLocationEnabled", "sslCertificateFileLocation");
    candidate.tls_client_key = enabled_file(favorite, "sslKeyFileLocationEnabled", "sslKeyFileLocation");
    candidate.notes.push_back(std::string(tool).append(
        " does not record whether it checks the server certificate, so VESK imported encryption without "
        "verification. Check the TLS setting before use."));
  }

  if (type == 2) {
    auto ssh_host = text(favorite, "sshHost");
    if (!ssh_host) return reading.flag(name, " uses an SSH tunnel that names no host");
    SshAuth auth = SshAuth::password();
    if (auto key = enabled_file(favorite, "sshKeyLocationEnabled", "sshKeyLocation")) {
      auth = SshAuth::key(std::move(*key));
    } else {
      candidate.notes.emplace_back(
          "The SSH password is in your Keychain and was not read. VESK signs in to the tunnel with a password; enter "
          "it when connecting.");
    }
    candidate.ssh = import_ssh_settings(std::move(*ssh_host),
                                        read_ssh_port(text(favorite, "sshPort"), SshZeroPort::Default),
                                        text(favorite, "sshUser"), std::move(auth));
  }
  candidate.source_key = text(favorite, "id").value_or("#" + std::to_string(n));
  reading.add(std::move(candidate));
}

struct Walk {
  std::string_view tool;
  ImportReading& reading;
  std::size_t favorites = 0;

  // Favorites past the bound are counted, not read.
  void items(std::span<const PlistValue> list, std::size_t depth) {
    for (const PlistValue& item : list) {
      const PlistValue* children = item.kind == Kind::Dict ? member(item, "Children") : nullptr;
      if (children && children->kind == Kind::Array) {
        if (depth >= kGroupDepthLimit) continue;
        items(children->items, depth + 1);
        continue;
      }
      if (favorites == import_max_read_entries) {
        ++reading.unread;
        continue;
      }
      read_favorite(item, ++favorites, tool, reading);
    }
  }
};

}  // namespace

ImportFileOutcome read_sequel_favorites(std::string_view bytes, std::string_view tool) {
  const auto top = read_property_list(bytes);
  if (!top) return ImportContentFailure{std::string(tool).append("'s connection list is not in a format VESK knows")};
  const PlistValue* root = top->kind == Kind::Dict ? member(*top, "Favorites Root") : nullptr;
  const PlistValue* favorites = top->kind == Kind::Dict ? member(*top, "SPConnectionFavorites") : nullptr;
  if (!root && !favorites)
    return ImportContentFailure{std::string(tool).append("'s favorites file is not in a format VESK knows")};

  const PlistValue* items = root && root->kind == Kind::Dict ? member(*root, "Children") : favorites;
  ImportReading reading;
  if (items && items->kind == Kind::Array) Walk{tool, reading}.items(items->items, 1);
  return reading;
}

}  // namespace vesk::engine::connection_import
