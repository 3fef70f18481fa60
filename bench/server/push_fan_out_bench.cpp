// Job progress pushed to 50 UI sockets: 10,000 "job.progress" events
// published on the job registry, each turned into a frame by every
// session's event fan-out. The anchor is the same frames, already made,
// sent straight onto push channels of 64 that a writer per socket empties
// through the same frame encoder, in the same run. The publisher waits for
// every socket to catch up after each window of 128 events, below the job
// broadcast's 256, so no session lags. "ratio" is fan-out frames per second
// over anchor frames per second; the peak resident sizes after each part
// show that memory stays bounded by the queues.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/async/broadcast.h"
#include "base/async/mpsc_channel.h"
#include "base/async/task.h"
#include "base/json/parse.h"
#include "base/runtime/runtime.h"
#include "engine/agents/agent_events.h"
#include "engine/search/search_registry.h"
#include "engine/state/engine_state.h"
#include "engine/store/clock.h"
#include "engine/store/job_registry.h"
#include "server/dispatch/dispatcher_state.h"
#include "server/http/socket_routes.h"
#include "server/session/socket_frames.h"
#include "server/session/ui_session.h"
#include "server/wire/job_events.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace engine = vesk::engine;
namespace server = vesk::server;
using asio::ip::tcp;
using vesk::base::Async;
// Completions come back as a tuple holding the error code instead of throwing, so a closed or
// aborted socket ends its coroutine through a plain test of the error.
constexpr auto as_result = asio::as_tuple(asio::use_awaitable);

// Together these give 500,000 progress frames a run. The events do not divide evenly by the
// window: 78 windows carry 9,984 events and a 79th carries the last 16.
constexpr int socket_count = 50;
constexpr int event_count = 10'000;
constexpr int window = 128;

// The peak is a high-water mark that never falls during the process, so a later reading is at
// least as large as an earlier one. Linux gives it in KiB: 51,200 becomes 52,428,800 bytes, which
// is 50 MiB.
std::size_t peak_resident_bytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::size_t>(usage.ru_maxrss) * 1024;
}

// The registry is created with a canceller, but the benchmark's job is driven by hand and has no
// worker request behind it, so there is nothing to cancel.
struct NoCanceller final : engine::WorkerRequestCanceller {
  void cancel_request(std::uint64_t) override {}
};

// Only what the fan-out of job events needs: the registry and a clock.
engine::EngineContext job_engine(asio::any_io_executor executor) {
  auto state = std::make_shared<engine::EngineState>();
  state->executor = executor;
  state->clock = std::make_shared<engine::RuntimeClock>();
  // The executor and clock are set first because the registry is built from both. All sessions
  // share this one registry, which is how one published event reaches all of them.
  state->jobs = engine::JobRegistry::create(executor, std::make_shared<NoCanceller>(), state->clock);
  return state;
}

// The other sources, kept open and silent.
struct QuietSources {
  // Only the sender of each pair is kept; accept_one subscribes a new receiver for each session.
  // Room for one message is enough, since nothing is sent on these channels.
  vesk::base::BroadcastSender<engine::EnginePush> shell = vesk::base::broadcast_channel<engine::EnginePush>(1).first;
  vesk::base::BroadcastSender<engine::ConnectionStateChange> sessions =
      vesk::base::broadcast_channel<engine::ConnectionStateChange>(1).first;
  vesk::base::BroadcastSender<engine::StoreChange> store = vesk::base::broadcast_channel<engine::StoreChange>(1).first;
  vesk::base::BroadcastSender<engine::AgentEvent> agents = vesk::base::broadcast_channel<engine::AgentEvent>(1).first;
  vesk::base::BroadcastSender<engine::SearchEvent> searches =
      vesk::base::broadcast_channel<engine::SearchEvent>(1).first;
  vesk::base::BroadcastSender<engine::TableStateChange> tables =
      vesk::base::broadcast_channel<engine::TableStateChange>(1).first;
};

