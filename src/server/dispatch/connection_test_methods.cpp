/*
 * Tries a connection described by a saved id, a spec or both, and reports the server's facts or an
 * explained failure. test_connection builds an engine::ConnectionDraft in layers, with saved
 * settings first, the spec over them and then the secrets, and hands it to
 * engine::test_connection. Store lookups and the wording of a failure run under
 * base::run_blocking, and the result is turned into a TestConnectionResult.
 */
#include "server/dispatch/connection_test_methods.h"

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/runtime/run_blocking.h"
#include "engine/connections/connection_keys.h"
#include "engine/connections/draft_secrets.h"
#include "engine/sessions/test_connection.h"
#include "server/dispatch/connection_draft.h"
#include "server/params/test_connection_params.h"
#include "server/wire/connect_failure.h"
#include "server/wire/encode/reply_value.h"
#include "server/wire/test_connection_result.h"

namespace vesk::server {

namespace {

// A secret change as the test sends it: a typed secret as it is, a cleared
// one as empty (so the stored one is not read), a kept one left to the
// stored secret of an unchanged address.
std::optional<std::string> secret_to_try(const engine::SecretChange& change) {
  switch (change.kind) {
    case engine::SecretChange::Kind::Set: return change.secret;
    case engine::SecretChange::Kind::Clear: return std::string();
    case engine::SecretChange::Kind::Keep: return std::nullopt;
  }
  // Reached only by a value outside the three kinds, which is then handled like a kept secret.
  return std::nullopt;
}

// Moves the strings out of `tested`, so an entry can be converted only once. The values are
// positional and must follow the member order of DatabaseEntryDto.
DatabaseEntryDto entry_of(engine::TestedDatabase& tested) {
  return DatabaseEntryDto{std::move(tested.name),
                          tested.current,
                          tested.size_bytes,
                          std::move(tested.size_words),
                          std::move(tested.file),
                          tested.env,
                          tested.env_suggested,
                          tested.read_only,
                          tested.hidden,
                          tested.is_default,
                          tested.can_connect,
                          std::move(tested.label_id)};
}

base::Async<MethodResult> test_connection(UiRequest request, ArmContext context) {
  auto params = std::move(request.params<params::TestConnectionParams>());
  if (params.ssh_secret && std::holds_alternative<params::kept_secret::FromUrl>(*params.ssh_secret)) {
    co_return std::unexpected(ErrorDto::refused("A URL cannot carry an SSH secret"));
  }
  // edit_of alone is not enough: it names a saved connection for the draft but brings no settings
  // to try.
  if (!params.id && !params.spec) {
    co_return std::unexpected(ErrorDto::bad_request("testConnection needs an id or a spec"));
  }

  engine::ConnectionDraft draft;
  if (params.id) {
    auto find = [engine = context.engine, id = params.id->str()] { return engine::find_saved_connection(*engine, id); };
    core::Result<engine::SavedConnection> saved = co_await base::run_blocking(std::move(find));
    if (!saved) co_return std::unexpected(ErrorDto::from_error(saved.error()));
    // A key of one database of a connection is not a connection's id.
    if (saved->id != params.id->view()) {
      const core::VeskError missing(core::ErrorKind::NotFound, "There is no saved connection with that id");
      co_return std::unexpected(ErrorDto::from_error(missing));
    }
    draft.settings = std::move(*saved);
    // edit_of wins over id here. With id "a" and edit_of "b" the settings come from "a" while the
    // draft's saved id is "b"; without edit_of both are "a".
    draft.saved_id = params.edit_of ? params.edit_of->str() : params.id->str();
  } else if (params.edit_of) {
    draft.saved_id = params.edit_of->str();
  }
  // Must follow the saved lookup, whose assignment replaces the settings as a whole and would wipe
  // out the spec.
  if (params.spec) apply_connection_spec(draft.settings, *params.spec);

  auto password = secret_update(params.password);
  if (!password) co_return std::unexpected(std::move(password.error()));
  auto ssh_secret = secret_update(params.ssh_secret);
  if (!ssh_secret) co_return std::unexpected(std::move(ssh_secret.error()));
  draft.password = secret_to_try(password->change);
  draft.ssh_secret = secret_to_try(ssh_secret->change);
  if (params.trust) draft.trust = params.trust->str();
  draft.ssl_touched = params.ssl_touched.value_or(false);
  // Depends on the saved id settled above: the draft is new only when the request gave neither id
  // nor edit_of.
  draft.is_new = !draft.saved_id;
  draft.env = params.env;

  // Copied before the draft is moved into the engine call, because explaining a failure needs the
  // settings that were tried.
  const engine::SavedConnection target = draft.settings;
  auto testing = engine::test_connection(context.engine, std::move(draft), params.list_databases.value_or(false));
  core::Result<engine::DraftTestOutcome> tested = co_await std::move(testing);
  if (!tested) {
    auto explain = [error = std::move(tested.error()), target] { return explain_connect_failure(error, &target); };
    co_return std::unexpected(co_await base::run_blocking(std::move(explain)));
  }
  TestConnectionResult reply{std::move(tested->facts.server_version), tested->facts.table_count,
                             tested->facts.open_ms, password->url_had_no_password, std::nullopt};
  // The list stays absent unless the engine returned one, so an empty list of databases remains
  // distinct from no list.
  if (tested->databases) {
    reply.databases.emplace();
    reply.databases->reserve(tested->databases->size());
    for (engine::TestedDatabase& database : *tested->databases) reply.databases->push_back(entry_of(database));
  }
  co_return to_reply_value(reply);
}

}  // namespace

bool answers_connection_test_method(Method method) { return method == Method::testConnection; }

// Checks the method before moving the request, since the refusal still has to name it.
base::Async<MethodResult> connection_test_method(UiRequest request, ArmContext context) {
  if (request.method() != Method::testConnection) co_return std::unexpected(not_available(request.method()));
  auto answering = test_connection(std::move(request), std::move(context));
  co_return co_await std::move(answering);
}

}  // namespace vesk::server
