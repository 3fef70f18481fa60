/*
 * Opens a connection draft through the core and returns the facts, with the server's databases and
 * their labels on request. Draft checks and store reads run on the blocking pool. The two core
 * requests follow one another with the same open fields, first the test and then the listing. An
 * error at any step becomes the result, so a failed listing also discards the facts already
 * obtained.
 */
#include "engine/sessions/test_connection.h"

#include <string>
#include <utility>

#include "base/runtime/run_blocking.h"
#include "base/text/white_space.h"
#include "engine/connections/connection_keys.h"
#include "engine/connections/label_assignment.h"
#include "engine/connections/labels.h"
#include "engine/connections/store_connection.h"
#include "engine/sessions/core_requests.h"
#include "engine/settings/settings_cache.h"
#include "engine/store/store.h"

namespace vesk::engine {
namespace {

core::VeskError worker_stopped() { return core::VeskError::other("The database worker stopped"); }

// An id without a label counts as not read-only.
bool label_is_read_only(const EngineState& engine, std::string_view id) {
  const auto label = find_label_by_id(engine, id);
  return label && label->rules.read_only;
}

struct Prepared {
  std::optional<SavedConnection> saved;
  ResolvedDraft resolved;
};

// Overwrites draft.env before the secrets are resolved, so the resolver sees the environment the
// test runs as. The change stays in the copy held by the caller's closure; test_connection's own
// draft keeps its value.
core::Result<Prepared> prepare_test(const EngineState& engine, ConnectionDraft& draft) {
  try {
    Prepared prepared;
    if (draft.saved_id) {
      auto saved = find_saved_connection(engine, *draft.saved_id);
      if (!saved) return std::unexpected(std::move(saved.error()));
      prepared.saved = std::move(*saved);
    }
    draft.env = draft_test_environment(engine, draft.env, prepared.saved);
    const bool require_ssl = current_settings(engine).connections.require_ssl;
    auto resolved = resolve_draft_secrets(*engine.store, draft, prepared.saved, require_ssl);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    prepared.resolved = std::move(*resolved);
    // The save's rules, before anything reaches a server or the `aws` tool.
    const core::ConnectionSpec& spec = prepared.resolved.spec;
    if (auto refused = tunnel_settings_problem(spec.engine, spec.ssh ? &*spec.ssh : nullptr,
                                               spec.ssm ? &*spec.ssm : nullptr)) {
      return std::unexpected(core::VeskError::other(std::move(*refused)));
    }
    return prepared;
  } catch (const std::exception&) {
    // An exception from the store or a lookup becomes an ordinary error result, which the caller
    // returns like any other.
    return std::unexpected(worker_stopped());
  }
}

std::vector<TestedDatabase> decorate(const EngineState& engine, const std::optional<std::string>& saved_id,
                                     const std::vector<core::DatabaseEntry>& listed) {
  // Stays empty for a draft that was never saved, or when the saved connection can't be read; the
  // entries are then decorated without saved data or a label lookup.
  std::optional<SavedDatabaseContext> context;
  // Declared out here because the lookup below captures it by reference and is used until the
  // return.
  std::string key;
  if (saved_id) {
    if (auto saved = find_saved_connection(engine, *saved_id)) {
      key = saved->id;
      const std::string id(connection_id_of_key(key));
      SavedDatabaseContext c;
      // A failed store read does not fail the test: the rows keep their default, and the pending
      // flag below becomes false.
      if (auto rows = engine.store->list_connection_databases(id)) c.rows = std::move(*rows);
      auto pending = engine.store->legacy_env_pending(id);
      c.legacy_env_pending = pending && *pending;
      if (saved->database) {
        // Surrounding white space is dropped: "  app " gives "app", and a name of blanks alone
        // leaves the database unset.
        const std::string_view trimmed = base::trim_white_space(*saved->database);
        if (!trimmed.empty()) c.database = std::string(trimmed);
      }
      c.env = saved->env;
      context = std::move(c);
    }
  }
  AssignedLabelLookup lookup;
  if (context) {
    lookup = [&engine, &key](std::string_view database) { return assigned_label_of(engine, key, database); };
  }
  return decorate_tested_databases(listed, context, lookup);
}

}  // namespace

// A draft without an environment stays without one, even if a saved database is read-only.
// Otherwise both read-only checks must come before the last line, which turns Prod into Dev. So
// Dev whose label has the rule gives Prod, Prod without the rule anywhere gives Dev, and other
// values pass through.
std::optional<Environment> draft_test_environment(const EngineState& engine, std::optional<Environment> draft_env,
                                                  const std::optional<SavedConnection>& saved) {
  if (!draft_env) return std::nullopt;
  if (label_is_read_only(engine, environment_text(*draft_env))) return Environment::Prod;
  if (saved && connection_has_read_only_database(engine, saved->id)) return Environment::Prod;
  return *draft_env == Environment::Prod ? Environment::Dev : *draft_env;
}

base::Async<core::Result<DraftTestOutcome>> test_connection(EngineContext engine, ConnectionDraft draft,
                                                            bool list_databases) {
  auto prepare = [engine, draft]() mutable { return prepare_test(*engine, draft); };
  core::Result<Prepared> prepared = co_await base::run_blocking(std::move(prepare));
  if (!prepared) co_return std::unexpected(std::move(prepared.error()));
  // Kept for both request errors below, so that a TLS refusal can be explained by the raised SSL
  // requirement.
  const bool raised = prepared->resolved.require_ssl_raised;

  core::requests::OpenFields open;
  open.password = std::move(prepared->resolved.password);
  open.ssh_secret = std::move(prepared->resolved.ssh_secret);
  open.approved_fingerprint = draft.trust;
  open.spec = std::move(prepared->resolved.spec);

  DraftTestOutcome outcome;
  core::requests::TestConnection test;
  // Copied, not moved: the listing needs the same password, secret, fingerprint and spec again.
  test.open = open;
  auto facts = co_await ask_core_for(*engine, std::move(test));
  if (!facts) co_return std::unexpected(explain_tls_refusal(raised, std::move(facts.error())));
  outcome.facts = std::move(*facts);
  if (!list_databases) co_return outcome;

  // The test's open has recorded an accepted host key; the listing's open
  // finds it there.
  core::requests::ListDatabasesForSpec list;
  list.open = std::move(open);
  auto listed = co_await ask_core_for(*engine, std::move(list));
  if (!listed) co_return std::unexpected(explain_tls_refusal(raised, std::move(listed.error())));
  std::vector<core::DatabaseEntry> entries = std::move(*listed);
  // The closure has its own engine handle, saved id and entries, so the worker does not depend on
  // this coroutine's frame.
  auto read = [engine, saved_id = draft.saved_id, entries] { return decorate(*engine, saved_id, entries); };
  outcome.databases = co_await base::run_blocking(std::move(read));
  co_return outcome;
}

base::Async<core::Result<DraftTestOutcome>> test_connection_with_databases(EngineContext engine,
                                                                           ConnectionDraft draft) {
  // Not a coroutine itself: the arguments move into test_connection's parameters, and its task is
  // returned directly.
  return test_connection(std::move(engine), std::move(draft), true);
}

}  // namespace vesk::engine
