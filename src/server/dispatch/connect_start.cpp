/*
 * Forwards a connect to the engine in interactive mode and returns its state or error unchanged;
 * `connect_and_wait` uses it as the default `ConnectStart` when its caller passes none.
 */
#include "engine/sessions/connect_connection.h"
#include "server/dispatch/connect_wait.h"

namespace vesk::server {

base::Async<core::Result<engine::ConnectionState>> connect_through_engine(engine::EngineContext engine,
                                                                          std::string key,
                                                                          std::optional<std::string> trust) {
  co_return co_await engine::connect_connection(std::move(engine), std::move(key), std::move(trust),
                                                engine::ConnectMode::Interactive);
}

}  // namespace vesk::server
