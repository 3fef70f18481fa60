#pragma once

#include <boost/asio/generic/stream_protocol.hpp>

#include "base/async/async.h"
#include "core/ssh/tunnel/ssh_connection.h"

namespace vesk::core {

// Copies bytes both ways between a local stream socket and an SSH channel,
// each way with an 8 KiB buffer of its own. A side that ends its data has
// that end passed on (a shutdown of the socket's sending half, an
// end-of-data message on the channel) while the other way goes on; the copy
// ends when both ways have ended, or at the first failure of either side.
// Failures are not reported: the peers see their connection close.
base::Async<void> copy_both_ways(boost::asio::generic::stream_protocol::socket local, SshChannel channel);

}  // namespace vesk::core
