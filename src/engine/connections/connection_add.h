#pragma once
// `vesk connection add`: one database URL and the command's options made
// into a saved connection, refused before anything is written when it
// cannot be saved, optionally tested first, and reported as text or as one
// JSON line.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

#include "base/async/async.h"
#include "engine/connections/environment.h"
#include "engine/connections/saved_connection.h"
#include "engine/state/engine_state.h"

namespace vesk::engine {

struct ConnectionAddOptions {
  std::string url;
  std::optional<std::string> name;
  std::optional<Environment> env;
  std::optional<SslMode> ssl;
  std::optional<bool> read_only;  // "--read-only" true, "--editable" false
  std::optional<std::string> ssm_target;
  std::optional<std::string> aws_profile;
  std::optional<std::string> aws_region;
  std::optional<std::uint16_t> local_port;
  bool password_stdin = false;
  std::optional<std::string> password_env;  // the variable's name
  bool test = false;
  bool dry_run = false;
  bool json = false;
};

// The report goes to `out`; the warning about a password written in the URL
// to `err`; "--password-stdin" reads one line of `in`. Gives the one line
// of text a refusal or failure prints, or none on success.
base::Async<std::optional<std::string>> run_connection_add(EngineContext engine, ConnectionAddOptions options,
                                                           std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace vesk::engine
