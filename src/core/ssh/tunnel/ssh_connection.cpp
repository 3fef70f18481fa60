#include "core/ssh/tunnel/ssh_connection.h"

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
// ssh_send_keepalive is declared with the server API but is the client's too.
#include <libssh/server.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "base/async/race.h"
#include "base/async/sleep.h"
#include "base/async/watch.h"

namespace vesk::core {

namespace {

// A change counter that tasks wait on; raising it never runs a waiter
// inline, so it may be raised with the session's mutex held.
class Signal {
 public:
  Signal() : sender_(base::watch_channel<std::uint64_t>(0).first) {}
  void raise() const {
    sender_.send_if_modified([](std::uint64_t& value) {
      ++value;
      return true;
    });
  }
  base::WatchReceiver<std::uint64_t> subscribe() const { return sender_.subscribe(); }

 private:
  base::WatchSender<std::uint64_t> sender_;
};

constexpr const char* ended_text = "The SSH connection has ended";

// Rounds of input handled before the pump lets other tasks in.
constexpr int pump_rounds = 64;

}  // namespace

using Clock = std::chrono::steady_clock;

// When the server was last heard from, as a count of the steady clock.
using HeardAt = std::atomic<Clock::rep>;

struct SshChannelRecord {
  ssh_channel channel = nullptr;
  // Raised when the peer sends data, ends its data, closes the channel or
  // widens its window, and when the session ends. Whichever task's call
  // takes the packet in raises it, so a waiter never misses its own news.
  // The library also raises it each time the socket takes writes again.
  Signal changed;
  ssh_channel_callbacks_struct callbacks{};
};

struct SshConnectionState {
  explicit SshConnectionState(SshClientSession client) : session(std::move(client)) {}
  SshConnectionState(const SshConnectionState&) = delete;
  SshConnectionState& operator=(const SshConnectionState&) = delete;
  // The session itself disconnects in its own destructor, after this, when
  // the counters are gone.
  ~SshConnectionState() {
    ssh_set_counters(native(), nullptr, nullptr);
    if (event != nullptr) {
      ssh_event_remove_session(event, session.native());
      ssh_event_free(event);
    }
  }

  ssh_session native() const { return session.native(); }

  // The rest need `mutex` held.
  bool output_pending() const { return (ssh_get_poll_flags(native()) & SSH_WRITE_PENDING) != 0; }
  bool session_ended() const {
    return ssh_is_connected(native()) == 0 || (ssh_get_status(native()) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0;
  }
  void mark_closed_locked() {
    closed = true;
    for (auto* record : channels) record->changed.raise();
  }

  // Every call into the SSH library on this session and its channels.
  std::mutex mutex;
  SshClientSession session;
  ssh_event event = nullptr;
  std::atomic<bool> closed{false};
  // What the library read from the socket and wrote to it, whichever
  // task's call it was; under `mutex`.
  ssh_counter_struct socket_bytes{};
  std::uint64_t bytes_heard = 0;  // `socket_bytes.in_bytes` when last looked at
  HeardAt heard{Clock::now().time_since_epoch().count()};
  Signal progress;  // after each round of the pump
  Signal kick;      // output was queued and waits for the socket
  std::set<SshChannelRecord*> channels;
};

namespace {

// The server was heard from when bytes came in from it since the last look,
// whichever task's call took them in. Channel news is not the measure: the
// library says a channel's writes will not block each time the socket took
// a write of ours, which a stopped server's kernel still does. Needs the
// state's mutex.
void note_bytes_heard_locked(SshConnectionState& state) {
  if (state.socket_bytes.in_bytes == state.bytes_heard) return;
  state.bytes_heard = state.socket_bytes.in_bytes;
  state.heard.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
}

void on_channel_news(SshChannelRecord& record) { record.changed.raise(); }

int on_channel_data(ssh_session, ssh_channel, void*, uint32_t, int, void* user) {
  on_channel_news(*static_cast<SshChannelRecord*>(user));
  return 0;  // the data stays in the channel until a read takes it
}
void on_channel_event(ssh_session, ssh_channel, void* user) { on_channel_news(*static_cast<SshChannelRecord*>(user)); }
int on_channel_window(ssh_session, ssh_channel, uint32_t, void* user) {
  on_channel_news(*static_cast<SshChannelRecord*>(user));
  return 0;
}

// The keepalive's bookkeeping, kept by the pump alone.
struct Keepalive {
  Clock::duration interval;
  Clock::time_point last_sent;
  Clock::rep heard_when_sent;
  int unanswered = 0;

