// The agent socket session against a scripted socket and a spy tool host:
// calls side by side, pings between them, the end of the connection, and a
// client that stops reading.

#include "server/mcp/agent_socket_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/this_coro.hpp>

#include "base/async/cancel_handle.h"
#include "base/async/mpsc_channel.h"
#include "base/async/task.h"
#include "base/async/timeout.h"
#include "base/async/watch.h"
#include "base/runtime/runtime.h"

namespace vesk::server {
namespace {

using namespace std::chrono_literals;

// How long a wait for what must come goes on before the test gives up: long
// enough for a loaded machine, and it only runs out when something is lost.
constexpr auto kPatience = 60s;

// Plays the client's end of the connection. Messages for the session wait in `incoming_`, or go
// straight to the reader parked in `pending_`; frames from the session leave through a channel
// that the test reads. Under `mutex_` one rule holds: a parked reader and queued messages do not
// exist together, so messages arrive in the order of delivery.
class FakeSocket final : public AgentSocket {
 public:
  FakeSocket() {
    auto [tx, rx] = base::unbounded_channel<std::string>();
    sent_tx_ = std::move(tx);
    sent_rx_ = std::move(rx);
  }

  void deliver(AgentMessage message) {
    std::function<void(AgentMessage)> reader;
    {
      std::lock_guard lock(mutex_);
      if (!pending_) {
        incoming_.push_back(std::move(message));
        return;
      }
      // Taking the reader out also clears the slot, so one read gets one message.
      reader = std::exchange(pending_, nullptr);
    }
    // Called after the lock is released, because the reader may ask for the next message at once.
    // That call takes the same mutex, which is not recursive, and would deadlock.
    reader(std::move(message));
  }
  void deliver_text(std::string text) { deliver({AgentMessage::Kind::Text, std::move(text)}); }

  // The next frame the session sent, or none within the patience.
  base::Async<std::optional<std::string>> next_sent() {
    // Running out of patience and a closed channel both end up as no frame, so the callers need a
    // single check.
    auto received = co_await base::with_timeout(kPatience, sent_rx_.recv());
    co_return received ? std::move(*received) : std::nullopt;
  }

  // Sends wait until the gate's cancel fires.
  std::optional<base::CancelHandle> gate;

  void read_next(std::function<void(AgentMessage)> done) override {
    std::optional<AgentMessage> ready;
    {
      std::lock_guard lock(mutex_);
      if (incoming_.empty()) {
        // There is one slot, so a second read before the first is answered would replace its
        // callback. The session must keep one read open at a time.
        pending_ = std::move(done);
        return;
      }
      ready = std::move(incoming_.front());
      incoming_.pop_front();
    }
    // As in `deliver`, the callback runs without the lock, since it may read again from inside.
    done(std::move(*ready));
  }

  base::Async<bool> send_text(std::string text) override {
    // The frame is recorded after the gate opens, so a held send is invisible to `next_sent`.
    // Tests set the gate before the session starts, as this read takes no lock.
    if (gate) co_await gate->cancelled();
    sent_tx_.send(std::move(text));
    co_return true;
  }

  // Closing looks to the session like the same empty message the tests deliver to end the
  // connection.
  void shut() override { deliver(AgentMessage{}); }

 private:
  std::mutex mutex_;
  std::deque<AgentMessage> incoming_;
  std::function<void(AgentMessage)> pending_;
  base::UnboundedSender<std::string> sent_tx_;
  base::UnboundedReceiver<std::string> sent_rx_;
};

// Runs "get_saved_query" calls whose id says how: "fast" answers at once,
// "slow" waits for `release`, "write" waits for `release`, reports a
// started write, then answers.
class SpyHost final : public AgentToolHost {
 public:
  SpyHost() {
    auto [tx, rx] = base::watch_channel<int>(0);
    entered_tx_.emplace(std::move(tx));
    entered_.emplace(std::move(rx));
    auto [ntx, nrx] = base::watch_channel<int>(0);
    notified_tx_.emplace(std::move(ntx));
    notified_.emplace(std::move(nrx));
  }

