/*
 * Turns an open handle into the RunContext a run works from. The label context is asked first and
 * its error is passed on unchanged; the key lookup follows, and a handle missing from the open
 * list gets a message of its own.
 */
#include "engine/runs/run_context.h"

#include "engine/connections/database_labels.h"
#include "engine/sessions/open_handles.h"

namespace vesk::engine {

std::optional<std::string> connection_key_of_handle(const EngineState& engine, std::uint64_t conn) {
  for (auto& [handle, key] : list_open_handles(engine)) {
    if (handle == conn) return std::move(key);
  }
  return std::nullopt;
}

std::expected<RunContext, std::string> resolve_run_context(const EngineState& engine, std::uint64_t conn) {
  auto env = connection_env_title(engine, conn);
  if (!env) return std::unexpected(std::move(env.error()));
  auto key = connection_key_of_handle(engine, conn);
  if (!key) return std::unexpected(handle_unavailable_error(engine, conn));
  RunContext context;
  context.connection_key = std::move(*key);
  // Copied, not moved, because the whole connection is moved out of `env` further down.
  context.connection_name = env->connection.name;
  context.database = std::move(env->database);
  context.dialect = env->engine;
  context.session_connection = env->handle;
  context.editing_locked = env->locked;
  context.environment = env->env;
  context.label_name = std::move(env->title);
  context.label_rules = env->rules;
  context.connection = std::move(env->connection);
  return context;
}

}  // namespace vesk::engine
