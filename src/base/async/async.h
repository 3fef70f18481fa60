#pragma once
// The one spelling of "an operation that is awaited" in this code base.
// Kept apart from the runtime kit so interface headers stay light.

#include <boost/asio/awaitable.hpp>

namespace vesk::base {

template <class T>
using Async = boost::asio::awaitable<T>;

}  // namespace vesk::base