// The anchor's socket: frames from its channel, written as they come.
Async<void> anchor_writer(server::WebSocket socket, vesk::base::BoundedReceiver<server::PushFrame> frames) {
  // Ends when the channel closes or a write fails. A slow socket holds this loop in the write, its
  // channel fills, and the sender then has to wait, so the frames queued for one socket stay
  // bounded.
  for (;;) {
    auto frame = co_await frames.recv();
    if (!frame) co_return;
    const auto error = co_await server::encode_push_event(socket, *frame);
    if (error) co_return;
  }
}

struct Server {
  // Declared first so that it is destroyed last, after the handles, channels and sources that its
  // tasks use.
  vesk::base::Runtime runtime{2};
  engine::EngineContext engine = job_engine(runtime.executor());
  QuietSources quiet;
  // Guards anchor_channels, which accept_one fills on the runtime while the benchmark's thread
  // copies and clears it.
  std::mutex mutex;
  std::vector<vesk::base::BoundedSender<server::PushFrame>> anchor_channels;
  vesk::base::AbortOnDrop<void> serving;
  std::uint16_t port = 0;
  std::atomic<int> ready{0};

  Server() {
    tcp::acceptor acceptor(runtime.executor(), {asio::ip::make_address_v4("127.0.0.1"), 0});
    port = acceptor.local_endpoint().port();
    // The port is read before this line because the acceptor moves into the coroutine. Spawning in
    // the constructor's body means every member, anchor_mode included, is already initialised when
    // serve starts.
    serving = vesk::base::AbortOnDrop<void>(vesk::base::spawn(runtime.executor(), serve(std::move(acceptor))));
  }
  // Dropping the senders lets waiting anchor writers finish. The runtime is then shut down while
  // the members still exist, because serve and accept_one reach them through this object.
  ~Server() {
    {
      std::lock_guard lock(mutex);
      anchor_channels.clear();
    }
    serving.abort();
    runtime.shutdown();
  }

  Async<void> accept_one(tcp::socket socket) {
    server::WebSocket stream(std::move(socket));
    stream.read_message_max(server::ui_socket_max_message);
    auto [error] = co_await stream.async_accept(as_result);
    if (error) co_return;
    // Read once per socket, after its handshake, so the mode has to be set before the clients
    // connect and must not change until each socket has passed this point.
    if (anchor_mode) {
      auto [tx, rx] = vesk::base::bounded_channel<server::PushFrame>(64);
      {
        std::lock_guard lock(mutex);
        anchor_channels.push_back(std::move(tx));
      }
      // Raised only after the channel is in the list, so a count of 50 means that all 50 senders
      // can be copied.
      ++ready;
      co_await anchor_writer(std::move(stream), std::move(rx));
      co_return;
    }
    server::ServerState state;
    state.engine = engine;
    state.shared_map = std::make_shared<server::DispatcherState>();
    // The job feed is the only source that carries events. It is subscribed before the session
    // starts, so once a session has answered a request, no later job event can be missed for lack
    // of a subscription.
    server::UiEventSources sources{quiet.shell.subscribe(),    quiet.sessions.subscribe(), engine->jobs->subscribe(),
                                   quiet.store.subscribe(),    quiet.agents.subscribe(),   quiet.searches.subscribe(),
                                   quiet.tables.subscribe()};
    auto session = server::run_ui_session(std::move(stream), std::move(state), server::ui_dispatcher(), std::move(sources));
    co_await std::move(session);
  }

  Async<void> serve(tcp::acceptor acceptor) {
    // Finds the io_context behind the type-erased executor; the cast holds only while the
    // runtime's executor belongs to an io_context.
    auto& context = static_cast<asio::io_context&>(asio::query(acceptor.get_executor(), asio::execution::context));
    for (;;) {
      // A strand for each socket keeps its handlers from running at the same time, while different
      // sockets can still progress in parallel.
      tcp::socket socket(asio::make_strand(context));
      auto [error] = co_await acceptor.async_accept(socket, as_result);
      if (error) co_return;
      socket.set_option(tcp::no_delay(true));
      vesk::base::spawn(acceptor.get_executor(), accept_one(std::move(socket)));
    }
  }

