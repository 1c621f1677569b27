// The Asio side of Executors, for the few files that use Asio.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "shell/executors.hpp"

namespace kavro::shell {

boost::asio::io_context& main_io(Executors& ex);
boost::asio::io_context& net_io(Executors& ex);
boost::asio::thread_pool& workers_pool(Executors& ex);
boost::asio::thread_pool& blocking_pool(Executors& ex);

}  // namespace kavro::shell
