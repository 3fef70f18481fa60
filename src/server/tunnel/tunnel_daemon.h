#pragma once  // Notes on this area: docs/server/tunnel.md
// The tunnel service: a long-running process of this executable, one per
// data folder, that keeps the catalog's wanted tunnels open and answers the
// control protocol on its socket, one connection at a time.

#include <filesystem>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include "base/async/async.h"
#include "core/error/vesk_error.h"

namespace vesk::server {

using ControlListener = boost::asio::local::stream_protocol::acceptor;

// Runs the service for `data_folder` to its end. A second service of the
// same folder ends at once with success and says nothing: the first serves.
base::Async<core::Result<void>> run_tunnel_daemon(std::filesystem::path data_folder);

// A listening Unix stream socket at `path`, close-on-exec and non-blocking,
// registered with `executor`.
core::Result<ControlListener> bind_control_socket(const boost::asio::any_io_executor& executor,
                                                  const std::filesystem::path& path);

}  // namespace vesk::server
