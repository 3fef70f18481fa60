/*
 * Closes an accepted agent socket at once with the "try again later" code and a readable reason,
 * leaving the engine context unused.
 */
#include "server/mcp/agent_session_stand_in.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket/stream.hpp>

namespace vesk::server {

base::Async<void> run_agent_session(WebSocket socket, engine::EngineContext) {
  namespace websocket = boost::beast::websocket;
  // as_tuple returns a failed close as a value instead of throwing, and it is ignored here.
  co_await socket.async_close(websocket::close_reason(websocket::close_code::try_again_later,
                                                      "The agent session is not available in this build"),
                              boost::asio::as_tuple(boost::asio::use_awaitable));
}

}  // namespace vesk::server
