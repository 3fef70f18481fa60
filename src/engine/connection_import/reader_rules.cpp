#include "engine/connection_import/reader_rules.h"

#include <algorithm>
#include <charconv>

#include "base/text/utf8.h"
#include "base/text/white_space.h"
#include "engine/connection_import/import_candidate.h"
#include "engine/connection_import/property_list.h"
#include "engine/connection_import/xml/xml_element.h"

namespace vesk::engine::connection_import {

std::string_view next_import_line(std::string_view& rest) {
  const std::size_t feed = rest.find('\n');
  std::string_view line = rest.substr(0, feed);
  rest = feed == std::string_view::npos ? std::string_view() : rest.substr(feed + 1);
  if (feed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

std::string decode_import_text(std::string_view bytes) { return base::to_valid_utf8(bytes); }

std::optional<std::string> import_value(std::string_view text) {
  const std::string_view trimmed = base::trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> import_attribute(const XmlElement& element, std::string_view name) {
  for (const auto& [key, value] : element.attributes)
    if (key == name) return import_value(std::string_view(value));
  return std::nullopt;
}

std::optional<std::string> import_json_text(const base::json::Object& object, std::string_view key) {
  const base::json::Value* value = object.find(key);
  if (value == nullptr) return std::nullopt;
  if (value->is_string()) return import_value(value->as_string());
  if (value->is_number()) return import_value(value->number_text());
  if (value->is_bool()) return std::string(value->as_bool() ? "true" : "false");
  return std::nullopt;
}

std::optional<std::string> import_json_string_or_number(const base::json::Object& object, std::string_view key) {
  const base::json::Value* value = object.find(key);
  if (value == nullptr) return std::nullopt;
  if (value->is_string()) return import_value(value->as_string());
  if (value->is_number()) return import_value(value->number_text());
  return std::nullopt;
}

std::optional<std::uint16_t> parse_import_port(std::string_view text) {
  text = base::trim_white_space(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  // from_chars takes no sign of its own, so "+-1" and "++1" fail here.
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint16_t port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return port;
}

std::optional<std::uint16_t> parse_plain_port(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint16_t port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (error != std::errc() || end != text.data() + text.size() || port == 0) return std::nullopt;
  return port;
}

std::optional<std::uint16_t> read_database_port(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const auto port = parse_import_port(*text);
  if (!port || *port == 0) return std::nullopt;
  return port;
}

std::uint16_t read_ssh_port(const std::optional<std::string>& text, SshZeroPort zero) {
  constexpr std::uint16_t kSshPort = 22;
  if (!text) return kSshPort;
  const auto port = parse_import_port(*text);
  if (!port) return kSshPort;
  if (*port == 0 && zero == SshZeroPort::Default) return kSshPort;
  return *port;
}

std::string_view sentence_name(const std::optional<std::string>& name, std::string_view fallback) {
  return name ? std::string_view(*name) : fallback;
}

bool is_usable_import_path(std::string_view path) { return path.starts_with('/'); }

bool set_usable_tls_files(ImportCandidate& candidate, std::optional<std::string> ca_file,
                          std::optional<std::string> client_cert, std::optional<std::string> client_key) {
  for (const auto* path : {&ca_file, &client_cert, &client_key})
    if (*path && !is_usable_import_path(**path)) return false;
  candidate.tls_ca_file = std::move(ca_file);
  candidate.tls_client_cert = std::move(client_cert);
  candidate.tls_client_key = std::move(client_key);
  return true;
}

SshSettings import_ssh_settings(std::string host, std::uint16_t port, std::optional<std::string> user, SshAuth auth) {
  SshSettings ssh;
  ssh.host = std::move(host);
  ssh.port = port;
  ssh.user = user ? std::move(*user) : std::string();
  ssh.auth = std::move(auth);
  return ssh;
}

std::optional<std::string> import_plist_text(const PlistValue& dict, std::span<const std::string_view> keys) {
  const PlistValue* value = plist_dict_get(dict, keys, keys.size());
  if (!value) return std::nullopt;
  if (value->kind == PlistValue::Kind::String) return import_value(value->text);
  if (value->kind == PlistValue::Kind::Integer) return std::to_string(value->integer);
  return std::nullopt;
}

bool import_plist_flag(const PlistValue& dict, std::span<const std::string_view> keys) {
  const PlistValue* value = plist_dict_get(dict, keys, keys.size());
  if (!value) return false;
  switch (value->kind) {
    case PlistValue::Kind::Bool: return value->boolean;
    case PlistValue::Kind::Integer: return value->integer != 0;
    case PlistValue::Kind::String:
      return value->text == "1" || value->text == "true" || value->text == "YES" || value->text == "yes";
    default: return false;
  }
}

std::string clean_source_label(std::string_view text) {
  const std::string raw = base::to_valid_utf8(text);
  std::string label;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < raw.size() && chars < kMaxSourceLabelChars; ++chars) {
    const auto byte = static_cast<unsigned char>(raw[i]);
    std::size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
    length = std::min(length, raw.size() - i);
    const bool c1_control =
        byte == 0xC2 && length == 2 && static_cast<unsigned char>(raw[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(raw[i + 1]) <= 0x9F;
    if (byte < 32 || byte == 127 || byte == ':' || c1_control)
      label.push_back('_');
    else
      label.append(raw, i, length);
    i += length;
  }
  return label;
}

}  // namespace vesk::engine::connection_import