  // Shared by all calls on this host: one cancel lets every waiting call go on, and calls that
  // begin later do not wait.
  base::CancelHandle release;
  // These count the calls entered and the notices tried, so that a test can wait for a state
  // instead of sleeping.
  std::optional<base::WatchReceiver<int>> entered_;
  std::optional<base::WatchReceiver<int>> notified_;

  base::Async<AgentCallResult> run(AgentSessionDto, engine::AgentTool tool,
                                   std::function<void()> started) override {
    // Tells a finished call from a cancelled one. If the coroutine is destroyed while it waits,
    // its locals are still destructed, and `finished` is still false then.
    struct Unwound {
      SpyHost* host;
      bool finished = false;
      ~Unwound() {
        if (finished) return;
        std::lock_guard lock(host->mutex_);
        ++host->aborted_;
      }
    } unwound{this};
    // Counts the calls alive right now. The destructor runs on both normal and cancelled ends, so
    // the count cannot leak. The lock is held for the update alone and not across a `co_await`.
    struct Running {
      SpyHost* host;
      explicit Running(SpyHost* h) : host(h) {
        std::lock_guard lock(host->mutex_);
        host->peak_running_ = std::max(host->peak_running_, ++host->running_);
      }
      ~Running() {
        std::lock_guard lock(host->mutex_);
        --host->running_;
      }
    } running{this};
    // Returning true marks the value as changed, which wakes the waiting test. The call is already
    // in `running_` by now, so whoever sees the count may rely on it.
    entered_tx_->send_if_modified([](int& n) { return ++n, true; });
    const std::string how = std::get<engine::agent_tool::GetSavedQuery>(tool).id;
    if (how != "fast") co_await release.cancelled();
    if (how == "write") {
      started();
      // Counted after `started` returns, so the test knows the notice was tried, though not that
      // it was sent.
      notified_tx_->send_if_modified([](int& n) { return ++n, true; });
    }
    // Must come after the last wait; set any earlier, a cancelled call would pass for a finished
    // one.
    unwound.finished = true;
    co_return AgentCallResult{"done " + how, false};
  }

  base::Async<void> end_session(std::string session_id) override {
    std::lock_guard lock(mutex_);
    // Duplicates are kept, so a session ended twice shows up in the comparison.
    ended_.push_back(std::move(session_id));
    co_return;
  }

  int aborted() {
    std::lock_guard lock(mutex_);
    return aborted_;
  }
  // The most calls that ran at once.
  std::size_t peak_running() {
    std::lock_guard lock(mutex_);
    return peak_running_;
  }
  std::vector<std::string> ended() {
    std::lock_guard lock(mutex_);
    return ended_;
  }

 private:
  std::optional<base::WatchSender<int>> entered_tx_;
  std::optional<base::WatchSender<int>> notified_tx_;
  std::mutex mutex_;
  int aborted_ = 0;
  std::size_t running_ = 0;
  std::size_t peak_running_ = 0;
  std::vector<std::string> ended_;
};

// The strings are pasted in without escaping, so they must hold no quotes or backslashes.
std::string call(std::uint64_t id, const std::string& how, const std::string& session = "s1") {
  return R"({"id":)" + std::to_string(id) + R"(,"method":"agentCall","params":{"session":{"id":")" + session +
         R"(","client":"Claude Code"},"tool":{"tool":"get_saved_query","id":")" + how + R"("}}})";
}

// A call whose message is padded to about `bytes`.
std::string padded_call(std::uint64_t id, const std::string& how, std::size_t bytes) {
  std::string text = call(id, how);
  // Inserted before the last brace, the padding becomes an extra key of the outer object. It makes
  // the message longer and leaves the call itself unchanged.
  text.insert(text.size() - 1, R"(,"padding":")" + std::string(bytes, 'p') + '"');
  return text;
}

