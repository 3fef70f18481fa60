#pragma once

#include <optional>
#include <string>

#include "core/engine/connection_settings.h"
#include "engine/connections/environment.h"

namespace vesk::engine {

// The connection form as the owner left it after a change.
struct DraftSuggestionInput {
  std::optional<std::string> id;  // absent or empty: a new connection
  std::string name;
  Environment env = Environment::Dev;  // the environment chosen on the form
  core::ConnectionSpec spec;
  bool ssl_touched = false;              // the owner set the SSL mode by hand
  std::optional<std::string> port_text;  // the port field as typed
  // What the tunnel check found wrong with the draft's SSH or SSM settings;
  // the caller asks the check, so this stays a pure function of its input.
  std::optional<std::string> tunnel_problem;
};

struct TlsDefault {
  core::SslMode mode = core::SslMode::Prefer;
  std::optional<core::SslMode> from;  // the mode it replaces, when it replaces one

  friend bool operator==(const TlsDefault&, const TlsDefault&) = default;
};

struct DraftSuggestion {
  std::optional<Environment> env;  // what the names suggest
  bool env_required = false;
  std::string server_name;
  TlsDefault tls_default;
  bool can_test = false;
  bool port_in_range = false;
  std::string address_line;
  std::string hint_line;
  bool local_host = false;

  friend bool operator==(const DraftSuggestion&, const DraftSuggestion&) = default;
};

// Everything the form shows beside the fields, from the draft alone: reads
// no saved state and opens nothing.
DraftSuggestion suggest_connection_details(const DraftSuggestionInput& input);

}  // namespace vesk::engine
