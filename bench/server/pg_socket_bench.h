#pragma once
// A UI socket session served in process over the engine of the PostgreSQL
// benchmarks (the saved connection "bench"), as the server serves "/ws",
// with a blocking client on one socket: a request's reply as text, and the
// pushes that come meanwhile kept for the benchmark to wait on.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/async/task.h"
#include "server/http/server_state.h"
#include "server/http/socket_routes.h"
#include "server/http/web_socket.h"
#include "server/dispatch/dispatcher_state.h"
#include "server/session/ui_session.h"
#include "../engine/pg_engine_bench.h"

namespace vesk::bench {

// The number of rows in a reply's "rows" array, found by a scan that keeps
// only the nesting depth and whether it is inside a string; none when the
// reply has no such array.
inline std::optional<std::size_t> count_rows(std::string_view reply) {
  constexpr std::string_view key = R"("rows":[)";
  const std::size_t at = reply.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t depth = 1;
  std::size_t count = 0;
  bool in_string = false;
  bool any = false;
  for (std::size_t i = at + key.size(); i < reply.size(); ++i) {
    const char c = reply[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (depth == 1 && !any) any = true;
      ++depth;
    } else if (c == ']' || c == '}') {
      if (--depth == 0) return any ? count + 1 : 0;
    } else if (c == ',' && depth == 1) {
      ++count;
    }
  }
  return std::nullopt;
}

class PgSocketBench {
 public:
  // None without VESK_TEST_PG or when the engine cannot connect.
  static std::unique_ptr<PgSocketBench> open() {
    auto pg = open_pg_engine_bench();
    if (!pg) return nullptr;
    return std::unique_ptr<PgSocketBench>(new PgSocketBench(std::move(pg)));
  }
  // The same over an engine already connected (any engine kind).
  static std::unique_ptr<PgSocketBench> over(std::unique_ptr<PgEngineBench> engine) {
    return std::unique_ptr<PgSocketBench>(new PgSocketBench(std::move(engine)));
  }
  PgSocketBench(const PgSocketBench&) = delete;
  PgSocketBench& operator=(const PgSocketBench&) = delete;
  ~PgSocketBench() {
    boost::system::error_code ignored;
    socket_.close(boost::beast::websocket::close_code::normal, ignored);
    server_.abort();
  }

  PgEngineBench& pg() { return *pg_; }
  // The connection's handle as the front end sends it under "conn".
  std::string conn() const { return std::to_string(pg_->handle); }

  // Sends one request and reads until its reply comes: the reply's text.
  std::string ask(std::string_view method, std::string_view params) {
    const std::string id = std::to_string(++next_id_);
    std::string request = R"({"id":)" + id + R"(,"method":")" + std::string(method) + '"';
    if (!params.empty()) request += R"(,"params":)" + std::string(params);
    request += '}';
    socket_.text(true);
    socket_.write(boost::asio::buffer(request));
    const std::string head = R"({"id":)" + id + ',';
    for (;;) {
      std::string frame = read();
      if (frame.starts_with(head)) return frame;
      if (!frame.starts_with(R"({"id":)")) pushes_.push_back(std::move(frame));
    }
  }

  // Reads on until a push (kept or new) holds `text` (and `also`, when
  // given); then forgets that push and those before it.
  void wait_push(std::string_view text, std::string_view also = {}) {
    for (std::size_t seen = 0;;) {
      for (; seen < pushes_.size(); ++seen) {
        if (pushes_[seen].find(text) != std::string::npos && pushes_[seen].find(also) != std::string::npos) {
          pushes_.erase(pushes_.begin(), pushes_.begin() + static_cast<std::ptrdiff_t>(seen) + 1);
          return;
        }
      }
      std::string frame = read();
      if (!frame.starts_with(R"({"id":)")) pushes_.push_back(std::move(frame));
    }
  }

  // Reads on until, for each job of `jobs`, a push (kept or new) holds
  // `event` and that job's id; then forgets every push kept.
  void wait_jobs(std::string_view event, std::vector<std::string> jobs) {
    const auto holds = [&](const std::string& push, const std::string& job) {
      return push.find(event) != std::string::npos && (push.find(R"("jobId":)" + job + ",") != std::string::npos ||
                                                       push.find(R"("jobId":)" + job + "}") != std::string::npos);
    };
    for (std::size_t seen = 0; !jobs.empty();) {
      for (; seen < pushes_.size(); ++seen) {
        std::erase_if(jobs, [&](const std::string& job) { return holds(pushes_[seen], job); });
      }
      if (jobs.empty()) break;
      std::string frame = read();
      if (!frame.starts_with(R"({"id":)")) pushes_.push_back(std::move(frame));
    }
    pushes_.clear();
  }

 private:
  explicit PgSocketBench(std::unique_ptr<PgEngineBench> pg) : pg_(std::move(pg)), socket_(io_) {
    namespace asio = boost::asio;
    asio::ip::tcp::acceptor acceptor(pg_->runtime.executor(), {asio::ip::make_address_v4("127.0.0.1"), 0});
    const auto port = acceptor.local_endpoint().port();
    server::ServerState state;
    state.engine = pg_->engine;
    state.shared_map = std::make_shared<server::DispatcherState>();
    server_ = base::AbortOnDrop<void>(base::spawn(pg_->runtime.executor(), serve(std::move(acceptor), std::move(state))));
    socket_.next_layer().connect({asio::ip::make_address_v4("127.0.0.1"), port});
    socket_.next_layer().set_option(asio::ip::tcp::no_delay(true));
    socket_.read_message_max(server::ui_socket_max_message * 64);
    socket_.handshake("127.0.0.1", "/ws");
  }

  // One session, as the server runs one for each "/ws" socket.
  static base::Async<void> serve(boost::asio::ip::tcp::acceptor acceptor, server::ServerState state) {
    namespace asio = boost::asio;
    auto& context = static_cast<asio::io_context&>(asio::query(acceptor.get_executor(), asio::execution::context));
    asio::ip::tcp::socket socket(asio::make_strand(context));
    auto [accept_error] = co_await acceptor.async_accept(socket, asio::as_tuple(asio::use_awaitable));
    if (accept_error) co_return;
    socket.set_option(asio::ip::tcp::no_delay(true));
    server::WebSocket stream{server::UpgradedSocket(std::move(socket))};
    stream.read_message_max(server::ui_socket_max_message);
    auto [error] = co_await stream.async_accept(asio::as_tuple(asio::use_awaitable));
    if (error) co_return;
    co_await server::run_ui_session(std::move(stream), std::move(state));
  }

  std::string read() {
    buffer_.clear();
    socket_.read(buffer_);
    return boost::beast::buffers_to_string(buffer_.data());
  }

  std::unique_ptr<PgEngineBench> pg_;
  base::AbortOnDrop<void> server_;
  boost::asio::io_context io_;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> socket_;
  boost::beast::flat_buffer buffer_;
  std::uint64_t next_id_ = 0;
  std::vector<std::string> pushes_;
};

}  // namespace vesk::bench
