#pragma once

#include <memory>

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "base/async/async.h"
#include "server/http/http_limits.h"
#include "server/http/router.h"

namespace vesk::server {

// Serves HTTP/1.1 on the bound listener with the router, each connection in
// a task of its own, within `limits`, until the task is aborted. An accept
// failure that is not about one connection ends it with "vesk-server: serve
// failed: " and the error on standard error; the error is its result. Ended
// by an abort, it gives no error.
base::Async<boost::system::error_code> run_serving_task(boost::asio::ip::tcp::acceptor listener,
                                                        std::shared_ptr<const Router> router, HttpLimits limits);

}  // namespace vesk::server
