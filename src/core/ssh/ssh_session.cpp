#include "core/ssh/ssh_session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <libssh/libssh.h>

#include <charconv>
#include <cstdlib>
#include <string_view>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "base/async/timeout.h"
#include "base/runtime/run_blocking.h"
#include "core/ssh/base64.h"
#include "core/ssh/host_key_check.h"
#include "core/ssh/host_key_preference.h"
#include "core/ssh/known_hosts.h"
#include "core/ssh/known_hosts_writer.h"
#include "core/ssh/ssh_auth.h"
#include "core/ssh/ssh_names.h"

namespace vesk::core {

namespace asio = boost::asio;

struct SshClientSession::Impl {
  explicit Impl(const asio::any_io_executor& executor) : session(ssh_new()), socket(executor) {}
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  ~Impl() {
    disconnect();
    if (session != nullptr) ssh_free(session);
    // libssh closes the copy itself when the connection fails (the server
    // went away, a read or write error), but a disconnect only forgets it,
    // so whether it is still open is read from the descriptor itself.
    close_copy();
  }

  void disconnect() {
    if (session != nullptr && ssh_is_connected(session)) ssh_disconnect(session);
    boost::system::error_code ignored;
    if (socket.is_open()) socket.close(ignored);
  }

  // libssh works on a copy of the watcher's descriptor. It leaves a
  // descriptor it was given open on a clean disconnect but closes it when the
  // connection fails; by then the number may belong to another descriptor,
  // so the copy is closed only while it still is this connection's socket
  // (the original is closed by then, so nothing else can be that socket).
  void close_copy() {
    if (copy < 0) return;
    struct stat now {};
    if (::fstat(copy, &now) == 0 && now.st_dev == copy_identity.st_dev && now.st_ino == copy_identity.st_ino) {
      ::close(copy);
    }
    copy = -1;
  }

  ssh_session session;
  asio::posix::stream_descriptor socket;  // owns the original descriptor
  int copy = -1;                          // libssh's
  struct stat copy_identity {};
};

SshClientSession::SshClientSession(std::unique_ptr<Impl> impl) noexcept : impl_(std::move(impl)) {}
SshClientSession::SshClientSession() noexcept = default;
SshClientSession::SshClientSession(SshClientSession&&) noexcept = default;
SshClientSession& SshClientSession::operator=(SshClientSession&&) noexcept = default;
SshClientSession::~SshClientSession() = default;

ssh_session_struct* SshClientSession::native() const noexcept { return impl_ ? impl_->session : nullptr; }

base::Async<void> SshClientSession::wait_socket() {
  const bool writing = (ssh_get_poll_flags(impl_->session) & SSH_WRITE_PENDING) != 0;
  co_await impl_->socket.async_wait(writing ? asio::posix::descriptor_base::wait_write
                                            : asio::posix::descriptor_base::wait_read,
                                    asio::use_awaitable);
}

base::Async<void> SshClientSession::wait_ready(bool writable) {
  co_await impl_->socket.async_wait(writable ? asio::posix::descriptor_base::wait_write
                                             : asio::posix::descriptor_base::wait_read,
                                    asio::use_awaitable);
}

void SshClientSession::disconnect() {
  if (impl_) impl_->disconnect();
}

base::Async<int> SshClientSession::call_blocking(std::function<int(ssh_session_struct*)> call) {
  auto run = [impl = impl_, call = std::move(call)] { return call(impl->session); };
  co_return co_await base::run_blocking(std::move(run));
}

std::chrono::steady_clock::duration ssh_keepalive_interval_for_process() {
  const std::chrono::steady_clock::duration standard = std::chrono::seconds(30);
  const char* e2e = std::getenv("VESK_E2E");
  const char* value = std::getenv("VESK_SSH_KEEPALIVE_MS");
  if (e2e == nullptr || std::string_view(e2e) != "1" || value == nullptr) return standard;
  const std::string_view text(value);
  std::int64_t ms = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
  if (ec != std::errc() || end != text.data() + text.size() || ms <= 0) return standard;
  return std::chrono::milliseconds(ms);
}

namespace {

VeskError unreachable_error() {
  return VeskError(ErrorKind::Unreachable, "Could not reach the SSH server").with_hint("Check the jump host name and port.");
}

std::string join(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) {
    if (!out.empty()) out += ',';
    out += name;
  }
  return out;
}

// Client authentication signs RSA keys with SHA-2 whenever the server
// announces it, and with SHA-1 only for servers that announce nothing.
constexpr const char* client_key_types =
    "ssh-ed25519,ecdsa-sha2-nistp521,ecdsa-sha2-nistp384,ecdsa-sha2-nistp256,"
    "sk-ssh-ed25519@openssh.com,sk-ecdsa-sha2-nistp256@openssh.com,rsa-sha2-512,rsa-sha2-256,ssh-rsa";

bool configure(ssh_session session, const SshSettings& settings, const std::vector<std::string>& host_key_order) {
  const int no = 0;
  const unsigned int port = settings.port;
  const std::string host_keys = join(host_key_order);
  // Connections never read the owner's ssh configuration files.
  return ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &no) == SSH_OK &&
         ssh_options_set(session, SSH_OPTIONS_PORT, &port) == SSH_OK &&
         ssh_options_set(session, SSH_OPTIONS_HOSTKEYS, host_keys.c_str()) == SSH_OK &&
         ssh_options_set(session, SSH_OPTIONS_PUBLICKEY_ACCEPTED_TYPES, client_key_types) == SSH_OK;
}

