/*
 * Turns the connection form's input into the engine's saved form. `saved_connection_of_draft`
 * fills the identity fields and leaves the settings to `apply_connection_spec`, which can also run
 * alone over an existing connection. Secrets travel apart from both, through `secret_update`, so
 * no password is written into the saved connection here.
 */
#include "server/dispatch/connection_draft.h"

#include <string>
#include <utility>
#include <variant>

#include "base/text/white_space.h"
#include "engine/connections/database_url.h"
#include "engine/connections/home_path.h"

namespace vesk::server {

namespace {

// Keeps a blank text as it is; `unless_blank` is the one that drops it.
std::optional<std::string> text_of(const std::optional<params::Text>& text) {
  if (!text) return std::nullopt;
  return text->str();
}

// A text of blanks alone counts as absent.
std::optional<std::string> unless_blank(const std::optional<params::Text>& text) {
  // Trimming serves the test alone: a text of three spaces is dropped, while " prod " is kept with
  // its spaces.
  if (!text || base::trim_white_space(text->view()).empty()) return std::nullopt;
  return text->str();
}

std::optional<std::string> expanded(const std::optional<params::Text>& text) {
  std::optional<std::string> path = text_of(text);
  if (path) engine::expand_home_path(*path);
  return path;
}

// The visitor has one overload per kind of sign-in, so a kind added to the variant does not
// compile until it is handled here.
engine::SshAuth ssh_auth_of(const params::SshAuthDto& auth) {
  struct Visitor {
    engine::SshAuth operator()(const params::ssh_auth::Password&) const { return engine::SshAuth::password(); }
    engine::SshAuth operator()(const params::ssh_auth::Key& key) const {
      std::string path = key.path.str();
      engine::expand_home_path(path);
      return engine::SshAuth::key(std::move(path));
    }
    engine::SshAuth operator()(const params::ssh_auth::Agent& agent) const {
      return engine::SshAuth::agent(text_of(agent.socket));
    }
  };
  return std::visit(Visitor{}, auth);
}

}  // namespace

// Overwrites each setting it covers, also with nothing when the spec leaves it out, so an old
// value does not survive an edit.
void apply_connection_spec(engine::SavedConnection& connection, const params::ConnectionSpecDto& spec) {
  connection.engine = spec.engine;
  connection.host = spec.host.str();
  connection.port = spec.port;
  connection.username = spec.user.str();
  connection.database = text_of(spec.database);
  connection.file = expanded(spec.file);
  connection.ssl = spec.ssl;
  connection.read_only = spec.read_only;
  // Cleared first, so a spec without SSH removes the settings the connection had before; SSM below
  // works the same way.
  connection.ssh.reset();
  if (spec.ssh) {
    connection.ssh = engine::SshSettings{spec.ssh->host.str(), spec.ssh->port, spec.ssh->user.str(),
                                         ssh_auth_of(spec.ssh->auth)};
  }
  connection.ssm.reset();
  if (spec.ssm) {
    connection.ssm = engine::SsmSettings{spec.ssm->target.str(), text_of(spec.ssm->profile),
                                         text_of(spec.ssm->region), spec.ssm->local_port};
  }
  connection.tls_ca_file = expanded(spec.tls.ca_file);
  connection.tls_client_cert = expanded(spec.tls.client_cert);
  connection.tls_client_key = expanded(spec.tls.client_key);
  connection.tls_server_name = text_of(spec.tls.server_name);
  connection.time_zone = text_of(spec.time_zone);
}

engine::SavedConnection saved_connection_of_draft(const params::ConnectionDraftDto& draft) {
  engine::SavedConnection connection;
  connection.id = unless_blank(draft.id).value_or(std::string());
  connection.name = draft.name.str();
  connection.label = unless_blank(draft.label);
  connection.env = draft.env;
  connection.group_id = unless_blank(draft.group_id);
  apply_connection_spec(connection, draft.spec);
  return connection;
}

// Absent and "keep" both give a default `SecretUpdate`. Only "fromUrl" can fail, so only it gives
// a refusal.
std::expected<SecretUpdate, ErrorDto> secret_update(const std::optional<params::Strict>& update) {
  if (!update) return SecretUpdate{};
  if (std::holds_alternative<params::kept_secret::Keep>(*update)) return SecretUpdate{};
  if (std::holds_alternative<params::kept_secret::Clear>(*update)) {
    return SecretUpdate{engine::SecretChange::clear(), false};
  }
  if (const auto* set = std::get_if<params::kept_secret::Set>(&*update)) {
    return SecretUpdate{engine::SecretChange::set(set->value.str()), false};
  }
  // `std::get` throws for a kind not handled above, so a new kind needs its own test before this
  // line.
  const auto& from_url = std::get<params::kept_secret::FromUrl>(*update);
  auto parsed = engine::parse_database_url(from_url.url.view());
  if (!parsed) return std::unexpected(ErrorDto::refused("That is not a database URL"));
  // The flag tells this case from a plain keep: a URL with a user but no password changes nothing,
  // and the caller can say why.
  if (!parsed->password) return SecretUpdate{engine::SecretChange::keep(), true};
  return SecretUpdate{engine::SecretChange::set(std::move(*parsed->password)), false};
}

}  // namespace vesk::server
