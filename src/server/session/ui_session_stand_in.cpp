/*
 * Ends a UI session with only a WebSocket close handshake, serving no requests.
 */
#include "server/session/ui_session_stand_in.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket/stream.hpp>

namespace vesk::server {

base::Async<void> run_ui_session(WebSocket socket, ServerState) {
  namespace websocket = boost::beast::websocket;
  // With as_tuple a failed close comes back as a value, dropped here, rather than thrown at the
  // awaiting caller.
  co_await socket.async_close(
      websocket::close_reason(websocket::close_code::try_again_later, "The UI session is not available in this build"),
      boost::asio::as_tuple(boost::asio::use_awaitable));
}

}  // namespace vesk::server