std::optional<SshPublicKey> server_host_key(ssh_session session) {
  ssh_key key = nullptr;
  if (ssh_get_server_publickey(session, &key) != SSH_OK) return std::nullopt;
  char* encoded = nullptr;
  const int rc = ssh_pki_export_pubkey_base64(key, &encoded);
  ssh_key_free(key);
  if (rc != SSH_OK) return std::nullopt;
  auto blob = base64_decode(encoded);
  ssh_string_free_char(encoded);
  if (!blob) return std::nullopt;
  return parse_ssh_public_key(std::move(*blob));
}

struct HandshakeOutcome {
  std::optional<SshPublicKey> presented;
  std::optional<HostKeyVerdict> verdict;
};

base::Async<base::UniqueFd> open_tcp(const std::string& host, std::uint16_t port) {
  const auto executor = co_await asio::this_coro::executor;
  boost::system::error_code error;
  asio::ip::tcp::resolver resolver(executor);
  const auto endpoints =
      co_await resolver.async_resolve(host, std::to_string(port), asio::redirect_error(asio::use_awaitable, error));
  if (error) co_return base::UniqueFd();
  asio::ip::tcp::socket socket(executor);
  co_await asio::async_connect(socket, endpoints, asio::redirect_error(asio::use_awaitable, error));
  if (error) co_return base::UniqueFd();
  socket.set_option(asio::ip::tcp::no_delay(true), error);
  co_return base::UniqueFd(socket.release());
}

// Connects and runs the handshake up to the server's proven host key, and
// judges that key. The outcome's verdict stays empty when the handshake
// never got that far.
base::Async<HandshakeOutcome> handshake(SshClientSession& session, SshClientSession::Impl& impl,
                                        SshSessionRequest& request, const KnownHostKeys& known) {
  HandshakeOutcome outcome;
  base::UniqueFd stream = std::move(request.stream);
  if (!stream) stream = co_await open_tcp(request.settings.host, request.settings.port);
  if (!stream) co_return outcome;
  ::fcntl(stream.get(), F_SETFL, ::fcntl(stream.get(), F_GETFL) | O_NONBLOCK);
  boost::system::error_code error;
  // libssh gets a copy of the descriptor; the watcher owns the original,
  // so the number it waits on stays this socket's until it closes it.
  base::UniqueFd copy(::fcntl(stream.get(), F_DUPFD_CLOEXEC, 0));
  if (!copy || ::fstat(copy.get(), &impl.copy_identity) != 0) co_return outcome;
  impl.socket.assign(stream.get(), error);
  if (error) co_return outcome;
  stream.release();
  const int fd = copy.get();
  if (ssh_options_set(impl.session, SSH_OPTIONS_FD, &fd) != SSH_OK) co_return outcome;
  impl.copy = copy.release();
  ssh_set_blocking(impl.session, 0);
  for (;;) {
    const int rc = ssh_connect(impl.session);
    if (rc == SSH_OK) break;
    if (rc != SSH_AGAIN) co_return outcome;
    co_await session.wait_socket();
  }
  outcome.presented = server_host_key(impl.session);
  if (outcome.presented) outcome.verdict = judge_host_key(*outcome.presented, known, request.approved_fingerprint);
  co_return outcome;
}

}  // namespace

