/*
 * Answers the three import methods by checking their input on the calling side and then running
 * the engine call on the blocking pool. Listing and importing go through run_import_reading, which
 * adds a stop signal tied to the life of the wait; opening the demo goes to the pool directly.
 * Each piece of work owns the engine context and its copied inputs, and builds its reply on the
 * pool thread.
 */
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/connection_import/foreign_database.h"
#include "engine/connection_import/import_run.h"
#include "engine/connections/demo_database.h"
#include "server/dispatch/engine_errors.h"
#include "server/dispatch/family_frame.h"
#include "server/dispatch/family_handlers.h"
#include "server/dispatch/task_await.h"
#include "server/params/connection_import_params.h"
#include "server/wire/encode/reply_value.h"
#include "server/wire/import_replies.h"

namespace vesk::server {

namespace {

using base::Async;
namespace ci = engine::connection_import;

// An absent text stays absent, and an empty one becomes an empty string.
std::optional<std::string> optional_text(const std::optional<params::Text>& text) {
  if (!text) return std::nullopt;
  return text->str();
}

// Runs a listing or an import on the blocking pool. Another program's
// database it reads is interrupted when this wait is dropped (the request's
// session ended): nobody would take the answer, and the pool's thread and
// the private copy would stay taken until the read's own budget ran out.
template <class Call>
Async<MethodResult> run_import_reading(Call call) {
  // Shared because the pool's call may still be running after this coroutine's frame is gone, and
  // both sides use it.
  auto stop = std::make_shared<ci::ForeignReadStop>();
  struct StopWhenGone {
    std::shared_ptr<ci::ForeignReadStop> stop;
    // Runs on a normal finish too, but by then the call has returned.
    ~StopWhenGone() { stop->request(); }
  } const stop_when_gone{stop};
  // The scope is created inside the call, so it exists on the pool thread exactly as long as the
  // read does.
  auto scoped = [call = std::move(call), stop]() mutable -> MethodResult {
    const ci::ForeignReadScope scope(stop);
    return call();
  };
  // The wait has to happen inside this coroutine. Returning the awaitable without waiting would
  // destroy stop_when_gone at once and request the stop before the read was done.
  co_return co_await run_blocking_and_await(std::move(scoped), std::string(request_failed_message));
}

// The path is checked before any pool thread is taken, then moved into the work, which no longer
// needs params.
Async<MethodResult> importable_connections(params::ImportableConnectionsParams& params, engine::EngineContext engine) {
  std::optional<std::string> path = optional_text(params.path);
  if (auto refusal = ci::check_importable_params(path)) co_return std::unexpected(ErrorDto::refused(*refusal));
  auto work = [engine = std::move(engine), path = std::move(path)]() -> MethodResult {
    auto sources = ci::list_importable_connections(*engine, path);
    if (!sources) return std::unexpected(error_with_refused_kind(sources.error()));
    return to_reply_value(importable_connections_result(*sources));
  };
  co_return co_await run_import_reading(std::move(work));
}

Async<MethodResult> import_connections(params::ImportConnectionsParams& params, engine::EngineContext engine) {
  std::vector<ci::ImportPick> picks;
  picks.reserve(params.items.size());
  // Picks keep the order of the items, and an item without an env passes on an absent one, not an
  // empty text.
  for (const params::ImportItemDto& item : params.items) picks.push_back({item.key.str(), optional_text(item.env)});
  std::optional<std::string> path = optional_text(params.path);
  // The picks and the path are checked together, so a refusal comes before any connection is
  // imported.
  if (auto refusal = ci::check_import_params(picks, path)) co_return std::unexpected(ErrorDto::refused(*refusal));
  auto work = [engine = std::move(engine), picks = std::move(picks), path = std::move(path)]() -> MethodResult {
    auto run = ci::run_connection_import(*engine, picks, path);
    if (!run) return std::unexpected(error_with_refused_kind(run.error()));
    return to_reply_value(import_connections_result(*run));
  };
  co_return co_await run_import_reading(std::move(work));
}

// The demo keeps its own error kinds.
Async<MethodResult> open_demo(engine::EngineContext engine) {
  auto work = [engine = std::move(engine)]() -> MethodResult {
    auto demo = engine::open_demo_database(*engine);
    if (!demo) return std::unexpected(ErrorDto::from_error(demo.error()));
    return to_reply_value(open_demo_result(*demo));
  };
  co_return co_await run_blocking_and_await(std::move(work), std::string(request_failed_message));
}

}  // namespace

// Owns the request for the whole wait, which keeps the params references taken from it valid while
// the arms run.
Async<MethodResult> handle_import_method(UiRequest request, engine::EngineContext engine) {
  expect_family(request.method(), MethodFamily::Import);
  switch (request.method()) {
    case Method::importableConnections: {
      auto answering = importable_connections(request.params<params::ImportableConnectionsParams>(), std::move(engine));
      co_return co_await std::move(answering);
    }
    case Method::importConnections: {
      auto answering = import_connections(request.params<params::ImportConnectionsParams>(), std::move(engine));
      co_return co_await std::move(answering);
    }
    case Method::openDemo: {
      auto answering = open_demo(std::move(engine));
      co_return co_await std::move(answering);
    }
    // Leaves the switch for the method_not_in_build reply below.
    default: break;
  }
  co_return method_not_in_build(request.method());
}

}  // namespace vesk::server