std::string reply(std::uint64_t id, const std::string& how) {
  return R"({"id":)" + std::to_string(id) + R"(,"ok":true,"result":{"text":"done )" + how + R"(","isError":false}})";
}

class AgentSocketSessionTest : public ::testing::Test {
 protected:
  // Runs `body` beside a session on `socket_`; the session must end once
  // the body has ended the connection.
  template <class Body>
  void with_session(Body body) {
    // The lambda captures nothing and takes what it needs as parameters, which live in the
    // coroutine's frame. `body` is held there too, so its captures stay valid while it is
    // suspended.
    runtime_.block_on([](FakeSocket& socket, std::shared_ptr<SpyHost> host, Body body) -> base::Async<void> {
      auto executor = co_await boost::asio::this_coro::executor;
      auto session = base::spawn(executor, agent_socket_session(socket, host));
      co_await body();
      // A session that hangs becomes a failed expectation here instead of a test run that does not
      // end.
      auto joined = co_await base::with_timeout(kPatience, std::move(session).join());
      EXPECT_TRUE(joined.has_value()) << "the session did not end";
    }(socket_, host_, std::move(body)));
  }

  base::Async<void> wait_entered(int count) {
    // Waits for at least `count`, since several calls may enter between two looks at the value. A
    // timeout is not reported here; the expectations after it fail instead.
    co_await base::with_timeout(kPatience, host_->entered_->wait_for([count](const int& n) { return n >= count; }));
  }

  base::Runtime runtime_;
  FakeSocket socket_;
  std::shared_ptr<SpyHost> host_ = std::make_shared<SpyHost>();
};

// The second call is answered first because the first one waits for `release`. The connection ends
// after the last reply has been seen, so no call is left to cancel.
TEST_F(AgentSocketSessionTest, AFastCallAndAPingAreAnsweredWhileASlowCallRuns) {
  with_session([this]() -> base::Async<void> {
    socket_.deliver_text(call(1, "slow"));
    socket_.deliver_text(call(2, "fast"));
    EXPECT_EQ(co_await socket_.next_sent(), reply(2, "fast"));
    socket_.deliver_text(R"({"id":3,"method":"ping"})");
    EXPECT_EQ(co_await socket_.next_sent(), R"({"id":3,"ok":true,"result":{}})");
    host_->release.cancel();
    EXPECT_EQ(co_await socket_.next_sent(), reply(1, "slow"));
    socket_.deliver(AgentMessage{});
  });
  EXPECT_EQ(host_->aborted(), 0);
  // Two calls named the same session, and it is ended once.
  EXPECT_EQ(host_->ended(), std::vector<std::string>{"s1"});
}

TEST_F(AgentSocketSessionTest, TheEndOfTheConnectionCancelsItsCallsAndEndsEachSessionOnce) {
  with_session([this]() -> base::Async<void> {
    socket_.deliver_text(call(1, "slow", "s2"));
    socket_.deliver_text(call(2, "slow", "s1"));
    socket_.deliver_text(call(3, "slow", "s2"));
    // Without this wait the connection could end before a call had entered the host, and the
    // cancelled count would fall short of 3.
    co_await wait_entered(3);
    socket_.deliver(AgentMessage{});
  });
  EXPECT_EQ(host_->aborted(), 3);
  // `s2` was used first and twice, yet each session appears once and in sorted order.
  EXPECT_EQ(host_->ended(), (std::vector<std::string>{"s1", "s2"}));
}

