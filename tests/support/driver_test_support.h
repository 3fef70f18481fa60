#pragma once
// Shared by the driver tests: running a coroutine to its end, and the
// connect options of the test servers.

#include <openssl/ssl.h>

#include <optional>
#include <type_traits>
#include <utility>

#include "base/async/async.h"
#include "base/runtime/runtime.h"
#include "core/driver/mysql_connect_options.h"
#include "core/driver/pg_connect_options.h"
#include "support/test_servers.h"

namespace vesk::test {

// One runtime for the whole test binary: the driver tests do not depend on
// it being fresh.
inline base::Runtime& driver_runtime() {
  // OpenSSL frees each thread's error state when the thread ends, unless its
  // own exit handler ran first; set up before the runtime, that handler runs
  // after the runtime's threads have ended.
  static const bool ssl_ready = OPENSSL_init_ssl(0, nullptr) == 1;
  static base::Runtime runtime(2);
  (void)ssl_ready;
  return runtime;
}

// co_spawn needs a default-constructible result; connections are not.
template <class T>
base::Async<std::optional<T>> wrap_result(base::Async<T> task) {
  co_return co_await std::move(task);
}

template <class T>
T run(base::Async<T> task) {
  if constexpr (std::is_void_v<T>) {
    driver_runtime().block_on(std::move(task));
  } else {
    return std::move(*driver_runtime().block_on(wrap_result(std::move(task))));
  }
}

inline core::PgConnectOptions pg_options(const ServerSettings& pg) {
  core::PgConnectOptions options;
  options.host = pg.host;
  options.port = pg.port;
  options.user = pg.user;
  options.password = pg.password;
  options.database = pg.database;
  options.ssl_mode = core::PgSslMode::Disable;
  return options;
}

inline core::MySqlConnectOptions mysql_options(const ServerSettings& my) {
  core::MySqlConnectOptions options;
  options.host = my.host;
  options.port = my.port;
  options.user = my.user;
  options.password = my.password;
  options.database = my.database;
  options.ssl_mode = core::MySqlSslMode::Disabled;
  return options;
}

}  // namespace vesk::test
