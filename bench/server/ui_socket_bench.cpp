// Round trips of small requests over the UI socket: one socket, and 50
// sockets at once, each sending its next request when the last reply came.
// The anchor is a plain Beast WebSocket echo server on the same runtime and
// loopback, measured in the same run; "ratio" is the echo server's fastest
// iteration over the UI socket's fastest, so that a stray stall of the
// machine on either side does not move it.

#include <benchmark/benchmark.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>
#include <filesystem>
#include <stdlib.h>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/task.h"
#include "base/runtime/runtime.h"
#include "engine/connections/file_keychain.h"
#include "engine/state/engine_state.h"
#include "engine/store/store.h"
#include "server/http/socket_routes.h"
#include "server/session/ui_session.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using vesk::base::Async;
constexpr auto as_result = asio::as_tuple(asio::use_awaitable);

// The anchor: read a message, write it back, nothing else.
Async<void> echo_session(vesk::server::WebSocket socket) {
  beast::flat_buffer buffer;
  for (;;) {
    auto [read_error, read] = co_await socket.async_read(buffer, as_result);
    if (read_error) co_return;
    socket.text(true);
    auto [write_error, written] = co_await socket.async_write(buffer.data(), as_result);
    if (write_error) co_return;
    buffer.consume(buffer.size());
  }
}

Async<void> accept_one(tcp::socket socket, bool echo, vesk::engine::EngineContext engine) {
  vesk::server::WebSocket stream(std::move(socket));
  stream.read_message_max(vesk::server::ui_socket_max_message);
  auto [error] = co_await stream.async_accept(as_result);
  if (error) co_return;
  if (echo) {
    co_await echo_session(std::move(stream));
  } else {
    vesk::server::ServerState state;
    state.shared_map = std::make_shared<vesk::server::DispatcherState>();
    state.engine = std::move(engine);
    auto session = vesk::server::run_ui_session(std::move(stream), std::move(state));
    co_await std::move(session);
  }
}

Async<void> serve(tcp::acceptor acceptor, bool echo, vesk::engine::EngineContext engine) {
  auto& context = static_cast<asio::io_context&>(asio::query(acceptor.get_executor(), asio::execution::context));
  for (;;) {
    tcp::socket socket(asio::make_strand(context));
    auto [error] = co_await acceptor.async_accept(socket, as_result);
    if (error) co_return;
    socket.set_option(tcp::no_delay(true));
    vesk::base::spawn(acceptor.get_executor(), accept_one(std::move(socket), echo, engine));
  }
}

// A listener of each kind on one server runtime. With an engine (a store in
// a folder of its own) the UI sessions follow its events and its methods
// answer, as in the server.
struct Servers {
  vesk::base::Runtime runtime{2};
  std::filesystem::path folder;
  vesk::engine::EngineContext engine;
  std::uint16_t ui_port = 0;
  std::uint16_t echo_port = 0;
  vesk::base::AbortOnDrop<void> ui;
  vesk::base::AbortOnDrop<void> echo;

  explicit Servers(bool with_engine = false) {
    if (with_engine) {
      std::string folder_template = (std::filesystem::temp_directory_path() / "vesk-bench-XXXXXX").string();
      folder = ::mkdtemp(folder_template.data());
      auto store = vesk::engine::Store::open(folder / "vesk.db",
                                             std::make_shared<vesk::engine::FileKeychain>(folder));
      if (!store) throw std::runtime_error("the bench store could not be opened");
      vesk::engine::EngineParts parts;
      parts.executor = runtime.executor();
      parts.store = std::move(*store);
      engine = vesk::engine::make_engine_state(std::move(parts));
    }
    ui_port = listen(ui, false);
    echo_port = listen(echo, true);
  }
  ~Servers() {
    ui.abort();
    echo.abort();
    runtime.shutdown();
    engine.reset();
    std::error_code ignored;
    if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
  }

  std::uint16_t listen(vesk::base::AbortOnDrop<void>& task, bool is_echo) {
    tcp::acceptor acceptor(runtime.executor(), {asio::ip::make_address_v4("127.0.0.1"), 0});
    const auto port = acceptor.local_endpoint().port();
    task = vesk::base::AbortOnDrop<void>(
        vesk::base::spawn(runtime.executor(), serve(std::move(acceptor), is_echo, engine)));
    return port;
  }
};

using ClientSocket = websocket::stream<tcp::socket>;