  Clock::time_point due(const HeardAt& heard) const {
    const Clock::time_point heard_at{Clock::duration(heard.load(std::memory_order_relaxed))};
    return std::max(heard_at, last_sent) + interval;
  }
};

// Sends a keepalive when one is due; false when the session is to end
// because a fourth would be due with the three before it unanswered.
// Needs the state's mutex.
bool keep_alive_locked(SshConnectionState& state, Keepalive& keepalive);

base::Async<void> wait_socket(SshConnectionState& state, bool writable) {
  if (!writable) {
    co_await state.session.wait_ready(false);
  } else {
    // Reading goes on while output waits, or two full buffers could wait on
    // each other.
    co_await base::race(state.session.wait_ready(false), state.session.wait_ready(true));
  }
}

// Takes in what the server sends and flushes queued output, until the
// session ends or the connection is dropped.
base::Async<void> pump(std::shared_ptr<SshConnectionState> state, Clock::duration keepalive_interval) {
  auto kicked = state->kick.subscribe();
  Keepalive keepalive{keepalive_interval, Clock::now(), state->heard.load(), 0};
  for (;;) {
    kicked.borrow_and_update();
    bool writable = false;
    bool busy = false;
    Clock::time_point keepalive_due;
    {
      std::lock_guard lock(state->mutex);
      if (state->closed) co_return;
      int rounds = 0;
      int rc = SSH_OK;
      while (rounds < pump_rounds && (rc = ssh_event_dopoll(state->event, 0)) == SSH_OK) ++rounds;
      note_bytes_heard_locked(*state);
      if (rc == SSH_ERROR || state->session_ended() || !keep_alive_locked(*state, keepalive)) {
        state->mark_closed_locked();
      }
      busy = rounds == pump_rounds;
      writable = !state->closed && state->output_pending();
      keepalive_due = keepalive.due(state->heard);
    }
    state->progress.raise();
    if (state->closed) co_return;
    try {
      if (busy) {
        const auto executor = co_await boost::asio::this_coro::executor;
        co_await boost::asio::post(executor, boost::asio::use_awaitable);
      } else {
        co_await base::race(base::race(wait_socket(*state, writable), kicked.changed()),
                            base::sleep_until(keepalive_due));
      }
    } catch (const boost::system::system_error& error) {
      if (error.code() == boost::asio::error::operation_aborted) throw;
      std::lock_guard lock(state->mutex);
      state->mark_closed_locked();
    }
  }
}

bool keep_alive_locked(SshConnectionState& state, Keepalive& keepalive) {
  const Clock::rep heard = state.heard.load(std::memory_order_relaxed);
  if (heard != keepalive.heard_when_sent) keepalive.unanswered = 0;
  const Clock::time_point now = Clock::now();
  if (now < keepalive.due(state.heard)) return true;
  if (keepalive.unanswered == 3) return false;
  // The library keeps one global request's answer at a time: the first
  // call takes in the answer to the last keepalive when there is one, and
  // the second then sends the new one (or finds the last still waiting).
  ssh_send_keepalive(state.native());
  ssh_send_keepalive(state.native());
  ++keepalive.unanswered;
  keepalive.last_sent = now;
  keepalive.heard_when_sent = heard;
  return true;
}

void kick_if_pending(SshConnectionState& state, bool pending) {
  if (pending) state.kick.raise();
}

}  // namespace

SshChannel::SshChannel(std::shared_ptr<SshConnectionState> state, std::unique_ptr<SshChannelRecord> record) noexcept
    : state_(std::move(state)), record_(std::move(record)) {}
SshChannel::SshChannel(SshChannel&&) noexcept = default;

SshChannel& SshChannel::operator=(SshChannel&& other) noexcept {
  if (this != &other) {
    SshChannel old(std::move(*this));
    state_ = std::move(other.state_);
    record_ = std::move(other.record_);
  }
  return *this;
}

SshChannel::~SshChannel() {
  if (!record_) return;
  bool pending = false;
  {
    std::lock_guard lock(state_->mutex);
    state_->channels.erase(record_.get());
    ssh_remove_channel_callbacks(record_->channel, &record_->callbacks);
    // Sends the close when the channel is still open; the library forgets
    // the channel once the peer confirms.
    ssh_channel_free(record_->channel);
    pending = !state_->closed && state_->output_pending();
  }
  kick_if_pending(*state_, pending);
}

base::Async<std::expected<std::size_t, std::string>> SshChannel::read_some(std::span<char> buffer) {
  auto state = state_;
  SshChannelRecord* record = record_.get();
  auto changed = record->changed.subscribe();
  const auto size = static_cast<std::uint32_t>(std::min<std::size_t>(buffer.size(), UINT32_MAX));
  for (;;) {
    // Marked seen before looking, so news that lands in between wakes us.
    changed.borrow_and_update();
    int read = 0;
    bool ended = false;
    bool pending = false;
    std::string error;
    {
      std::lock_guard lock(state->mutex);
      if (state->closed) co_return std::unexpected(std::string(ended_text));
      read = ssh_channel_read_nonblocking(record->channel, buffer.data(), size, 0);
      if (read == SSH_ERROR) error = ssh_get_error(state->native());
      ended = read == 0 && ssh_channel_is_closed(record->channel) != 0;
      pending = state->output_pending();  // reading may widen the server's window
    }
    kick_if_pending(*state, pending);
    if (read > 0) co_return static_cast<std::size_t>(read);
    if (read == SSH_EOF || ended) co_return std::size_t{0};
    if (read == SSH_ERROR) co_return std::unexpected(std::move(error));
    co_await changed.changed();
  }
}

base::Async<SshChannelResult> SshChannel::write_all(std::span<const char> data) {
  auto state = state_;
  SshChannelRecord* record = record_.get();
  auto changed = record->changed.subscribe();
  while (!data.empty()) {
    changed.borrow_and_update();
    int written = 0;
    bool pending = false;
    std::string error;
    {
      std::lock_guard lock(state->mutex);
      if (state->closed) co_return std::unexpected(std::string(ended_text));
      if (ssh_channel_is_closed(record->channel) != 0) co_return std::unexpected(std::string("The channel was closed"));
      // Never more than the peer's window, so the library never waits for
      // it to grow.
      const std::uint32_t window = ssh_channel_window_size(record->channel);
      if (window > 0) {
        const auto chunk = static_cast<std::uint32_t>(std::min<std::size_t>(data.size(), window));
        written = ssh_channel_write(record->channel, data.data(), chunk);
        if (written == SSH_ERROR) error = ssh_get_error(state->native());
      }
      pending = state->output_pending();
    }
    kick_if_pending(*state, pending);
    if (written == SSH_ERROR) co_return std::unexpected(std::move(error));
    if (written > 0) {
      data = data.subspan(static_cast<std::size_t>(written));
      continue;
    }
    co_await changed.changed();
  }
  co_return SshChannelResult();
}

SshChannelResult SshChannel::send_eof() {
  bool pending = false;
  std::string error;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return std::unexpected(std::string(ended_text));
    if (ssh_channel_send_eof(record_->channel) == SSH_ERROR) error = ssh_get_error(state_->native());
    pending = state_->output_pending();
  }
  kick_if_pending(*state_, pending);
  if (!error.empty()) return std::unexpected(std::move(error));
  return {};
}

SshConnection::SshConnection(std::shared_ptr<SshConnectionState> state) : state_(std::move(state)) {}

std::shared_ptr<SshConnection> SshConnection::start(SshClientSession session,
                                                    const boost::asio::any_io_executor& executor,
                                                    std::chrono::steady_clock::duration keepalive) {
  auto state = std::make_shared<SshConnectionState>(std::move(session));
  ssh_set_counters(state->native(), &state->socket_bytes, nullptr);
  state->event = ssh_event_new();
  if (state->event == nullptr || ssh_event_add_session(state->event, state->native()) != SSH_OK) {
    if (state->event != nullptr) ssh_event_free(state->event);
    state->event = nullptr;
    state->closed = true;
  }
  auto connection = std::make_shared<SshConnection>(state);
  if (!state->closed) connection->pump_ = base::AbortOnDrop<void>(base::spawn(executor, pump(state, keepalive)));
  return connection;
}

SshConnection::~SshConnection() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  state_->mark_closed_locked();
}

