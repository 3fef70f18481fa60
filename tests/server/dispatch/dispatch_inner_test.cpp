// Routing of decoded requests to the arms and family handlers, and the wait
// of a connect that another request already started.

#include "server/dispatch/dispatch_inner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "base/async/task.h"
#include "base/runtime/runtime.h"
#include "engine/sessions/sessions_registry.h"
#include "server/dispatch/connect_wait.h"

namespace vesk::server {
namespace {

using base::Async;

// Answers every request with the name of the handler that got it.
class NamingHandlers final : public MethodHandlers {
 public:
  // The count is put into the answer so that the test also sees it arrive through the context: a
  // dispatch count of 1000 answers "own 1000".
  Async<MethodResult> own_method(UiRequest, ArmContext context) const override {
    co_return base::json::Value("own " + std::to_string(context.dispatch_count));
  }
  // Here the count is an argument of its own rather than a part of an ArmContext, so it is checked
  // separately.
  Async<MethodResult> query_method(UiRequest, engine::EngineContext, std::uint32_t count) const override {
    co_return base::json::Value("query " + std::to_string(count));
  }
  // This word and those of the handlers below must equal `family_word` of their family, because
  // `expected_handler` builds its default answer from that function.
  Async<MethodResult> tools_method(UiRequest, engine::EngineContext) const override { co_return base::json::Value("tools"); }
  Async<MethodResult> admin_method(UiRequest, engine::EngineContext) const override { co_return base::json::Value("admin"); }
  Async<MethodResult> shell_extras_method(UiRequest, engine::EngineContext) const override {
    co_return base::json::Value("shellExtras");
  }
  Async<MethodResult> import_method(UiRequest, engine::EngineContext) const override { co_return base::json::Value("import"); }
  Async<MethodResult> agent_method(UiRequest, engine::EngineContext) const override { co_return base::json::Value("agent"); }
};

// Four families share `own_method` and Query has its own form with the count; the rest are
// expected to answer with their family's word. A family added later lands in the default branch
// and needs a handler that answers that way.
std::string expected_handler(MethodFamily family) {
  switch (family) {
    case MethodFamily::Connections:
    case MethodFamily::TableData:
    case MethodFamily::SavedConnections:
    case MethodFamily::Workspace: return "own 1000";
    case MethodFamily::Query: return "query 1000";
    default: return std::string(family_word(family));
  }
}

TEST(DispatchInner, EachMethodReachesItsFamilysHandler) {
  base::Runtime runtime(2);
  const NamingHandlers handlers;
  auto shared = std::make_shared<UiSessionShared>();
  // Walks the enum by number, which relies on the methods having the values 0 to `method_count` -
  // 1. A method added within that range is covered without a change here.
  for (std::size_t i = 0; i < method_count; ++i) {
    const auto method = static_cast<Method>(i);
    // The naming handlers never read the engine context, so a null one is enough. The 1000 is the
    // dispatch count that comes back in the "own" and "query" answers.
    MethodResult result = runtime.block_on(dispatch_inner(UiRequest(method), nullptr, shared, 1000, handlers));
    ASSERT_TRUE(result) << method_name(method);
    EXPECT_EQ(*result, base::json::Value(expected_handler(family_of(method)))) << method_name(method);
  }
}

// A connect that finds the state the registry holds for the key: the
// attempt of another request when it is connecting.
Async<core::Result<engine::ConnectionState>> registry_connect(std::shared_ptr<engine::SessionsRegistry> registry,
                                                              std::string key) {
  // The handle and the key are parameters taken by value, so they live in the coroutine's frame
  // until this line runs. It only reads the state and starts no attempt of its own.
  co_return registry->connection_state(key);
}

// Ends in an error instead of a state, so there is nothing to wait for.
Async<core::Result<engine::ConnectionState>> failing_connect() {
  co_return core::fail(core::VeskError(core::ErrorKind::NotFound, "There is no saved connection with that id"));
}

// Members are built in this order and destroyed in reverse: `registry` refers into `engine`, so it
// must come after it, and the runtime goes last of all.
struct ConnectFixture {
  base::Runtime runtime{2};
  engine::EngineContext engine = [] {
    auto state = std::make_shared<engine::EngineState>();
    state->sessions = std::make_shared<engine::SessionsRegistry>();
    return state;
  }();
  engine::SessionsRegistry& registry = *engine->sessions;

