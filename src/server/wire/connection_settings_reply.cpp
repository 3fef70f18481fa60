/*
 * Copies a saved connection's settings into the params record and supplies the tables that write
 * that record out. connection_spec_dto goes field by field, leaving optional text to text_of and
 * the SSH login to ssh_auth_dto. Each ops() builds its table on the first call, in a
 * function-local static, and returns a reference to it from then on. The tables hold key names and
 * ways to reach a member, so they are shared by all replies and carry nothing of one connection.
 */
#include "server/wire/connection_settings_reply.h"

#include "engine/connections/saved_connection.h"
#include "server/wire/encode/reply_types.h"
#include "server/wire/job_payload.h"

namespace vesk::server {

namespace {

// Absent and empty stay apart: nullopt gives nullopt, while an empty string gives a Text that is
// present and empty.
std::optional<params::Text> text_of(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  return params::Text(*value);
}

// The two optional uses of key_path differ. Key wants a path, so a missing one becomes empty text;
// Agent keeps the absence, because its socket may be left unset.
SshAuthDto ssh_auth_dto(const engine::SshAuth& auth) {
  switch (auth.method) {
    case engine::SshAuth::Method::Password: return params::ssh_auth::Password{};
    case engine::SshAuth::Method::Key: return params::ssh_auth::Key{params::Text(auth.key_path.value_or(""))};
    case engine::SshAuth::Method::Agent: return params::ssh_auth::Agent{text_of(auth.key_path)};
  }
  // Reached only when method holds a value that no case names. Password is the alternative that
  // needs no data to build.
  return params::ssh_auth::Password{};
}

}  // namespace

ConnectionSpecDto connection_spec_dto(const engine::SavedConnection& c) {
  ConnectionSpecDto spec;
  spec.engine = c.engine;
  spec.host = params::Text(c.host);
  spec.port = c.port;
  spec.user = params::Text(c.username);
  spec.database = text_of(c.database);
  spec.file = text_of(c.file);
  spec.ssl = c.ssl;
  spec.read_only = c.read_only;
  // Without an SSH or SSM part the member keeps its default.
  if (c.ssh) {
    spec.ssh =
        SshSpecDto{params::Text(c.ssh->host), c.ssh->port, params::Text(c.ssh->user), ssh_auth_dto(c.ssh->auth)};
  }
  if (c.ssm) {
    spec.ssm =
        SsmSpecDto{params::Text(c.ssm->target), text_of(c.ssm->profile), text_of(c.ssm->region), c.ssm->local_port};
  }
  // Unlike ssh and ssm, tls is assigned for every connection: one without TLS files gets a record
  // of four absent members.
  spec.tls = TlsOptionsDto{text_of(c.tls_ca_file), text_of(c.tls_client_cert), text_of(c.tls_client_key),
                           text_of(c.tls_server_name)};
  spec.time_zone = text_of(c.time_zone);
  return spec;
}

// The word is found by the enumerator's position, so the list has to follow the order of
// core::EngineKind. A new engine needs its word at the matching place.
const ReplyOps& ReplyOf<core::EngineKind>::ops() {
  static const ReplyWordType type({"postgres", "mysql", "sqlite"}, &word_position<core::EngineKind>);
  return type.ops;
}

const ReplyOps& ReplyOf<core::SslMode>::ops() {
  // The words stand in the order of the mode's codes, as the reader's do.
  static const ReplyWordType type({"prefer", "require", "off", "verifyCa", "verifyFull"}, &word_position<core::SslMode>);
  return type.ops;
}

// The rows follow the order of SshAuthDto's alternatives, since choice_index picks the row. A null
// table means the tag is written without further members. key and agent are static as well because
// type is given their addresses.
const ReplyOps& ReplyOf<SshAuthDto>::ops() {
  static const ReplyRecordType key({reply_field<&params::ssh_auth::Key::path>("path")});
  static const ReplyRecordType agent({reply_field<&params::ssh_auth::Agent::socket>("socket")});
  static const ReplyChoiceType type("kind", {{"password", nullptr}, {"key", &key}, {"agent", &agent}},
                                    &choice_index<SshAuthDto>, &choice_get<SshAuthDto>);
  return type.ops;
}

const ReplyOps& ReplyOf<SshSpecDto>::ops() {
  static const ReplyRecordType type({reply_field<&SshSpecDto::host>("host"), reply_field<&SshSpecDto::port>("port"),
                                     reply_field<&SshSpecDto::user>("user"), reply_field<&SshSpecDto::auth>("auth")});
  return type.ops;
}

const ReplyOps& ReplyOf<SsmSpecDto>::ops() {
  static const ReplyRecordType type({reply_field<&SsmSpecDto::target>("target"),
                                     reply_field<&SsmSpecDto::profile>("profile"),
                                     reply_field<&SsmSpecDto::region>("region"),
                                     reply_field<&SsmSpecDto::local_port>("localPort")});
  return type.ops;
}

const ReplyOps& ReplyOf<TlsOptionsDto>::ops() {
  static const ReplyRecordType type({reply_field<&TlsOptionsDto::ca_file>("caFile"),
                                     reply_field<&TlsOptionsDto::client_cert>("clientCert"),
                                     reply_field<&TlsOptionsDto::client_key>("clientKey"),
                                     reply_field<&TlsOptionsDto::server_name>("serverName")});
  return type.ops;
}

// The optional members use reply_field, not omitted_when_absent, so a key such as "database" is
// written even when it has no value. These spellings are also what the params readers expect back,
// so a renamed key has to change on both sides.
const ReplyOps& ReplyOf<ConnectionSpecDto>::ops() {
  using R = ConnectionSpecDto;
  static const ReplyRecordType type({
      reply_field<&R::engine>("engine"),
      reply_field<&R::host>("host"),
      reply_field<&R::port>("port"),
      reply_field<&R::user>("user"),
      reply_field<&R::database>("database"),
      reply_field<&R::file>("file"),
      reply_field<&R::ssl>("ssl"),
      reply_field<&R::read_only>("readOnly"),
      reply_field<&R::ssh>("ssh"),
      reply_field<&R::ssm>("ssm"),
      reply_field<&R::tls>("tls"),
      reply_field<&R::time_zone>("timeZone"),
  });
  return type.ops;
}

}  // namespace vesk::server
