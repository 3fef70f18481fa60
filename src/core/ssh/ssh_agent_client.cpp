/*
 * Talks to an SSH agent over its Unix socket and stands between the agent and a client that should
 * see only a chosen list of identities. A caller connects, lists the identities, and hands the
 * socket with the chosen ones to AgentIdentityRelay. The relay's thread then serves one end of a
 * socket pair, answering list requests from a prepared message and passing sign requests on to the
 * agent. All traffic goes through send_message and receive_message, whose waits are bounded by a
 * deadline.
 */
#include "core/ssh/ssh_agent_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <thread>

#include "core/ssh/ssh_wire.h"

namespace vesk::core {

namespace {

// Message numbers of the SSH agent protocol, sent as the first byte of each payload.
constexpr std::uint8_t agent_failure = 5;
constexpr std::uint8_t request_identities = 11;
constexpr std::uint8_t identities_answer = 12;
constexpr std::uint8_t sign_request = 13;
// OpenSSH's agent refuses larger messages too.
constexpr std::uint32_t max_message = 256 * 1024;

// Waits until `fd` is ready for `events` or the deadline passes.
bool wait_ready(int fd, short events, AgentDeadline deadline) {
  for (;;) {
    // Rounded up, so a remainder below one millisecond still waits instead of counting as expired.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{fd, events, 0};
    // Waits at most a minute per round and then computes the time left again. Without the cap, the
    // count for no_deadline would not fit poll's int.
    const int n = ::poll(&entry, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60'000)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n > 0) return true;  // an error or hang-up shows in the call that follows
  }
}

bool write_all(int fd, std::string_view bytes, AgentDeadline deadline) {
  while (!bytes.empty()) {
    if (!wait_ready(fd, POLLOUT, deadline)) return false;
    // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that could end the
    // process. MSG_DONTWAIT keeps the waiting in wait_ready even on the relay's own sockets, which
    // are created in blocking mode.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool read_exact(int fd, char* out, std::size_t count, AgentDeadline deadline) {
  while (count > 0) {
    if (!wait_ready(fd, POLLIN, deadline)) return false;
    const ssize_t n = ::recv(fd, out, count, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    // Zero means the peer has closed; a message cut short this way counts as failed.
    if (n <= 0) return false;
    out += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

bool send_message(int fd, std::string_view payload, AgentDeadline deadline) {
  std::string frame;
  // An SSH string is a four-byte big-endian length followed by the bytes, which is also the
  // framing of an agent message.
  append_ssh_string(frame, payload);
  return write_all(fd, frame, deadline);
}

std::optional<std::string> receive_message(int fd, AgentDeadline deadline) {
  char header[4];
  if (!read_exact(fd, header, 4, deadline)) return std::nullopt;
  // The reader holds exactly four bytes, so the number is always there to read.
  const std::uint32_t length = *SshWireReader(std::string_view(header, 4)).uint32();
  // Refusing a length of zero lets callers read the first byte of the payload without a check. The
  // upper limit is tested before the memory is allocated.
  if (length == 0 || length > max_message) return std::nullopt;
  std::string payload(length, '\0');
  if (!read_exact(fd, payload.data(), length, deadline)) return std::nullopt;
  return payload;
}

// libssh's side of the relay waits as long as libssh does: the relay stops
// by shutting the socket down.
constexpr AgentDeadline no_deadline = AgentDeadline::max();

}  // namespace

base::UniqueFd connect_ssh_agent(const std::string& socket_path, AgentDeadline deadline) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path must be shorter than the array, so that the zeroed address keeps a terminating NUL
  // after it.
  if (socket_path.empty() || socket_path.size() >= sizeof address.sun_path) return {};
  std::memcpy(address.sun_path, socket_path.data(), socket_path.size());
  // Non-blocking, so an agent whose backlog is full cannot hold the login
  // past its deadline; the descriptor stays so, and every wait polls.
  base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return {};
  for (;;) {
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
    if (errno == EINTR) continue;
    if (errno != EAGAIN || !wait_ready(fd.get(), POLLOUT, deadline)) return {};
  }
}

std::optional<std::vector<AgentIdentity>> list_agent_identities(int agent, AgentDeadline deadline) {
  if (!send_message(agent, std::string(1, static_cast<char>(request_identities)), deadline)) return std::nullopt;
  const auto answer = receive_message(agent, deadline);
  if (!answer || static_cast<std::uint8_t>((*answer)[0]) != identities_answer) return std::nullopt;
  SshWireReader reader(std::string_view(*answer).substr(1));
  const auto count = reader.uint32();
  if (!count) return std::nullopt;
  std::vector<AgentIdentity> identities;
  // The count comes from the agent and is not used to reserve memory. If it promises more than the
  // message holds, the first missing string ends the loop and the whole list is dropped.
  for (std::uint32_t i = 0; i < *count; ++i) {
    const auto blob = reader.string();
    const auto comment = reader.string();
    if (!blob || !comment) return std::nullopt;
    identities.push_back({std::string(*blob), std::string(*comment)});
  }
  return identities;
}

// What the relay and its thread share. The thread works through a plain pointer to it, so it must
// be joined before this is destroyed.
struct AgentIdentityRelay::State {
  base::UniqueFd agent;
  base::UniqueFd ours;
  base::UniqueFd theirs;
  std::string identities_message;
  // One fixed point in time for all sign requests together, not a fresh limit for each.
  AgentDeadline deadline;
  std::thread server;

  void serve() {
    // Ends when the client closes its end or the destructor shuts the socket down.
    while (auto request = receive_message(ours.get(), no_deadline)) {
      std::string reply;
      switch (static_cast<std::uint8_t>((*request)[0])) {
        case request_identities: reply = identities_message; break;
        case sign_request: {
          auto signed_reply =
              send_message(agent.get(), *request, deadline) ? receive_message(agent.get(), deadline) : std::nullopt;
          // If the agent gives no answer in time, the client gets a failure message and is not
          // left waiting.
          reply = signed_reply ? std::move(*signed_reply) : std::string(1, static_cast<char>(agent_failure));
          break;
        }
        // Anything other than listing and signing, such as adding or removing keys, is refused and
        // does not reach the agent.
        default: reply = std::string(1, static_cast<char>(agent_failure));
      }
      if (!send_message(ours.get(), reply, no_deadline)) return;
    }
  }
};

AgentIdentityRelay::AgentIdentityRelay(base::UniqueFd agent, std::vector<AgentIdentity> identities,
                                       AgentDeadline deadline)
    : state_(std::make_unique<State>()) {
  state_->agent = std::move(agent);
  state_->deadline = deadline;
  state_->identities_message = std::string(1, static_cast<char>(identities_answer));
  append_ssh_uint32(state_->identities_message, static_cast<std::uint32_t>(identities.size()));
  for (const auto& identity : identities) {
    append_ssh_string(state_->identities_message, identity.blob);
    append_ssh_string(state_->identities_message, identity.comment);
  }
  int pair[2];
  // Without a socket pair no thread starts, and take_client_socket hands out an empty descriptor.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
  state_->ours.reset(pair[0]);
  state_->theirs.reset(pair[1]);
  // Started last, because the thread reads the members without a lock and they must be complete by
  // then.
  state_->server = std::thread([state = state_.get()] { state->serve(); });
}

AgentIdentityRelay::~AgentIdentityRelay() {
  // Both ends, so a thread waiting on the agent's answer wakes up too.
  if (state_->ours) ::shutdown(state_->ours.get(), SHUT_RDWR);
  // Shutting down wakes a thread that sits in poll, which closing the descriptor would not
  // reliably do. The descriptors are closed only after the join, when the thread no longer uses
  // them.
  if (state_->agent) ::shutdown(state_->agent.get(), SHUT_RDWR);
  if (state_->server.joinable()) state_->server.join();
}

// The caller owns the socket from here on, but the relay has to stay alive for as long as requests
// on it should be answered.
base::UniqueFd AgentIdentityRelay::take_client_socket() { return std::move(state_->theirs); }

}  // namespace vesk::core
