#include "core/ssh/ssh_config.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "base/env/home_folder.h"
#include "base/fs/read_whole_file.h"
#include "base/text/utf8.h"
#include "base/text/white_space.h"
#include "core/ssh/wildcard_match.h"

namespace vesk::core {

namespace {

// Byte length of the code point at `pos` when it is Unicode white space, else 0.
std::size_t unicode_space_at(std::string_view text, std::size_t pos) {
  std::int32_t i = static_cast<std::int32_t>(pos);
  UChar32 c = 0;
  U8_NEXT(text.data(), i, static_cast<std::int32_t>(text.size()), c);
  return (c >= 0 && u_isUWhiteSpace(c)) ? static_cast<std::size_t>(i) - pos : 0;
}

std::vector<std::string> split_at_spaces(std::string_view text) {
  std::vector<std::string> parts;
  std::size_t pos = 0, start = 0;
  while (pos < text.size()) {
    if (const std::size_t n = unicode_space_at(text, pos); n > 0) {
      if (pos > start) parts.emplace_back(text.substr(start, pos - start));
      pos += n;
      start = pos;
    } else {
      ++pos;
    }
  }
  if (pos > start) parts.emplace_back(text.substr(start));
  return parts;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string setting_value(std::string_view raw) {
  std::string_view value = base::trim_white_space(raw);
  while (value.starts_with('=')) value.remove_prefix(1);
  value = base::trim_white_space(value);
  while (value.starts_with('"')) value.remove_prefix(1);
  while (value.ends_with('"')) value.remove_suffix(1);
  return std::string(value);
}

bool block_applies(const SshConfigBlock& block, std::string_view name) {
  bool matched = false;
  for (const auto& pattern : block.patterns) {
    if (pattern.starts_with('!')) {
      if (ssh_pattern_matches(std::string_view(pattern).substr(1), name)) return false;
    } else if (ssh_pattern_matches(pattern, name)) {
      matched = true;
    }
  }
  return matched;
}

bool is_literal(std::string_view pattern) {
  return !pattern.starts_with('!') && pattern.find_first_of("*?") == std::string_view::npos;
}

std::optional<std::vector<SshConfigBlock>> read_config(const std::filesystem::path& file) {
  constexpr std::size_t config_limit = 4 * 1024 * 1024;
  auto text = base::read_owner_file(file, config_limit);
  if (!text || !base::is_valid_utf8(*text)) return std::nullopt;
  return parse_ssh_config(*text);
}

std::string expand_identity_file(std::string_view value) {
  if (!value.starts_with("~/")) return std::string(value);
  const auto home = base::home_folder();
  if (!home) return std::string(value);
  return (std::filesystem::path(*home) / value.substr(2)).string();
}

std::string replace_host_token(std::string_view value, std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '%' && i + 1 < value.size() && value[i + 1] == 'h') {
      out += name;
      ++i;
    } else {
      out += value[i];
    }
  }
  return out;
}

}  // namespace

std::optional<std::uint16_t> parse_ssh_port(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::vector<SshConfigBlock> parse_ssh_config(std::string_view text) {
  std::vector<SshConfigBlock> blocks{{{"*"}, {}}};
  bool in_match = false;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = base::trim_white_space(line);
    if (line.empty() || line.starts_with('#')) continue;

    std::size_t separator = 0, separator_length = 0;
    for (; separator < line.size(); ++separator) {
      if (line[separator] == '=') {
        separator_length = 1;
        break;
      }
      if ((separator_length = unicode_space_at(line, separator)) > 0) break;
    }
    if (separator_length == 0) continue;  // a keyword alone
    const std::string keyword = lower_ascii(line.substr(0, separator));
    std::string value = setting_value(line.substr(separator + separator_length));

    if (keyword == "host") {
      blocks.push_back({split_at_spaces(value), {}});
      in_match = false;
    } else if (keyword == "match") {
      in_match = true;
    } else if (!in_match) {
      blocks.back().settings.emplace_back(keyword, std::move(value));
    }
  }
  return blocks;
}

bool ssh_pattern_matches(std::string_view pattern, std::string_view name) { return wildcard_match(pattern, name, true); }

SshHostEntry resolve_ssh_host(const std::vector<SshConfigBlock>& blocks, std::string_view name) {
  SshHostEntry entry;
  std::optional<std::string> host_name;
  for (const auto& block : blocks) {
    if (!block_applies(block, name)) continue;
    for (const auto& [keyword, value] : block.settings) {
      if (keyword == "hostname") {
        if (!host_name) host_name = replace_host_token(value, name);
      } else if (keyword == "user") {
        if (!entry.user) entry.user = value;
      } else if (keyword == "port") {
        if (!entry.port) entry.port = parse_ssh_port(value);
      } else if (keyword == "proxyjump") {
        if (!entry.proxy_jump) entry.proxy_jump = value;
      } else if (keyword == "identityfile") {
        std::string path = expand_identity_file(value);
        if (std::find(entry.identity_files.begin(), entry.identity_files.end(), path) == entry.identity_files.end()) {
          entry.identity_files.push_back(std::move(path));
        }
      }
    }
  }
  entry.alias = std::string(name);
  entry.host_name = host_name ? std::move(*host_name) : std::string(name);
  if (entry.proxy_jump && lower_ascii(*entry.proxy_jump) == "none") entry.proxy_jump.reset();
  return entry;
}

std::optional<SshHostEntry> find_ssh_host(const std::filesystem::path& file, std::string_view name) {
  const auto blocks = read_config(file);
  if (!blocks) return std::nullopt;
  for (std::size_t i = 1; i < blocks->size(); ++i) {
    const auto& block = (*blocks)[i];
    if (block_applies(block, name) && std::any_of(block.patterns.begin(), block.patterns.end(), [](const auto& p) {
          return is_literal(p);
        })) {
      return resolve_ssh_host(*blocks, name);
    }
  }
  return std::nullopt;
}

std::vector<SshHostEntry> read_ssh_config_hosts(const std::filesystem::path& file) {
  const auto blocks = read_config(file);
  if (!blocks) return {};
  std::vector<std::string> aliases;
  for (std::size_t i = 1; i < blocks->size(); ++i) {
    for (const auto& pattern : (*blocks)[i].patterns) {
      if (is_literal(pattern) && std::find(aliases.begin(), aliases.end(), pattern) == aliases.end()) {
        aliases.push_back(pattern);
      }
    }
  }
  std::vector<SshHostEntry> entries;
  for (const auto& alias : aliases) entries.push_back(resolve_ssh_host(*blocks, alias));
  return entries;
}

std::optional<std::filesystem::path> ssh_config_path(const CoreConfig& config) {
  if (!config.extra_known_hosts_path) return std::nullopt;
  const auto folder = config.extra_known_hosts_path->parent_path();
  if (folder.empty()) return std::nullopt;
  return folder / "config";
}

std::vector<SshHostEntry> list_ssh_config_hosts(const CoreConfig& config) {
  if (auto beside = ssh_config_path(config)) return read_ssh_config_hosts(*beside);
  const auto home = base::home_folder();
  if (!home) return {};
  return read_ssh_config_hosts(std::filesystem::path(*home) / ".ssh" / "config");
}

}  // namespace vesk::core
