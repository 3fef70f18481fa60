#pragma once
// What a connection draft is tested or saved with: its final SSL mode and
// the secrets to send, the stored ones reused only for an unchanged address.

#include <optional>
#include <string>

#include "core/engine/connection_settings.h"
#include "core/error/vesk_error.h"
#include "engine/connections/environment.h"
#include "engine/connections/saved_connection.h"

namespace vesk::engine {

class Store;

// A connection form's draft as the Test button or a save hands it over.
struct ConnectionDraft {
  // The form's settings (engine, host, port, user, database, file, SSL, TLS,
  // SSH, SSM, read-only flag, time zone); its id and name are not read.
  SavedConnection settings;
  std::optional<std::string> saved_id;  // the saved connection the draft edits
  std::optional<std::string> password;  // typed in the form
  std::optional<std::string> ssh_secret;
  std::optional<std::string> trust;  // a host key fingerprint the owner accepted
  bool ssl_touched = false;          // the owner chose the SSL mode by hand
  bool is_new = false;
  std::optional<Environment> env;
};

struct ResolvedDraft {
  core::ConnectionSpec spec;
  std::optional<std::string> password;
  std::optional<std::string> ssh_secret;
  // "Require SSL" turned the draft's prefer into require.
  bool require_ssl_raised = false;
};

// New production drafts for remote hosts go to verify-full unless the owner
// set SSL by hand; "Require SSL" applies as it does to saved connections. A
// secret left empty is read from the secret store only while the draft keeps
// the saved connection's address (engine, host, port, user; for the SSH
// secret the jump host, its port, user and sign-in method). Blocking.
core::Result<ResolvedDraft> resolve_draft_secrets(Store& store, const ConnectionDraft& draft,
                                                  const std::optional<SavedConnection>& saved, bool require_ssl);

// A TLS refusal after "Require SSL" raised the mode names the setting.
core::VeskError explain_tls_refusal(bool raised, core::VeskError error);

}  // namespace vesk::engine
