// The UI socket session against a real WebSocket client: request tasks run
// side by side, a failed task is still answered, replies keep to the frame
// limit, and the session's end cancels every task it started.

#include "server/session/ui_session.h"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>

#include "base/async/task.h"
#include "base/async/watch.h"
#include "base/json/read.h"
#include "base/runtime/runtime.h"
#include "server/http/socket_routes.h"
#include "support/ws_client.h"

namespace vesk::server {
namespace {

namespace asio = boost::asio;
namespace json = base::json;
using asio::ip::tcp;
using namespace std::chrono_literals;

// Counts the "hang" requests that started and those that were cancelled.
struct HangProbe {
  std::mutex mutex;
  std::condition_variable changed;
  int started = 0;
  int cancelled = 0;

  void bump(int& counter) {
    std::lock_guard lock(mutex);
    ++counter;
    changed.notify_all();
  }
  bool wait_until(int& counter, int value) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return counter >= value; });
  }
};

struct CancelNotice {
  HangProbe* probe;
  ~CancelNotice() { probe->bump(probe->cancelled); }
};

// What "after" left for once its reply was sent: the work waits until the
// client has read that reply, then notes that it ran.
struct AfterProbe {
  std::mutex mutex;
  std::condition_variable changed;
  bool reply_read = false;
  bool ran = false;

  void run() {
    std::unique_lock lock(mutex);
    if (changed.wait_for(lock, 10s, [&] { return reply_read; })) ran = true;
  }
  void note_reply_read() {
    std::lock_guard lock(mutex);
    reply_read = true;
    changed.notify_all();
  }
  bool has_run() {
    std::lock_guard lock(mutex);
    return ran;
  }
};

// Methods: "echo" answers its params; "slow" waits for the gate; "hang"
// never ends; "boom" breaks; "closedTable" fails as the table layer does;
// "sized" answers a text of params bytes; "after" answers a written text
// with work for once it is sent, and "ran" whether that work has run.
class TestDispatcher final : public UiDispatcher {
 public:
  TestDispatcher() : TestDispatcher(base::watch_channel(false)) {}

  void open_gate() const { gate_.send(true); }
  HangProbe& probe() const { return probe_; }
  AfterProbe& after() const { return after_; }

  base::Async<DispatchOutcome> dispatch(std::string method, json::Value params, const ServerState&,
                                        std::shared_ptr<UiSessionShared>) const override {
    if (method == "echo") co_return params;
    if (method == "slow") {
      auto gate = *gate_rx_;
      co_await gate.wait_for([](bool open) { return open; });
      co_return json::Value("done");
    }
    if (method == "hang") {
      probe_.bump(probe_.started);
      CancelNotice notice{&probe_};
      auto never = *gate_rx_;
      co_await never.wait_for([](bool) { return false; });
      co_return json::Value();
    }
    if (method == "boom") throw std::logic_error("broken invariant");
    if (method == "closedTable") {
      ErrorDto error = ErrorDto::refused("This table is not open on the connection");
      error.hint = "Open it again";
      co_return std::unexpected(std::move(error));
    }
    if (method == "sized") co_return json::Value(std::string(*json::read_u64(params), 'x'));
    if (method == "after") {
      std::move_only_function<void()> work = [probe = &after_] { probe->run(); };
      co_return ReplyResult::written(R"("written")", std::move(work));
    }
    if (method == "ran") co_return json::Value(after_.has_run());
    co_return std::unexpected(ErrorDto::bad_request("Unknown method " + method));
  }

 private:
  explicit TestDispatcher(std::pair<base::WatchSender<bool>, base::WatchReceiver<bool>> gate)
      : gate_(std::move(gate.first)), gate_rx_(std::move(gate.second)) {}

  base::WatchSender<bool> gate_;
  std::optional<base::WatchReceiver<bool>> gate_rx_;
  mutable HangProbe probe_;
  mutable AfterProbe after_;
};

// Accepts sockets as the "/ws" route does and runs a session on each.
class SessionServer {
 public:
  SessionServer() : runtime_(2) {
    // The listener lives in the serving task, so it goes before its runtime.
    tcp::acceptor acceptor(runtime_.executor(), {asio::ip::make_address_v4("127.0.0.1"), 0});
    port_ = acceptor.local_endpoint().port();
    serving_ = base::AbortOnDrop<void>(base::spawn(runtime_.executor(), serve(std::move(acceptor), dispatcher_)));
  }
  ~SessionServer() {
    serving_.abort();
    runtime_.shutdown();
  }

  std::uint16_t port() const { return port_; }
  const TestDispatcher& dispatcher() const { return *dispatcher_; }

 private:
  static base::Async<void> session(tcp::socket socket, std::shared_ptr<const TestDispatcher> dispatcher) {
    WebSocket stream(std::move(socket));
    stream.read_message_max(ui_socket_max_message);
    auto [error] = co_await stream.async_accept(asio::as_tuple(asio::use_awaitable));
    if (error) co_return;
    ServerState state;
    state.shared_map = std::make_shared<DispatcherState>();
    auto running = run_ui_session(std::move(stream), std::move(state), std::move(dispatcher));
    co_await std::move(running);
  }

  static base::Async<void> serve(tcp::acceptor acceptor, std::shared_ptr<const TestDispatcher> dispatcher) {
    auto& context = static_cast<asio::io_context&>(asio::query(acceptor.get_executor(), asio::execution::context));
    for (;;) {
      tcp::socket socket(asio::make_strand(context));
      auto [error] = co_await acceptor.async_accept(socket, asio::as_tuple(asio::use_awaitable));
      if (error) co_return;
      base::spawn(acceptor.get_executor(), session(std::move(socket), dispatcher));
    }
  }

