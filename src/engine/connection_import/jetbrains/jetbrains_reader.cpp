#include "engine/connection_import/jetbrains/jetbrains_reader.h"

#include <span>
#include <vector>

#include "core/sql/sql_words.h"
#include "engine/connection_import/engine_names.h"
#include "engine/connection_import/jdbc/jdbc_url.h"
#include "engine/connection_import/jetbrains/jetbrains_paths.h"
#include "engine/connection_import/reader_rules.h"
#include "engine/connection_import/value_words.h"
#include "engine/connection_import/xml/element_lookup.h"
#include "engine/connection_import/xml/xml_reader.h"

namespace vesk::engine::connection_import {
namespace {

constexpr std::string_view kChooseMain = "Choose dataSources.xml, the file that holds the connection addresses";

// An attribute as written: the first of its name, not trimmed.
const std::string* raw_attribute(const XmlElement& element, std::string_view name) {
  for (const auto& [key, value] : element.attributes)
    if (key == name) return &value;
  return nullptr;
}

std::optional<std::string> child_text(const XmlElement* element, std::string_view name) {
  if (element == nullptr) return std::nullopt;
  return lookup_import_field(element->children, name);
}

std::optional<std::string> attribute(const XmlElement* element, std::string_view name) {
  if (element == nullptr) return std::nullopt;
  return import_attribute(*element, name);
}

bool is_true_word(const std::optional<std::string>& value) { return value && core::ascii_iequals(*value, "true"); }

const XmlElement* first_child(const XmlElement* element, std::string_view name) {
  if (element == nullptr) return nullptr;
  for (const auto& child : element->children)
    if (child.name == name) return &child;
  return nullptr;
}

// The local element's first, else the main one's.
const XmlElement* first_child(const XmlElement* local, const XmlElement& main, std::string_view name) {
  const XmlElement* found = first_child(local, name);
  return found != nullptr ? found : first_child(&main, name);
}

std::optional<SslMode> tls_word(std::string_view word) {
  if (word == "NONE" || word == "DISABLE" || word == "DISABLED") return SslMode::Off;
  if (word == "ALLOW" || word == "PREFER" || word == "PREFERRED") return SslMode::Prefer;
  if (word == "REQUIRE") return SslMode::Require;
  if (word == "VERIFY_CA") return SslMode::VerifyCa;
  if (word == "VERIFY_FULL" || word == "VERIFY_IDENTITY") return SslMode::VerifyFull;
  return std::nullopt;
}

bool driver_fits(std::string_view driver, core::EngineKind engine) {
  switch (engine) {
    case core::EngineKind::Postgres: return driver.starts_with("postgres");
    case core::EngineKind::MySql: return driver.starts_with("mysql") || driver.starts_with("mariadb");
    case core::EngineKind::Sqlite: return driver.starts_with("sqlite");
  }
  return false;
}

struct DataSource {
  const XmlElement& main;
  const XmlElement* local;
  std::string_view name;
  const std::vector<const XmlElement*>& ssh_configs;
  const std::optional<std::string>& project;
  const std::optional<std::string>& home;
  ImportCandidate& candidate;
  ImportReading& reading;

  std::optional<std::string> resolve(const std::optional<std::string>& path, bool& failed) const {
    if (!path) return std::nullopt;
    auto resolved = resolve_jetbrains_path(*path, project, home);
    if (!resolved) failed = true;
    return resolved;
  }

  // Each step is false when the data source ended as a flag.
  bool ssl_property() {
    const auto is_property = [](const XmlElement& element) { return element.name == "property"; };
    for (const XmlElement* root : {local, &main}) {
      if (root == nullptr) continue;
      for (const XmlElement* property : collect_matching_nodes(*root, is_property)) {
        const std::string* key = raw_attribute(*property, "name");
        if (key == nullptr || !core::ascii_iequals(*key, "sslmode")) continue;
        const std::string* value = raw_attribute(*property, "value");
        if (value == nullptr) return true;
        const auto mode = ssl_mode_from_word(*value);
        if (!mode) return reading.flag(name, " has an SSL mode VESK does not know"), false;
        candidate.ssl = *mode;
        return true;
      }
    }
    return true;
  }

  bool tls() {
    const XmlElement* config = first_child(local, main, "ssl-config");
    if (config == nullptr || !is_true_word(child_text(config, "enabled"))) return true;
    const auto word = child_text(config, "mode");
    const auto mode = word ? tls_word(core::ascii_upper(*word)) : std::nullopt;
    if (!mode) return reading.flag(name, " has TLS switched on with a mode VESK cannot read"), false;
    candidate.ssl = *mode;
    bool failed = false;
    auto ca = resolve(child_text(config, "ca-cert"), failed);
    auto cert = resolve(child_text(config, "client-cert"), failed);
    auto key = resolve(child_text(config, "client-key"), failed);
    if (failed) return reading.flag(name, " uses a certificate path variable VESK cannot resolve here"), false;
    candidate.tls_ca_file = std::move(ca);
    candidate.tls_client_cert = std::move(cert);
    candidate.tls_client_key = std::move(key);
    return true;
  }

