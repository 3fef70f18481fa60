/*
 * Derives what the connection form shows beside its fields from the draft alone. One pass fills a
 * `DraftSuggestion`; the local-host answer and the suggested environment come first because later
 * answers depend on them. The suggested environment only informs the form: the TLS default and the
 * hint follow the environment chosen on it.
 */
#include "engine/connections/connection_suggestions.h"

#include <fmt/format.h>

#include "base/text/unicode_text.h"
#include "base/text/white_space.h"
#include "engine/connections/default_connection_name.h"
#include "engine/connections/default_port.h"
#include "engine/connections/environment_suggestion.h"
#include "engine/connections/local_host.h"
#include "engine/connections/port_text.h"

namespace vesk::engine {

namespace {

using core::EngineKind;
using core::SslMode;

// The typed text wins over `spec.port` even when empty. An empty or blank field passes, so ""
// beside a port of 5432 is in range.
bool port_in_range(const DraftSuggestionInput& input) {
  std::string text;
  if (input.port_text) {
    text = *input.port_text;
  } else if (input.spec.port) {
    text = fmt::format("{}", *input.spec.port);
  }
  const std::string_view trimmed = base::trim_white_space(text);
  return trimmed.empty() || parse_port_text(trimmed).has_value();
}

std::string address_line(const core::ConnectionSpec& spec) {
  if (spec.engine == EngineKind::Sqlite) return "SQLite at this Mac";
  std::string line = spec.engine == EngineKind::Postgres ? "PostgreSQL at " : "MySQL at ";
  line += base::trim_white_space(spec.host).empty() ? std::string("this Mac") : spec.host;
  if (spec.port && *spec.port != default_server_port(spec.engine)) line += fmt::format(":{}", *spec.port);
  return line;
}

std::string hint_line(Environment env, bool read_only) {
  switch (env) {
    case Environment::Dev:
      return "Safe to edit.";
    case Environment::Qa:
      return "Shared with testers.";
    case Environment::Local:
      return "Only you.";
    case Environment::Prod:
      break;
  }
  // Reached for Prod, and for a value outside the enumerators, which then gets the production
  // wording.
  return read_only ? "Live customer data. Opens read only." : "Live customer data. Opens editable.";
}

}  // namespace

DraftSuggestion suggest_connection_details(const DraftSuggestionInput& input) {
  const core::ConnectionSpec& spec = input.spec;
  const bool server = spec.engine != EngineKind::Sqlite;
  DraftSuggestion out;
  out.local_host = is_local_host(spec.host);
  out.env = suggest_environment(spec.host, input.name, spec.file.value_or(""));
  const bool is_new = !input.id || input.id->empty();
  // Asked for only when nothing was suggested for a new, remote server; local hosts, SQLite and
  // saved connections are exempt.
  out.env_required = !out.env && is_new && server && !out.local_host;
  out.server_name = default_connection_name(spec);

  out.tls_default.mode = spec.ssl;
  const bool weak_mode = spec.ssl == SslMode::Prefer || spec.ssl == SslMode::Require;
  // Only Prefer and Require are raised, and only while the owner has not set the mode. A remote
  // Prod draft on Prefer gets VerifyFull with `from` Prefer; one on Off keeps Off.
  if (server && input.env == Environment::Prod && !out.local_host && !input.ssl_touched && weak_mode) {
    out.tls_default = {SslMode::VerifyFull, spec.ssl};
  }

  const bool tunnel_ok = !input.tunnel_problem;
  if (server) {
    out.can_test =
        tunnel_ok && !base::trim_white_space(spec.host).empty() && !base::trim_white_space(spec.user).empty();
  } else {
    const std::string file = spec.file.value_or("");
    // Counts code points after trimming, not bytes: " ab " has two and cannot be tested, "a.b" has
    // three and can.
    out.can_test = tunnel_ok && base::count_code_points(base::trim_white_space(file)) >= 3;
  }
  out.port_in_range = port_in_range(input);
  out.address_line = address_line(spec);
  out.hint_line = hint_line(input.env, spec.read_only);
  return out;
}

}  // namespace vesk::engine