// Each request waits for its own reply. A UI session with an engine also
// pushes events (its first frame is the tunnel list); taken for a reply, a
// push would leave one request always in flight ahead of its answer.
Async<void> round_trips(ClientSocket& socket, int count, std::string method) {
  beast::flat_buffer buffer;
  for (int i = 1; i <= count; ++i) {
    const std::string request = R"({"id":)" + std::to_string(i) + R"(,"method":")" + method + R"("})";
    const std::string reply_start = R"({"id":)" + std::to_string(i) + ",";
    socket.text(true);
    co_await socket.async_write(asio::buffer(request), asio::use_awaitable);
    for (;;) {
      co_await socket.async_read(buffer, asio::use_awaitable);
      const auto frame = buffer.cdata();
      const bool reply = frame.size() >= reply_start.size() &&
                         std::string_view(static_cast<const char*>(frame.data()), reply_start.size()) == reply_start;
      buffer.consume(buffer.size());
      if (reply) break;
    }
  }
}

// Client sockets on a runtime of their own, each on its own strand.
struct Clients {
  vesk::base::Runtime runtime{2};
  std::vector<std::unique_ptr<ClientSocket>> sockets;

  Clients(std::uint16_t port, int count) {
    for (int i = 0; i < count; ++i) {
      auto& context = static_cast<asio::io_context&>(asio::query(runtime.executor(), asio::execution::context));
      auto socket = std::make_unique<ClientSocket>(asio::make_strand(context));
      socket->next_layer().connect({asio::ip::make_address_v4("127.0.0.1"), port});
      socket->next_layer().set_option(tcp::no_delay(true));
      socket->handshake("127.0.0.1", "/ws");
      sockets.push_back(std::move(socket));
    }
  }

  // Seconds for `per_socket` round trips on every socket at once.
  double run(int per_socket, const std::string& method = "ping") {
    const auto start = std::chrono::steady_clock::now();
    std::vector<vesk::base::JoinHandle<void>> tasks;
    for (auto& socket : sockets) {
      tasks.push_back(vesk::base::spawn(socket->get_executor(), round_trips(*socket, per_socket, method)));
    }
    for (auto& task : tasks) {
      if (!std::move(task).join_blocking()) throw std::runtime_error("a round trip failed");
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
};

// The seconds of a side's iterations: all of them, and the fastest one.
struct Fastest {
  double total = 0;
  double fastest = 0;
  void add(double seconds) {
    total += seconds;
    if (fastest == 0 || seconds < fastest) fastest = seconds;
  }
};

void BM_UiSocketRoundTrips(benchmark::State& state) {
  const int socket_count = static_cast<int>(state.range(0));
  const int per_socket = socket_count == 1 ? 2000 : 100;
  Servers servers;
  Clients ui(servers.ui_port, socket_count);
  Clients echo(servers.echo_port, socket_count);
  Fastest ui_seconds;
  Fastest echo_seconds;
  for (auto _ : state) {
    const double seconds = ui.run(per_socket);
    state.SetIterationTime(seconds);
    ui_seconds.add(seconds);
    echo_seconds.add(echo.run(per_socket));
  }
  const double trips = static_cast<double>(state.iterations()) * per_socket * socket_count;
  state.counters["round_trips_per_s"] = trips / ui_seconds.total;
  state.counters["echo_round_trips_per_s"] = trips / echo_seconds.total;
  state.counters["ratio"] = echo_seconds.fastest / ui_seconds.fastest;
}

BENCHMARK(BM_UiSocketRoundTrips)->Arg(1)->Arg(50)->UseManualTime()->Unit(benchmark::kMillisecond);

// A method that is decoded and dispatched to its handler, answered without
// awaiting anything ("listJobs", the engine's job list), on one socket,
// against the echo server.
void BM_UiSocketDispatchedRoundTrips(benchmark::State& state) {
  constexpr int per_socket = 2000;
  Servers servers(true);
  Clients ui(servers.ui_port, 1);
  Clients echo(servers.echo_port, 1);
  Fastest ui_seconds;
  Fastest echo_seconds;
  for (auto _ : state) {
    const double seconds = ui.run(per_socket, "listJobs");
    state.SetIterationTime(seconds);
    ui_seconds.add(seconds);
    echo_seconds.add(echo.run(per_socket));
  }
  const double trips = static_cast<double>(state.iterations()) * per_socket;
  state.counters["requests_per_s"] = trips / ui_seconds.total;
  state.counters["echo_round_trips_per_s"] = trips / echo_seconds.total;
  state.counters["ratio"] = echo_seconds.fastest / ui_seconds.fastest;
}

BENCHMARK(BM_UiSocketDispatchedRoundTrips)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
