#pragma once

#include <memory>

#include <boost/asio/ip/tcp.hpp>

#include "base/async/async.h"
#include "server/http/router.h"

namespace vesk::server {

// Serves HTTP/1.1 on the bound listener with the router, each connection in
// a task of its own, until the task is aborted. An accept failure that is
// not about one connection ends it with "vesk-server: serve failed: " and
// the error on standard error; it then ends normally.
base::Async<void> run_serving_task(boost::asio::ip::tcp::acceptor listener, std::shared_ptr<const Router> router);

}  // namespace vesk::server