base::Async<Result<SshClientSession>> connect_ssh_session(SshSessionRequest request) {
  const SshSettings& settings = request.settings;
  // The host text is what the known_hosts line is written from, so it is
  // judged exactly as it stands.
  if (auto refused = ssh_name_refusal(settings.host, settings.user)) co_return fail(std::move(*refused));
  // Blocking calls get copies, since a call outlives a task that stops
  // waiting for it; named first for g++ 12's sake.
  auto lookup = [config = request.config, host = settings.host, port = settings.port] {
    return known_host_keys(config, host, port);
  };
  auto known = co_await base::run_blocking(std::move(lookup));
  if (!known) co_return fail(std::move(known.error()));

  auto impl = std::make_unique<SshClientSession::Impl>(co_await asio::this_coro::executor);
  SshClientSession::Impl& state = *impl;
  SshClientSession session(std::move(impl));
  if (state.session == nullptr || !configure(state.session, settings, host_key_algorithm_preference(*known))) {
    co_return fail(unreachable_error());
  }
  // The library refuses user names that a shell or an ssh command line
  // could read as more than a name (a leading "-", quotes, ";" and the
  // like); that is the user's fault, not the server's.
  if (ssh_options_set(state.session, SSH_OPTIONS_USER, settings.user.c_str()) != SSH_OK) {
    co_return fail(VeskError(ErrorKind::Auth, "SSH does not accept that user name")
                       .with_hint("A user name cannot begin with \"-\" or hold quotes or shell characters."));
  }

  HandshakeOutcome outcome;
  try {
    auto finished = co_await base::with_timeout(request.limits.handshake, handshake(session, state, request, *known));
    if (finished) outcome = std::move(*finished);
  } catch (const boost::system::system_error&) {
    // A failing wait on the socket ends the handshake like a protocol error.
  }
  if (!outcome.verdict) co_return fail(unreachable_error());
  if (auto error = host_key_error(*outcome.verdict, settings.host, settings.port, *outcome.presented)) {
    session.disconnect();
    co_return fail(std::move(*error));
  }

  // A login that has not ended within its limit counts as refused.
  std::optional<Result<SshAuthOutcome>> authenticated;
  const std::string password = request.password.value_or("");
  const auto login_deadline = std::chrono::steady_clock::now() + request.limits.authentication;
  try {
    auto finished = co_await base::with_timeout(
        request.limits.authentication,
        authenticate_ssh(session, settings, request.key ? &*request.key : nullptr, password, login_deadline));
    if (finished) authenticated = std::move(*finished);
  } catch (const boost::system::system_error&) {
    // A failing wait on the socket: the server went away mid-login.
  }
  request.key.reset();
  if (!authenticated || (*authenticated && **authenticated == SshAuthOutcome::Refused)) {
    session.disconnect();
    co_return fail(ssh_auth_rejected_error(settings));
  }
  if (!*authenticated) {
    session.disconnect();
    co_return fail(std::move(authenticated->error()));
  }

  if (outcome.verdict->kind == HostKeyVerdict::Kind::Approved) {
    auto remember = [path = request.config.known_hosts_path, host = settings.host, port = settings.port,
                     key = *outcome.presented] { return remember_host_key(path, host, port, key); };
    auto remembered = co_await base::run_blocking(std::move(remember));
    if (!remembered) {
      session.disconnect();
      co_return fail(std::move(remembered.error()));
    }
  }
  co_return std::move(session);
}

}  // namespace vesk::core
