/*
 * Converts a connection list in XML into an ImportReading. The bytes are decoded and parsed into a
 * tree, the root is checked, and the matching elements are then read one by one in document order.
 * Parse errors and a wrong root fail the whole file, whereas a problem inside one connection is
 * recorded on the shared ImportReading and the loop goes on with the next. A connection is added
 * only at the very end of its reading, so no half-filled candidate gets in.
 */
#include "engine/connection_import/workbench_reader.h"

#include <charconv>
#include <string>

#include "engine/connection_import/engine_names.h"
#include "engine/connection_import/reader_rules.h"
#include "engine/connection_import/xml/element_lookup.h"
#include "engine/connection_import/xml/xml_reader.h"

namespace vesk::engine::connection_import {
namespace {

// What follows this prefix is the connection method: "com.mysql.rdbms.mysql.driver.native_sshtun"
// leaves "native_sshtun". The final dot belongs to the prefix.
constexpr std::string_view kMysqlDriver = "com.mysql.rdbms.mysql.driver.";

// Workbench's own markers are compared as written.
const std::string* raw_attribute(const XmlElement& element, std::string_view name) {
  // The first of several equal names wins. The pointer leads into the element, so it holds only
  // while the tree is alive and unchanged.
  for (const auto& [key, value] : element.attributes)
    if (key == name) return &value;
  return nullptr;
}

bool is_connection(const XmlElement& element) {
  const auto* kind = raw_attribute(element, "struct-name");
  return element.name == "value" && kind != nullptr && *kind == "db.mgmt.Connection";
}

// The first child `element_name` whose "key" is `key`.
const XmlElement* member(const XmlElement& object, std::string_view element_name, std::string_view key) {
  for (const auto& child : object.children) {
    // The element name counts as well as the key, so a "link" and a "value" with the same key are
    // not confused. Only direct children are looked at.
    if (child.name != element_name) continue;
    const auto* child_key = raw_attribute(child, "key");
    if (child_key != nullptr && *child_key == key) return &child;
  }
  return nullptr;
}

std::optional<std::string> parameter(const XmlElement& parameters, std::string_view key) {
  const auto* value = member(parameters, "value", key);
  return value != nullptr ? import_value(value->text) : std::nullopt;
}

std::optional<SslMode> ssl_level(std::string_view text) {
  // std::from_chars takes no leading "+", so one is removed first: "+2" gives Require, while "++2"
  // is refused.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  long long level = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), level);
  // The whole text must be the number; "2x" stops short of the end and gives nothing.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  switch (level) {
    case 0: return SslMode::Off;
    case 1: return SslMode::Prefer;
    case 2: return SslMode::Require;
    case 3: return SslMode::VerifyCa;
    case 4: return SslMode::VerifyFull;
    default: return std::nullopt;
  }
}

// "host:port" splits at the last ":" only when the host itself holds no
// ":" or is bracketed, so an IPv6 jump host stays whole. Brackets are
// address syntax, not part of the host.
std::pair<std::string, std::uint16_t> split_ssh_host(std::string_view value) {
  // "jump:2222" gives "jump" and 2222, and "[::1]:2222" gives "::1" and 2222. A bare "::1" has a
  // ":" before the last one and no brackets, so it stays whole with port 22.
  std::string_view host = value;
  std::uint16_t port = 22;
  const std::size_t colon = value.rfind(':');
  if (colon != std::string_view::npos) {
    const std::string_view before = value.substr(0, colon);
    const std::string_view after = value.substr(colon + 1);
    const bool bracketed = before.size() >= 2 && before.starts_with('[') && before.ends_with(']');
    std::uint16_t number = 0;
    const auto [end, error] = std::from_chars(after.data(), after.data() + after.size(), number);
    const bool numeric = !after.empty() && error == std::errc() && end == after.data() + after.size();
    if (numeric && (bracketed || before.find(':') == std::string_view::npos)) {
      host = before;
      port = number;
    }
  }
  // Done after the split so that it also covers a bracketed host without a port: "[::1]" becomes
  // "::1" and keeps port 22.
  if (host.size() >= 2 && host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  return {std::string(host), port};
}

void read_connection(const XmlElement& connection, std::size_t n, ImportReading& reading) {
  const auto* name_member = member(connection, "value", "name");
  const auto name_value = name_member != nullptr ? import_value(name_member->text) : std::nullopt;
  // The fallback serves messages only; the candidate gets name_value, so an unnamed connection
  // stays unnamed. Both are kept as locals because the view below may point into either.
  const std::string fallback = "Connection " + std::to_string(n);
  const std::string_view name = sentence_name(name_value, fallback);

  const auto* driver_member = member(connection, "link", "driver");
  const auto driver = driver_member != nullptr ? import_value(driver_member->text) : std::nullopt;
  if (!driver) return reading.skip_malformed();
  if (!driver->starts_with(kMysqlDriver)) {
    // Only the part after the last dot names the engine: "a.b.other" gives "other", and a driver
    // without a dot is passed whole. This test comes before the parameters are read, so a foreign
    // engine is reported as such even if they are missing.
    const std::size_t dot = driver->rfind('.');
    return reading.unsupported_engine(
        unsupported_engine_name(dot == std::string::npos ? *driver : driver->substr(dot + 1)));
  }
  // A view into `driver`, which must therefore stay unmoved until the last comparison of `method`
  // below.
  const std::string_view method = std::string_view(*driver).substr(kMysqlDriver.size());
  if (method == "native_socket")
    return reading.flag(name, " connects through a local socket, which VESK cannot use");
  if (method != "native" && method != "native_sshtun")
    return reading.flag(name, " uses the " + std::string(method) + " connection method, which VESK does not support");

  const auto* parameters = member(connection, "value", "parameterValues");
  if (parameters == nullptr) return reading.skip_malformed();
  auto host = parameter(*parameters, "hostName");
  if (!host) return reading.skip_malformed();

  auto candidate = ImportCandidate::of_engine(core::EngineKind::MySql);
  candidate.name = name_value;
  candidate.host = std::move(*host);
  candidate.port = read_database_port(parameter(*parameters, "port"));
  candidate.username = parameter(*parameters, "userName").value_or(std::string());
  candidate.database = parameter(*parameters, "schema");
  // Without "useSSL" the mode set by of_engine stands. A value that is present but unreadable ends
  // this connection instead of falling back to a mode the file did not ask for.
  if (const auto level = parameter(*parameters, "useSSL")) {
    const auto mode = ssl_level(*level);
    if (!mode) return reading.flag(name, " has an SSL setting VESK cannot read");
    candidate.ssl = *mode;
  }
  // Certificate and key paths are taken over only when SSL is in use, so paths left behind in a
  // connection with SSL off are not carried along.
  if (candidate.ssl != SslMode::Off) {
    candidate.tls_ca_file = parameter(*parameters, "sslCA");
    candidate.tls_client_cert = parameter(*parameters, "sslCert");
    candidate.tls_client_key = parameter(*parameters, "sslKey");
  }

  if (method == "native_sshtun") {
    const auto ssh_host = parameter(*parameters, "sshHost");
    // A tunnel without a host drops the connection, but a missing user name only adds a note,
    // since the user can supply it later.
    if (!ssh_host) return reading.flag(name, " uses an SSH tunnel that names no host");
    auto [jump_host, jump_port] = split_ssh_host(*ssh_host);
    auto user = parameter(*parameters, "sshUserName");
    if (!user) candidate.notes.emplace_back("The SSH user name is not in the file. Enter it in the connection.");
    auto key_file = parameter(*parameters, "sshKeyFile");
    // A key file selects key authentication; without one the tunnel falls back to password
    // authentication.
    SshAuth auth = key_file ? SshAuth::key(std::move(*key_file)) : SshAuth::password();
    candidate.ssh = import_ssh_settings(std::move(jump_host), jump_port, std::move(user), std::move(auth));
  }
  candidate.password = parameter(*parameters, "password");
  auto id = import_attribute(connection, "id");
  // Without an id the position serves as the key: the third connection gets "#3".
  candidate.source_key = id ? std::move(*id) : "#" + std::to_string(n);
  reading.add(std::move(candidate));
}

}  // namespace

ImportFileOutcome read_workbench_connections(std::string_view bytes) {
  // The tree has to stay alive through the loop below, because the collected connections are
  // pointers into it.
  const auto root = parse_xml(decode_import_text(bytes));
  if (!root) return ImportContentFailure{"This XML file could not be read: " + std::string(root.error())};
  if (root->name != "data" || raw_attribute(*root, "grt_format") == nullptr)
    return ImportContentFailure{"This file is not a MySQL Workbench connection list"};
  ImportReading reading;
  std::size_t n = 0;
  // `n` grows for skipped connections too, so "Connection 3" is the third one in the file and not
  // the third one imported.
  for (const XmlElement* connection : collect_matching_nodes(*root, &is_connection))
    read_connection(*connection, ++n, reading);
  return reading;
}

}  // namespace vesk::engine::connection_import
