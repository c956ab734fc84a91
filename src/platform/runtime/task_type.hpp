#pragma once
// The type of a task, for headers that declare coroutines without running them.
#include <boost/asio/awaitable.hpp>

namespace kavro::platform::runtime {

template <class T>
using Task = boost::asio::awaitable<T>;

}  // namespace kavro::platform::runtime