  base::Runtime runtime_;
  std::shared_ptr<const TestDispatcher> dispatcher_ = std::make_shared<TestDispatcher>();
  std::uint16_t port_ = 0;
  base::AbortOnDrop<void> serving_;
};

std::string failure(std::uint64_t id, const std::string& kind, const std::string& message,
                    const std::string& hint = "null") {
  return R"({"id":)" + std::to_string(id) + R"(,"ok":false,"error":{"kind":")" + kind + R"(","message":")" +
         message + R"(","hint":)" + hint + R"(,"detail":null}})";
}

class UiSessionTest : public ::testing::Test {
 protected:
  SessionServer server;
  test::WsClient client{server.port(), "/ws"};
};

TEST_F(UiSessionTest, SlowRequestDoesNotHoldUpAFastOne) {
  client.send_text(R"({"id":1,"method":"slow"})");
  client.send_text(R"({"id":2,"method":"echo","params":{"a":[1,2.50]}})");
  EXPECT_EQ(client.read_text(), R"({"id":2,"ok":true,"result":{"a":[1,2.50]}})");
  server.dispatcher().open_gate();
  EXPECT_EQ(client.read_text(), R"({"id":1,"ok":true,"result":"done"})");
}

TEST_F(UiSessionTest, EveryRequestIsAnsweredOnce) {
  struct Case {
    std::string frame;
    std::string reply;
  };
  const Case cases[] = {
      {R"({"id":7,"method":"boom"})", failure(7, "badRequest", "The request failed unexpectedly")},
      // The session reads ids from objects only; the task reads this one.
      {R"([9,"boom"])", failure(0, "badRequest", "The request failed unexpectedly")},
      {R"({"id":3,"method":"closedTable"})",
       failure(3, "notFound", "This table is not open on the connection", R"("Open it again")")},
      {R"({"id":"7","method":"echo"})",
       failure(0, "badRequest", R"(Not a request: field `id`: invalid type: string \"7\", expected u64)")},
      {R"({"id":4,"method":"nope"})", failure(4, "badRequest", "Unknown method nope")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame);
    client.send_text(c.frame);
    EXPECT_EQ(client.read_text(), c.reply);
  }
}

TEST_F(UiSessionTest, RepliesKeepToTheFrameLimit) {
  const std::string envelope = R"({"id":5,"ok":true,"result":""})";
  struct Case {
    std::size_t frame_size;
    std::string too_large;  // empty: sent as is
  };
  const Case cases[] = {
      {16'777'216, ""},
      {16'777'217, failure(5, "tooLarge", "The reply is 17 MiB, over the 16 MiB limit", R"("Ask for less at once")")},
      {20'000'000, failure(5, "tooLarge", "The reply is 20 MiB, over the 16 MiB limit", R"("Ask for less at once")")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame_size);
    client.send_text(R"({"id":5,"method":"sized","params":)" + std::to_string(c.frame_size - envelope.size()) + "}");
    const auto reply = client.read_text();
    ASSERT_TRUE(reply);
    if (c.too_large.empty()) {
      EXPECT_EQ(reply->size(), c.frame_size);
      EXPECT_TRUE(reply->starts_with(R"({"id":5,"ok":true,"result":"xxx)"));
    } else {
      EXPECT_EQ(*reply, c.too_large);
    }
  }
}

TEST(UiSessionEnd, CancelsRunningRequests) {
  struct Ending {
    const char* name;
    void (*end)(test::WsClient&);
  };
  const Ending endings[] = {
      {"close", [](test::WsClient& client) { client.close(); }},
      // Over the route's 1 MiB message limit: the read fails.
      {"oversized message", [](test::WsClient& client) { client.send_text(std::string(1024 * 1024 + 1, ' ')); }},
  };
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.name);
    SessionServer server;
    test::WsClient client(server.port(), "/ws");
    client.send_text(R"({"id":1,"method":"hang"})");
    client.send_text(R"({"id":2,"method":"hang"})");
    HangProbe& probe = server.dispatcher().probe();
    ASSERT_TRUE(probe.wait_until(probe.started, 2));
    ending.end(client);
    // Reading lets the client answer the server's Close; no reply comes first.
    EXPECT_EQ(client.read_text(), std::nullopt);
    EXPECT_TRUE(probe.wait_until(probe.cancelled, 2));
  }
}

// A page's rows are kept for editing by such work: the reply goes first,
// and a request after it finds the work done.
TEST_F(UiSessionTest, WorkLeftByAReplyRunsOnceItIsSentAndBeforeTheNextRequest) {
  client.send_text(R"({"id":1,"method":"after"})");
  EXPECT_EQ(client.read_text(), R"({"id":1,"ok":true,"result":"written"})");
  server.dispatcher().after().note_reply_read();
  client.send_text(R"({"id":2,"method":"ran"})");
  EXPECT_EQ(client.read_text(), R"({"id":2,"ok":true,"result":true})");
}

TEST_F(UiSessionTest, BinaryAndPingFramesLeaveTheSessionServing) {
  client.send_binary(R"({"id":1,"method":"echo"})");
  EXPECT_EQ(client.read_text(), failure(0, "badRequest", "Binary frames are not supported; send JSON text"));
  client.ping();
  client.send_text(R"({"id":2,"method":"echo","params":true})");
  EXPECT_EQ(client.read_text(), R"({"id":2,"ok":true,"result":true})");
}

}  // namespace
}  // namespace vesk::server