  std::atomic<bool> anchor_mode{false};
};

using ClientSocket = websocket::stream<tcp::socket>;

// Client sockets on a runtime of their own, each counting the frames it reads.
struct Clients {
  vesk::base::Runtime runtime{2};
  std::vector<std::unique_ptr<ClientSocket>> sockets;
  std::atomic<std::uint64_t> received{0};
  std::vector<vesk::base::JoinHandle<void>> readers;

  // `ask_first`: each socket has one request answered before it counts, so
  // its session is known to be running and subscribed.
  Clients(std::uint16_t port, bool ask_first) {
    for (int i = 0; i < socket_count; ++i) {
      auto& context = static_cast<asio::io_context&>(asio::query(runtime.executor(), asio::execution::context));
      auto socket = std::make_unique<ClientSocket>(asio::make_strand(context));
      socket->next_layer().connect({asio::ip::make_address_v4("127.0.0.1"), port});
      socket->next_layer().set_option(tcp::no_delay(true));
      socket->handshake("127.0.0.1", "/ws");
      if (ask_first) {
        socket->text(true);
        // The reply is read here, before the readers start, so it never enters the received count
        // that the waits are worked out from.
        socket->write(asio::buffer(std::string_view(R"({"id":1,"method":"ping"})")));
        beast::flat_buffer reply;
        socket->read(reply);
      }
      sockets.push_back(std::move(socket));
    }
    // Reading starts only once all sockets are connected, so the blocking calls above never
    // overlap with an asynchronous read on the same socket.
    for (auto& socket : sockets) {
      readers.emplace_back(vesk::base::spawn(socket->get_executor(), read_all(*socket)));
    }
  }
  // The readers end before their sockets go, and the sockets before their
  // runtime.
  ~Clients() {
    // All readers are told to stop before the first join, so they wind down together. The joins
    // matter because read_all holds a reference to a socket that the clear below destroys.
    for (auto& reader : readers) reader.abort();
    for (auto& reader : readers) (void)std::move(reader).join_blocking();
    sockets.clear();
  }

  Async<void> read_all(ClientSocket& socket) {
    beast::flat_buffer buffer;
    for (;;) {
      auto [error, size] = co_await socket.async_read(buffer, as_result);
      if (error) co_return;
      // Empties the buffer after each message; otherwise it would grow by every frame read and
      // distort the memory figures.
      buffer.consume(buffer.size());
      received.fetch_add(1, std::memory_order_relaxed);
    }
  }

  // Spins until the total over all sockets reaches the given count, with no time limit, so callers
  // must ask only for frames that are sure to come. Relaxed order is enough because only the
  // number matters, not other data.
  void wait_for(std::uint64_t frames) const {
    while (received.load(std::memory_order_relaxed) < frames) std::this_thread::yield();
  }
};

void wait_ready(const Server& server, int sockets) {
  while (server.ready.load() < sockets) std::this_thread::yield();
}

// The sequence number also serves as the progress value, so successive frames differ as they do in
// the fan-out.
server::PushFrame progress_frame(std::uint64_t job_id, std::uint64_t seq) {
  server::payload::Progress progress{seq};
  return server::PushFrame{"jobs", server::PushEvent(server::push::JobProgress{job_id, seq, progress})};
}

