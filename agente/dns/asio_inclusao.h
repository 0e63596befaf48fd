// Asio, as the DNS module uses it: the library, its coroutines' error tuples and operators.
#pragma once

// At -O2 and above GCC reports a possible null dereference in Asio's scheduler: the calling
// thread's record, which is never null there since only threads inside run() get that far.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#pragma GCC diagnostic pop