  // The callable holds its own shared handle to the registry and not the fixture's `this`, so it
  // stays valid wherever the waiting coroutine keeps it.
  ConnectStart from_registry() {
    auto registry_handle = engine->sessions;
    return [registry_handle](engine::EngineContext, std::string key, std::optional<std::string>) {
      return registry_connect(registry_handle, std::move(key));
    };
  }
  // Another request's attempt, under way.
  std::uint64_t start_other_attempt(const std::string& key) {
    // `std::get` throws when `begin_connecting` answers with something other than a generation, so
    // a setup that started no attempt fails right here. The number later names this attempt to
    // `finish_attempt`.
    return std::get<std::uint64_t>(registry.begin_connecting(key));
  }
};

TEST(ConnectAndWait, AnswersAtOnceWhenNothingElseIsConnecting) {
  ConnectFixture f;
  auto failed = f.runtime.block_on(
      connect_and_wait(f.engine, "c1", std::nullopt, std::chrono::milliseconds(100),
                       [](engine::EngineContext, std::string, std::optional<std::string>) { return failing_connect(); }));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, core::ErrorKind::NotFound);

  // No attempt was begun for c1, so the registry reports it closed. With a limit of an hour, a
  // wait started by mistake would show as a test that hangs.
  auto closed = f.runtime.block_on(connect_and_wait(f.engine, "c1", std::nullopt, std::chrono::hours(1), f.from_registry()));
  ASSERT_TRUE(closed);
  EXPECT_TRUE(closed->is_closed());
}

TEST(ConnectAndWait, WaitsForTheOtherAttemptToSettle) {
  ConnectFixture f;
  // The generation of c1 is kept because the test ends that attempt itself; the attempt of c2 is
  // there only to cause an unrelated change.
  const auto generation = f.start_other_attempt("c1");
  f.start_other_attempt("c2");
  // An hour's limit: only the other attempt's end lets this return.
  auto waiting = base::spawn(f.runtime.executor(),
                             connect_and_wait(f.engine, "c1", std::nullopt, std::chrono::hours(1), f.from_registry()));
  // A change of another key is no reason to stop waiting.
  f.registry.abandon_pending_connect("c2");
  const core::VeskError refused(core::ErrorKind::Auth, "password authentication failed");
  // Asserted, because an end the registry did not accept would leave the waiting task connecting
  // and the join below blocked for up to an hour.
  ASSERT_TRUE(f.registry.finish_attempt("c1", generation, engine::ConnectionState{engine::ConnectionState::Failed{refused}}));
  auto settled = std::move(waiting).join_blocking();
  // There are two layers of result: the outer one says whether the task ran to its end, the inner
  // one whether the connect gave a state. Both must hold before `**settled` may be read.
  ASSERT_TRUE(settled && *settled);
  EXPECT_EQ(**settled, engine::ConnectionState{engine::ConnectionState::Failed{refused}});
}

TEST(ConnectAndWait, GivesUpAtItsLimitWithTheStateStillConnecting) {
  ConnectFixture f;
  f.start_other_attempt("c1");
  // Read before the wait begins, so the time measured covers all of it. Only the lower bound is
  // checked, which keeps a slow machine from failing the test.
  const auto started = std::chrono::steady_clock::now();
  auto state = f.runtime.block_on(
      connect_and_wait(f.engine, "c1", std::nullopt, std::chrono::milliseconds(100), f.from_registry()));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(100));
  // Running out of time is not an error: the result holds a state, and since nobody finishes the
  // attempt on c1 that state is still connecting.
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->is_connecting());
}

}  // namespace
}  // namespace vesk::server