TEST_F(AgentSocketSessionTest, AClientThatStopsReadingHoldsRepliesButDropsStartedNotices) {
  static constexpr int calls = 70;
  static constexpr int running = static_cast<int>(agent_calls_in_flight);
  // Set before the session runs, so that even its first frame is held back.
  socket_.gate.emplace();
  with_session([this]() -> base::Async<void> {
    for (int id = 1; id <= calls; ++id) socket_.deliver_text(call(id, "write"));
    // Waits for the bound and not for all 70: the calls beyond it cannot enter until earlier ones
    // are done.
    co_await wait_entered(running);
    host_->release.cancel();
    // Every running call has tried its notice; the socket has taken nothing
    // yet, so no further call was read.
    co_await base::with_timeout(kPatience, host_->notified_->wait_for([](const int& n) { return n >= running; }));
    socket_.gate->cancel();
    int replies = 0;
    int notices = 0;
    // Replies alone end the loop. Notices may come between them, and their number depends on
    // timing, so they are merely counted.
    while (replies < calls) {
      const std::optional<std::string> frame = co_await socket_.next_sent();
      if (!frame) break;
      if (frame->starts_with(R"({"started":)")) {
        ++notices;
      } else {
        // Just the end of the frame is compared, since replies may come in any order of ids.
        EXPECT_TRUE(frame->ends_with(R"(,"ok":true,"result":{"text":"done write","isError":false}})")) << *frame;
        ++replies;
      }
    }
    EXPECT_EQ(replies, calls) << "no reply is lost to a full queue";
    EXPECT_GE(notices, 1);
    EXPECT_LE(notices, calls);
    socket_.deliver(AgentMessage{});
  });
  EXPECT_EQ(host_->aborted(), 0);
  EXPECT_EQ(host_->peak_running(), agent_calls_in_flight);
}

// A client sending calls faster than they end is read no further while the
// running calls hold the bound's count or bytes; each call is still taken,
// in turn, once others end.
TEST_F(AgentSocketSessionTest, TheCallsRunningAtOnceAreBoundedByCountAndBytes) {
  struct Case {
    std::size_t calls;
    std::size_t padding;
    std::size_t at_most;
  };
  // Each padded call takes a little over three tenths of the byte bound. Three hold about 90
  // percent, which still leaves the door open, so a fourth is read and brings the sum to about 120
  // percent. Then reading stops, hence 4 and not 3.
  const std::size_t tenth = agent_call_bytes_in_flight / 10;
  for (const Case c : {Case{agent_calls_in_flight + 8, 0, agent_calls_in_flight}, Case{8, 3 * tenth, 4}}) {
    auto host = std::make_shared<SpyHost>();
    FakeSocket socket;
    runtime_.block_on([](FakeSocket& socket, std::shared_ptr<SpyHost> host, Case c) -> base::Async<void> {
      auto executor = co_await boost::asio::this_coro::executor;
      auto session = base::spawn(executor, agent_socket_session(socket, host));
      // Everything is delivered up front; what the session does not read yet stays in the fake
      // socket's queue.
      for (std::size_t id = 1; id <= c.calls; ++id) socket.deliver_text(padded_call(id, "slow", c.padding));
      co_await base::with_timeout(kPatience,
                                  host->entered_->wait_for([&](const int& n) { return n >= int(c.at_most); }));
      host->release.cancel();
      std::size_t replies = 0;
      while (replies < c.calls) {
        const std::optional<std::string> frame = co_await socket.next_sent();
        if (!frame) break;
        EXPECT_TRUE(frame->ends_with(R"(,"ok":true,"result":{"text":"done slow","isError":false}})")) << *frame;
        ++replies;
      }
      EXPECT_EQ(replies, c.calls);
      socket.deliver(AgentMessage{});
      auto joined = co_await base::with_timeout(kPatience, std::move(session).join());
      EXPECT_TRUE(joined.has_value());
    }(socket, host, c));
    // An exact match shows both sides: the bound was reached, and it was not passed at any time in
    // the run.
    EXPECT_EQ(host->peak_running(), c.at_most) << c.calls;
    EXPECT_EQ(host->aborted(), 0);
  }
}

}  // namespace
}  // namespace vesk::server