// Seconds for the events through the fan-out of every session.
double run_fan_out(Server& server) {
  Clients clients(server.port, true);
  engine::JobHandle job = server.engine->jobs->start(engine::JobKind{engine::JobKind::Tag::Export, ""}, {1, {}, {}});
  clients.wait_for(socket_count);  // "job.started" everywhere
  const auto start = std::chrono::steady_clock::now();
  for (int sent = 0; sent < event_count;) {
    for (int i = 0; i < window && sent < event_count; ++i, ++sent) {
      // Building and parsing the payload falls inside the timed span, but happens once per event,
      // not once per socket.
      auto payload = *vesk::base::json::parse(R"({"type":"progress","rows":)" + std::to_string(sent) + "}");
      engine::job_push_payload(*server.engine->jobs, job.id(), std::move(payload));
    }
    // The added 1 is the "job.started" frame each socket has already counted: after the first
    // window the target is 50 * 129 = 6,450, and after the last 50 * 10,001 = 500,050.
    clients.wait_for(static_cast<std::uint64_t>(socket_count) * (1 + sent));
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Ends the job after the clock has stopped, so the frames this causes are not timed.
  server.engine->jobs->post(job.id(), engine::JobOutcome::completed());
  return seconds;
}

Async<void> send_window(std::vector<vesk::base::BoundedSender<server::PushFrame>> channels, int from, int to) {
  for (int seq = from; seq < to; ++seq) {
    // One event goes to every channel before the next event begins, so a single full channel holds
    // back the sends to all the others.
    for (auto& channel : channels) co_await channel.send(progress_frame(1, static_cast<std::uint64_t>(seq)));
  }
}

// Seconds for the same frames sent straight onto the push channels.
double run_anchor(Server& server) {
  // Both are set before the clients connect: the mode so that accept_one gives each socket a
  // channel, the count so that wait_ready does not see the previous round's sockets.
  server.anchor_mode = true;
  server.ready = 0;
  Clients clients(server.port, false);
  wait_ready(server, socket_count);
  std::vector<vesk::base::BoundedSender<server::PushFrame>> channels;
  {
    std::lock_guard lock(server.mutex);
    // Copied under the lock so that the sends run without it. The copies are declared after the
    // clients and so are destroyed before them.
    channels = server.anchor_channels;
  }
  const auto start = std::chrono::steady_clock::now();
  for (int sent = 0; sent < event_count; sent += window) {
    const int to = std::min(sent + window, event_count);
    server.runtime.block_on(send_window(channels, sent, to));
    // No 1 is added here, since no job starts on this path: the first target is 50 * 128 = 6,400
    // and the last is 500,000.
    clients.wait_for(static_cast<std::uint64_t>(socket_count) * static_cast<std::uint64_t>(to));
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  {
    std::lock_guard lock(server.mutex);
    server.anchor_channels.clear();
  }
  server.anchor_mode = false;
  server.ready = 0;
  return seconds;
}

void BM_JobProgressFanOut(benchmark::State& state) {
  Server server;
  double fan_out_seconds = 0;
  double anchor_seconds = 0;
  std::size_t fan_out_peak = 0;
  for (auto _ : state) {
    const double seconds = run_fan_out(server);
    // Taken before the anchor runs, so in the first round it covers the fan-out alone. The value
    // reported is that of the last round.
    fan_out_peak = peak_resident_bytes();
    state.SetIterationTime(seconds);
    fan_out_seconds += seconds;
    anchor_seconds += run_anchor(server);
  }
  const double frames = static_cast<double>(state.iterations()) * event_count * socket_count;
  state.counters["frames_per_s"] = frames / fan_out_seconds;
  state.counters["anchor_frames_per_s"] = frames / anchor_seconds;
  // Both parts send the same number of frames, so the frame count cancels out and the times appear
  // inverted: 2 s of fan-out against 1 s of anchor gives 0.5.
  state.counters["ratio"] = anchor_seconds / fan_out_seconds;
  state.counters["peak_rss_mib_after_fan_out"] = static_cast<double>(fan_out_peak) / (1024.0 * 1024.0);
  state.counters["peak_rss_mib_after_anchor"] = static_cast<double>(peak_resident_bytes()) / (1024.0 * 1024.0);
}

// Manual time reports only the seconds run_fan_out returns, leaving out the connection setup and
// the anchor.
BENCHMARK(BM_JobProgressFanOut)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