bool SshConnection::is_closed() const { return state_->closed; }

base::Async<std::expected<SshChannel, std::string>> SshConnection::open_direct_tcpip(std::string host,
                                                                                     std::uint16_t port,
                                                                                     std::string originator,
                                                                                     std::uint16_t originator_port) {
  auto state = state_;
  auto record = std::make_unique<SshChannelRecord>();
  {
    std::lock_guard lock(state->mutex);
    if (state->closed) co_return std::unexpected(std::string(ended_text));
    record->channel = ssh_channel_new(state->native());
    if (record->channel == nullptr) co_return std::unexpected(std::string(ssh_get_error(state->native())));
    ssh_callbacks_init(&record->callbacks);
    record->callbacks.userdata = record.get();
    record->callbacks.channel_data_function = on_channel_data;
    record->callbacks.channel_eof_function = on_channel_event;
    record->callbacks.channel_close_function = on_channel_event;
    record->callbacks.channel_write_wontblock_function = on_channel_window;
    ssh_set_channel_callbacks(record->channel, &record->callbacks);
    state->channels.insert(record.get());
  }
  SshChannelRecord* opening = record.get();
  SshChannel channel(state, std::move(record));  // from here, leaving frees the channel
  auto progress = state->progress.subscribe();
  for (;;) {
    progress.borrow_and_update();
    int rc = SSH_ERROR;
    bool pending = false;
    std::string error;
    {
      std::lock_guard lock(state->mutex);
      if (state->closed) co_return std::unexpected(std::string(ended_text));
      rc = ssh_channel_open_forward(opening->channel, host.c_str(), port, originator.c_str(), originator_port);
      if (rc == SSH_ERROR) error = ssh_get_error(state->native());
      pending = state->output_pending();
    }
    kick_if_pending(*state, pending);
    if (rc == SSH_OK) co_return std::move(channel);
    if (rc == SSH_ERROR) co_return std::unexpected(std::move(error));
    // The answer comes in through the pump, or through another task's call
    // on the session, which raises no signal of this channel: look again
    // every few milliseconds as well.
    co_await base::race(progress.changed(), base::sleep_for(std::chrono::milliseconds(20)));
  }
}

}  // namespace vesk::core