  bool ssh() {
    const XmlElement* properties = first_child(local, main, "ssh-properties");
    if (properties == nullptr || !is_true_word(child_text(properties, "enabled"))) return true;
    std::optional<std::string> host;
    std::optional<std::string> port_text;
    std::optional<std::string> user;
    std::optional<std::string> key_path;
    std::string sign_in;
    bool open_ssh_config = false;
    if (const auto id = child_text(properties, "ssh-config-id")) {
      const XmlElement* config = nullptr;
      for (const XmlElement* candidate_config : ssh_configs) {
        const std::string* config_id = raw_attribute(*candidate_config, "id");
        if (config_id != nullptr && *config_id == *id) {
          config = candidate_config;
          break;
        }
      }
      if (config == nullptr)
        return reading.flag(name, " uses SSH configuration " + *id + ", which was not found next to the data sources"),
               false;
      const auto raw = [&](std::string_view key) -> std::optional<std::string> {
        const std::string* value = raw_attribute(*config, key);
        return value != nullptr ? std::optional<std::string>(*value) : std::nullopt;
      };
      host = raw("host");
      port_text = raw("port");
      user = raw("username");
      key_path = raw("keyPath");
      sign_in = core::ascii_upper(raw("authType").value_or(std::string()));
      open_ssh_config = raw("useOpenSSHConfig") == "true";
    } else {
      host = child_text(properties, "proxy-host");
      port_text = child_text(properties, "proxy-port");
      user = child_text(properties, "user");
      key_path = child_text(properties, "private-key-path");
    }
    const std::uint16_t port = read_ssh_port(port_text, SshZeroPort::Kept);
    if (!host) return reading.flag(name, " uses an SSH tunnel that names no host"), false;
    bool failed = false;
    auto key = resolve(key_path && !key_path->empty() ? key_path : std::nullopt, failed);
    if (failed) return reading.flag(name, " uses an SSH key path VESK cannot resolve here"), false;
    const bool password_wanted = is_true_word(child_text(properties, "use-password"));

    SshAuth auth = SshAuth::agent();
    if (sign_in == "PASSWORD")
      auth = SshAuth::password();
    else if (key && !password_wanted)
      auth = SshAuth::key(std::move(*key));
    else if (sign_in == "OPEN_SSH")
      auth = SshAuth::agent();
    else if (password_wanted)
      auth = SshAuth::password();

    if (open_ssh_config)
      candidate.notes.emplace_back(
          "This tunnel uses your OpenSSH config. VESK does not read it: check the host and key.");
    if (!user || user->empty())
      candidate.notes.emplace_back("The SSH user name is not in these files. Enter it in the connection.");
    candidate.ssh = import_ssh_settings(std::move(*host), port, std::move(user), std::move(auth));
    return true;
  }
};

void read_data_source(const XmlElement& main, std::size_t n, std::span<const XmlElement* const> locals,
                      const std::vector<const XmlElement*>& ssh_configs, const std::optional<std::string>& project,
                      const std::optional<std::string>& home, ImportReading& reading) {
  const auto uuid = import_attribute(main, "uuid");
  const XmlElement* local = nullptr;
  if (uuid)
    for (const XmlElement* element : locals)
      if (import_attribute(*element, "uuid") == uuid) {
        local = element;
        break;
      }
  auto name = import_attribute(main, "name");
  if (!name) name = attribute(local, "name");
  const std::string fallback = uuid ? *uuid : "Data source " + std::to_string(n);
  const std::string_view display = sentence_name(name, fallback);

  const auto url = child_text(&main, "jdbc-url");
  if (!url) return reading.skip_malformed();
  const auto resolved = resolve_jetbrains_path(*url, project, home);
  if (!resolved)
    return reading.flag(display,
                        " uses a path variable VESK cannot resolve here. Choose the project's folder instead of a "
                        "single file");
  auto settings = read_jdbc_settings(*resolved, display, reading);
  if (!settings) return;
  ImportCandidate candidate = std::move(*settings);
  if (const auto driver = child_text(&main, "driver-ref")) {
    const std::string lowered = core::ascii_lower(*driver);
    if (!driver_fits(lowered, candidate.engine)) return reading.unsupported_engine(unsupported_engine_name(lowered));
  }

  auto user = child_text(local, "user-name");
  if (!user) user = child_text(&main, "user-name");
  if (user) candidate.username = std::move(*user);
  candidate.read_only = is_true_word(attribute(local, "read-only")) || is_true_word(attribute(&main, "read-only")) ||
                        is_true_word(child_text(local, "read-only")) || is_true_word(child_text(&main, "read-only"));

  auto provider = child_text(local, "auth-provider");
  if (!provider) provider = child_text(&main, "auth-provider");
  if (provider) {
    const std::string lowered = core::ascii_lower(*provider);
    for (const std::string_view word : {"aws", "iam", "kerberos", "gcp", "azure", "token"})
      if (lowered.find(word) != std::string::npos)
        return reading.flag(display, " signs in with " + *provider + ", which VESK does not support");
  }

  DataSource source{main, local, display, ssh_configs, project, home, candidate, reading};
  if (candidate.engine != core::EngineKind::Sqlite && (!source.ssl_property() || !source.tls() || !source.ssh()))
    return;
  if (candidate.username.empty() && candidate.engine != core::EngineKind::Sqlite)
    candidate.notes.emplace_back("The user name is kept in the IDE's local settings. Enter it after importing.");
  if (const auto group = import_attribute(main, "group-name"))
    candidate.env = environment_from_word(*group);
  else
    candidate.env.reset();
  candidate.name = std::move(name);
  candidate.source_key = uuid ? *uuid : "#" + std::to_string(n);
  reading.add(std::move(candidate));
}

bool is_data_source(const XmlElement& element) { return element.name == "data-source"; }

}  // namespace

ImportFileOutcome read_jetbrains_data_sources(const JetBrainsTexts& texts, const std::optional<std::string>& project,
                                              const std::optional<std::string>& home) {
  const auto main = parse_xml(decode_import_text(texts.main));
  if (!main) return ImportContentFailure{std::string("This XML file could not be read: ").append(main.error())};
  std::optional<XmlElement> local;
  if (texts.local) {
    auto parsed = parse_xml(decode_import_text(*texts.local));
    if (!parsed)
      return ImportContentFailure{std::string("dataSources.local.xml could not be read: ").append(parsed.error())};
    local = std::move(*parsed);
  }
  std::optional<XmlElement> ssh;
  if (texts.ssh_configs)
    if (auto parsed = parse_xml(decode_import_text(*texts.ssh_configs))) ssh = std::move(*parsed);

  const auto sources = collect_matching_nodes(*main, is_data_source);
  const auto locals = local ? collect_matching_nodes(*local,
                                                     [](const XmlElement& element) {
                                                       return is_data_source(element) &&
                                                              import_attribute(element, "uuid").has_value();
                                                     })
                            : std::vector<const XmlElement*>();
  const auto ssh_configs =
      ssh ? collect_matching_nodes(*ssh, [](const XmlElement& element) { return element.name == "sshConfig"; })
          : std::vector<const XmlElement*>();
  ImportReading reading;
  std::size_t n = 0;
  for (const XmlElement* source : sources) read_data_source(*source, ++n, locals, ssh_configs, project, home, reading);
  return reading;
}

ImportFileOutcome read_jetbrains_source(std::string_view chosen_name, std::string_view chosen_text,
                                        const JetBrainsSiblingReader& sibling,
                                        const std::optional<std::string>& project,
                                        const std::optional<std::string>& home) {
  const std::string lowered = core::ascii_lower(chosen_name);
  const auto view = [](const std::optional<std::string>& text) {
    return text ? std::optional<std::string_view>(*text) : std::nullopt;
  };
  std::optional<std::string> main;
  std::optional<std::string> local;
  std::optional<std::string> ssh_configs;
  JetBrainsTexts texts{chosen_text, std::nullopt, std::nullopt};
  if (lowered == "sshconfigs.xml") {
    main = sibling("dataSources.xml");
    if (!main) return ImportContentFailure{std::string(kChooseMain)};
    local = sibling("dataSources.local.xml");
    texts = {*main, view(local), chosen_text};
  } else if (lowered == "datasources.local.xml") {
    main = sibling("dataSources.xml");
    if (!main) return ImportContentFailure{std::string(kChooseMain)};
    ssh_configs = sibling("sshConfigs.xml");
    texts = {*main, chosen_text, view(ssh_configs)};
  } else {
    local = sibling("dataSources.local.xml");
    ssh_configs = sibling("sshConfigs.xml");
    texts = {chosen_text, view(local), view(ssh_configs)};
  }
  return read_jetbrains_data_sources(texts, project, home);
}

}  // namespace vesk::engine::connection_import
