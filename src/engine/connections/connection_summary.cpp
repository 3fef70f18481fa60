/*
 * Flattens a saved connection into plain texts and writes them as a line or a JSON object.
 * `summarize_connection` settles the default port and the tunnel's name once, so both writers show
 * the same values. Neither writer looks at the saved connection again.
 */
#include "engine/connections/connection_summary.h"

#include <fmt/format.h>

#include "base/json/writer.h"
#include "base/text/visible_controls.h"
#include "engine/connections/default_port.h"

namespace vesk::engine {

namespace {

// Only an absent value becomes null; an empty string stays an empty string.
void optional_string(base::json::Writer& out, const std::optional<std::string>& text) {
  if (text) {
    out.string(*text);
  } else {
    out.null();
  }
}

}  // namespace

ConnectionSummary summarize_connection(const SavedConnection& connection) {
  ConnectionSummary summary;
  summary.id = connection.id;
  summary.name = connection.name;
  summary.env = environment_text(connection.env);
  summary.engine = engine_text(connection.engine);
  summary.host = connection.host;
  if (connection.engine != core::EngineKind::Sqlite) {
    // SQLite skips this, so its port stays absent and becomes null in the JSON.
    summary.port = connection.port.value_or(default_server_port(connection.engine));
  }
  summary.user = connection.username;
  summary.database = connection.database;
  summary.file = connection.file;
  summary.ssl = ssl_mode_text(connection.ssl);
  summary.read_only = connection.read_only;
  if (connection.ssm) {
    summary.tunnel = "ssm";
  } else if (connection.ssh) {
    summary.tunnel = "ssh";
  }
  return summary;
}

std::string format_connection_line(const ConnectionSummary& summary) {
  std::string target;
  if (summary.file) {
    target = *summary.file;
  } else {
    target = summary.engine + "://";
    if (!summary.user.empty()) target += summary.user + "@";
    target += summary.host;
    if (summary.port) target += fmt::format(":{}", *summary.port);
    if (summary.database) target += "/" + *summary.database;
  }
  std::string facts = summary.env;
  facts += summary.read_only ? ", read only" : ", editable";
  if (!summary.file) facts += ", ssl " + summary.ssl;
  if (summary.tunnel) facts += ", via " + *summary.tunnel;
  // The line goes to a terminal: no stored text in it may drive that.
  return base::visible_controls(fmt::format("{}  {}  ({})", summary.name, target, facts));
}

// Each key must be followed by exactly one value, so every optional field writes null rather than
// nothing.
void write_connection_summary(base::json::Writer& out, const ConnectionSummary& summary) {
  out.begin_object();
  out.key("id").string(summary.id);
  out.key("name").string(summary.name);
  out.key("env").string(summary.env);
  out.key("engine").string(summary.engine);
  out.key("host").string(summary.host);
  out.key("port");
  if (summary.port) {
    out.integer(*summary.port);
  } else {
    out.null();
  }
  out.key("user").string(summary.user);
  out.key("database");
  optional_string(out, summary.database);
  out.key("file");
  optional_string(out, summary.file);
  out.key("ssl").string(summary.ssl);
  out.key("readOnly").boolean(summary.read_only);
  out.key("tunnel");
  optional_string(out, summary.tunnel);
  out.end_object();
}

}  // namespace vesk::engine
