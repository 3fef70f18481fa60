/*
 * Builds the shared state of the relay and takes it apart when the role ends. The link and the
 * local engine are moved out of the fields under the lock, so a second end_relay finds neither and
 * does nothing.
 */
#include "server/mcp/relay_state.h"

#include <utility>

#include <boost/asio/this_coro.hpp>

#include "base/async/task.h"
#include "engine/agents/run_agent_tool.h"

namespace vesk::server {

std::shared_ptr<RelayState> make_relay_state(std::filesystem::path data_dir, std::string session_id,
                                             RelayTimes times) {
  auto state = std::make_shared<RelayState>();
  state->fields.data_dir = std::move(data_dir);
  state->fields.session_id = std::move(session_id);
  state->fields.times = times;
  return state;
}

base::Async<void> end_relay(std::shared_ptr<RelayState> state) {
  // Held until the coroutine ends, so no tool call can use the fields while they are torn down.
  auto guard = co_await state->lock.lock();
  // A moved-from optional still counts as set; the exchange is what empties the field.
  std::optional<RelayLink> link = std::exchange(state->fields.link, std::nullopt);
  if (link) {
    auto closing = close_link(std::move(*link));
    co_await std::move(closing);
  }
  std::optional<engine::EngineContext> local = std::exchange(state->fields.local, std::nullopt);
  if (local) {
    auto ending = engine::end_agent_session(*local, state->fields.session_id);
    auto executor = co_await boost::asio::this_coro::executor;
    // Its failure changes nothing here.
    co_await base::spawn(executor, std::move(ending)).join();
  }
}

}  // namespace vesk::server
