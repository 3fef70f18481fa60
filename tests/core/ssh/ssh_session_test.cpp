#include "core/ssh/ssh_session.h"

#include <libssh/libssh.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <poll.h>

#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "base/async/task.h"
#include "base/runtime/runtime.h"
#include "core/ssh/base64.h"
#include "core/ssh/ssh_auth.h"
#include "core/ssh/ssh_key_file.h"
#include "core/ssh/ssh_wire.h"
#include "ssh_test_keys.h"
#include "support/temp_dir.h"
#include "support/test_servers.h"

namespace vesk::core {
namespace {

using test::key_text;
using test::write_text;

// A loopback port with a listener that completes TCP handshakes (the kernel
// does, with no accept) but never says a word.
class SilentListener {
 public:
  SilentListener() {
    fd_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in the zeroed address is 0, which lets the kernel choose a free one; getsockname
    // then writes the chosen port back into the same struct. Listening must come before the port
    // is handed out, or a client would be refused.
    if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd_.get(), 8) != 0 ||
        ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("listener failed");
    }
    port_ = ntohs(address.sin_port);
  }
  std::uint16_t port() const { return port_; }
  // The number in port_ stays readable after this, so a test can aim at a port where nothing
  // listens any more.
  void close() { fd_.reset(); }
  // Whether a connection waits to be accepted: someone knocked.
  bool knocked() const {
    // A listening socket polls as readable when a connection is queued. The timeout of 0 makes
    // this a look, not a wait, and since nothing here accepts, a queued connection is still there
    // for a later look.
    pollfd entry{fd_.get(), POLLIN, 0};
    return ::poll(&entry, 1, 0) == 1;
  }

 private:
  base::UniqueFd fd_;
  std::uint16_t port_ = 0;
};

// The descriptors this process holds.
std::size_t open_descriptors() {
  std::size_t count = 0;
  // The iterator holds a descriptor of its own while it walks the folder, and that one is counted
  // too. Each call adds the same one, so two counts can be compared, but a single count is not
  // exact.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// An agent on a Unix socket that answers what `script` says for each
// connection; `script` gets the accepted socket and returns when done with it.
class ScriptedAgent {
 public:
  ScriptedAgent(const std::filesystem::path& path, std::function<void(int)> script) : path_(path) {
    listener_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying at most one byte less than the array leaves the last byte of the zeroed struct in
    // place, so the path stays terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_.get(), 8) != 0) {
      throw std::runtime_error("agent listener failed");
    }
    // Started in the constructor's body and not in the initialiser list, because the thread uses
    // the mutex and the counter, which are declared after it and must exist first.
    thread_ = std::thread([this, script = std::move(script)] {
      for (;;) {
        const int client = ::accept(listener_.get(), nullptr, nullptr);
        // accept fails once the destructor shuts the listener down, and that is how this loop
        // ends.
        if (client < 0) return;
        {
          const std::lock_guard lock(mutex_);
          // Counted here and not in the connection's own thread; otherwise wait_until_idle could
          // see 0 between the accept and the start of that thread.
          ++open_;
        }
        // Each connection gets its own thread and its own copy of the script, so a script that
        // blocks holds up neither the accept loop nor the other connections. State that a script
        // captures by reference is shared between them.
        connections_.emplace_back([this, client, script] {
          script(client);
          ::close(client);
          // The count drops only after the socket is closed, so a waiter that sees 0 knows the
          // descriptors are gone.
          const std::lock_guard lock(mutex_);
          --open_;
          closed_.notify_all();
        });
      }
    });
  }
  // Waits until every connection the agent accepted is closed on its side:
  // its descriptors live in the test's own process, so a count of the
  // process's descriptors is only fair once they are gone. A client that
  // has had its answer has been accepted, so nothing accepted later is
  // missed.
  void wait_until_idle() {
    std::unique_lock lock(mutex_);
    closed_.wait(lock, [this] { return open_ == 0; });
  }
  ~ScriptedAgent() {
    ::shutdown(listener_.get(), SHUT_RDWR);
    // The accept thread is joined first because it alone adds to connections_; after that the list
    // can be walked without a lock. Joining the connections then waits for their scripts, so a
    // script must end when its client leaves or when the test releases it.
    thread_.join();
    for (auto& connection : connections_) connection.join();
  }
  std::string path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
  base::UniqueFd listener_;
  std::thread thread_;
  std::vector<std::thread> connections_;
  std::mutex mutex_;
  std::condition_variable closed_;
  int open_ = 0;
};

// Reads one agent request; false once the client has gone.
bool read_agent_request(int fd, std::string& request) {
  char header[4];
  if (::recv(fd, header, 4, MSG_WAITALL) != 4) return false;
  // The length is big-endian: header bytes 0, 0, 1, 2 give 256 + 2 = 258. Each byte goes through
  // uint8_t first, since a plain char of 0x80 or above may be negative and would spread its sign
  // over the higher bits.
  const std::uint32_t length = (std::uint32_t(std::uint8_t(header[0])) << 24) |
                               (std::uint32_t(std::uint8_t(header[1])) << 16) |
                               (std::uint32_t(std::uint8_t(header[2])) << 8) | std::uint8_t(header[3]);
  // The four length bytes are dropped, so request[0] is the first byte of the message body.
  request.assign(length, '\0');
  return ::recv(fd, request.data(), length, MSG_WAITALL) == static_cast<ssize_t>(length);
}

// A count that threads raise and wait on.
class Count {
 public:
  void raise() {
    std::lock_guard lock(mutex_);
    ++value_;
    changed_.notify_all();
  }
  // The limit is a safety net only: a fault that never raises the count
  // fails the test instead of hanging it.
  bool wait_for(int value) {
    std::unique_lock lock(mutex_);
    // The value is tested before any waiting, so a raise that came earlier is not missed. Using >=
    // lets one raise release every waiter for 1, however late it arrives.
    return changed_.wait_for(lock, std::chrono::minutes(2), [&] { return value_ >= value; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int value_ = 0;
};

// Shared setup for the logins. Each test gets a fresh folder, and the known_hosts file in it is
// left absent until the test writes it, so without trust() no host key is known.
class SshSession : public ::testing::Test {
 protected:
  void SetUp() override {
    VESK_REQUIRE_SSH(settings);
    server = settings;
    known_hosts = dir.path() / "data" / "known_hosts";
    std::filesystem::create_directories(known_hosts.parent_path());
  }

  std::string host_key(const std::string& type) const {
    return key_text(std::filesystem::path(server->host_key_folder) / ("ssh_host_" + type + "_key.pub"));
  }
  std::string fingerprint(const std::string& type) const {
    return test::keygen_fingerprint(std::filesystem::path(server->host_key_folder) / ("ssh_host_" + type + "_key.pub"));
  }
  std::string lookup_name() const { return "[127.0.0.1]:" + std::to_string(server->server.port); }
  // Replaces the whole file, so only the last key type trusted is known.
  void trust(const std::string& type) { write_text(known_hosts, lookup_name() + " " + host_key(type) + "\n"); }

  SshSessionRequest request(SshAuth auth) const {
    SshSessionRequest r;
    r.settings = SshSettings{std::move(auth), server->server.host, server->server.user, server->server.port, {}};
    // Points the login at the test's own file, so that what it reads and records stays in the
    // temporary folder.
    r.config.known_hosts_path = known_hosts;
    return r;
  }
  SshSessionRequest with_password(std::string password) const {
    auto r = request(SshPasswordAuth{});
    r.password = std::move(password);
    return r;
  }
  // The key is read before the login and travels inside the request. A key that cannot be read
  // throws, so a test that expects a refused login cannot pass on a reading error.
  SshSessionRequest with_key(const std::string& path, std::optional<std::string> passphrase = {}) {
    auto r = request(SshKeyFileAuth{path});
    auto key = runtime.block_on(load_ssh_key(r.settings.auth, std::move(passphrase)));
    if (!key) throw std::runtime_error(key.error().message);
    r.key = std::move(*key);
    return r;
  }

  Result<SshClientSession> connect(SshSessionRequest r) { return runtime.block_on(connect_ssh_session(std::move(r))); }

  // Returns void because ASSERT_TRUE needs it. A failed assertion leaves only this helper, and the
  // calling test carries on.
  static void expect_connected(const Result<SshClientSession>& session) {
    ASSERT_TRUE(session) << debug_string(session.error());
    EXPECT_TRUE(ssh_is_connected(session->native()));
  }

  std::optional<test::SshServerSettings> server;
  test::TempDir dir;
  std::filesystem::path known_hosts;
  base::Runtime runtime{2};
};

TEST_F(SshSession, PasswordLogsInAndAWrongOneIsRefused) {
  trust("ed25519");
  expect_connected(connect(with_password(server->server.password)));

  // The host key is still trusted from above, so the refusal has to come from the login itself.
  const auto refused = connect(with_password("wrong"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), VeskError(ErrorKind::Auth, "The SSH password was not accepted")
                                 .with_hint("Re-type it, or ask whoever runs the jump host. Nothing was changed."));
}

TEST_F(SshSession, KeyFilesLogInAndAnUnauthorisedKeyIsRefused) {
  trust("ed25519");
  expect_connected(connect(with_key(server->key_file)));
  // RSA keys sign with SHA-2, which this server insists on.
  expect_connected(connect(with_key(server->rsa_key_file)));

  // A newly made key that the server has never been told about; it reads well and fails only at
  // the login.
  const auto stranger = test::make_key(dir.path(), "stranger", "ed25519");
  const auto refused = connect(with_key(stranger.string()));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), VeskError(ErrorKind::Auth, "The SSH key was not accepted")
                                 .with_hint("Check that the key is authorised for " + server->server.user +
                                            " on the jump host."));
}

TEST_F(SshSession, EncryptedKeyNeedsItsPassphrase) {
  trust("ed25519");
  const auto copy = dir.path() / "encrypted";
  // ssh-keygen -p rewrites the key file in place, so the passphrase is put on a copy and the
  // server's own key file stays usable for the other tests.
  std::filesystem::copy_file(server->key_file, copy);
  test::run_ok({"/usr/bin/ssh-keygen", "-q", "-p", "-P", "", "-N", "secret words", "-f", copy.string()});

  const auto missing = runtime.block_on(load_ssh_key(SshKeyFileAuth{copy.string()}, std::nullopt));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "That SSH key needs its passphrase");
  expect_connected(connect(with_key(copy.string(), "secret words")));
}

TEST_F(SshSession, AgentLogsInWithTheThirdKeyAfterTwoRefusals) {
  trust("ed25519");
  expect_connected(connect(request(SshAgentAuth{server->agent_socket})));

  // SSH_AUTH_SOCK is the agent when the settings name none.
  ::setenv("SSH_AUTH_SOCK", server->agent_socket.c_str(), 1);
  // The empty auth names no socket. setenv changes the whole process and is not undone here, so a
  // test that needs the variable absent has to unset it itself.
  expect_connected(connect(request(SshAgentAuth{})));
}

TEST_F(SshSession, AnAgentThatCannotBeUsedSaysSo) {
  trust("ed25519");
  // An agent that answers with no identities at all.
  const auto path = dir.path() / "empty-agent.sock";
  base::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener.get(), 1), 0);
  // Serves a single client and then ends, so just one of the cases below may name this socket. The
  // join at the end needs that client to have come.
  std::thread agent([&] {
    base::UniqueFd client(::accept(listener.get(), nullptr, nullptr));
    char request[5];
    if (::recv(client.get(), request, sizeof request, MSG_WAITALL) != 5) return;
    // Framed as read_agent_request expects it: the first four bytes give a length of 5 and five
    // bytes follow. The last four are the number of keys, here 0.
    const char answer[] = {0, 0, 0, 5, 12, 0, 0, 0, 0};
    ::send(client.get(), answer, sizeof answer, MSG_NOSIGNAL);
  });

  ::unsetenv("SSH_AUTH_SOCK");
  // All three cases must end in this one error, whether the agent is empty, not named or not
  // there.
  const auto expected = agent_has_no_key_error();
  struct Case {
    const char* name;
    SshAgentAuth auth;
  };
  const Case cases[] = {
      {"empty agent", SshAgentAuth{path.string()}},
      {"no SSH_AUTH_SOCK", SshAgentAuth{}},
      {"nothing at the socket path", SshAgentAuth{(dir.path() / "absent.sock").string()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = connect(request(c.auth));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), expected);
  }
  agent.join();
}

TEST_F(SshSession, HostKeyVerdictsEndOrContinueTheConnection) {
  const auto other = test::make_key(dir.path(), "other", "ed25519");
  const std::string other_key = key_text(other.string() + ".pub");
  const std::string other_fingerprint = test::keygen_fingerprint(other.string() + ".pub");
  struct Case {
    const char* name;
    std::string known_hosts;
    std::optional<ErrorKind> kind;  // none: the connection succeeds
    std::string algorithm = {};
    // Normally the fingerprints recorded before; for a revoked key it holds a fixed text instead.
    std::vector<std::string> previous = {};
  };
  const std::string name = lookup_name();
  // In the revoked case the first line matches the server's key exactly and the second revokes it
  // for any host, so a search that stopped at the first match would wrongly connect.
  const Case cases[] = {
      {"known ed25519 key", name + " " + host_key("ed25519") + "\n", {}},
      // Only the server's RSA key is recorded, so RSA must be asked for first.
      {"known rsa key only", name + " " + host_key("rsa") + "\n", {}},
      {"known ecdsa key only", "# c\n" + name + " " + host_key("ecdsa") + "\n", {}},
      {"nothing recorded", "", ErrorKind::HostKeyUnknown, "ssh-ed25519", {}},
      {"recorded for another port only", "127.0.0.1 " + host_key("ed25519") + "\n", ErrorKind::HostKeyUnknown,
       "ssh-ed25519", {}},
      {"another ed25519 key", name + " " + other_key + "\n", ErrorKind::HostKeyChanged, "ssh-ed25519",
       {other_fingerprint}},
      {"revoked", name + " " + host_key("ed25519") + "\n@revoked * " + host_key("ed25519") + "\n",
       ErrorKind::HostKeyChanged, "ssh-ed25519", {"Revoked host key"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(known_hosts, c.known_hosts);
    auto r = with_password(server->server.password);
    // An approval never overrides a changed or revoked key.
    r.approved_fingerprint = fingerprint("ed25519");
    // With the approval left in, an unknown key would be accepted and the login would succeed, so
    // this verdict could not be seen.
    if (c.kind == ErrorKind::HostKeyUnknown) r.approved_fingerprint.reset();
    const auto result = connect(std::move(r));
    if (!c.kind) {
      expect_connected(result);
      continue;
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, *c.kind);
    ASSERT_TRUE(result.error().host_key);
    // The error has to carry all that a user needs to decide: host, port, algorithm, the
    // fingerprint offered now and the earlier ones. The offered key is the ed25519 one in each
    // failing case.
    EXPECT_EQ(*result.error().host_key,
              (HostKeyInfo{"127.0.0.1", server->server.port, c.algorithm, fingerprint("ed25519"), c.previous}));
    // A refused attempt must leave the file byte for byte as it was.
    EXPECT_EQ(test::read_text(known_hosts), c.known_hosts);
  }
}

TEST_F(SshSession, ApprovedKeyIsRememberedOnlyAfterALogin) {
  // Removes the folder too, so remembering the key has to create both the folder and the file.
  std::filesystem::remove_all(known_hosts.parent_path());
  auto refused = with_password("wrong");
  refused.approved_fingerprint = fingerprint("ed25519");
  const auto failed = connect(std::move(refused));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "The SSH password was not accepted");
  // The host key was approved but the password was wrong; an approval alone must not write
  // anything.
  EXPECT_FALSE(std::filesystem::exists(known_hosts));

  auto approved = with_password(server->server.password);
  approved.approved_fingerprint = fingerprint("ed25519");
  expect_connected(connect(std::move(approved)));
  // The expected text has a line feed ahead of the record, even though the file is new.
  EXPECT_EQ(test::read_text(known_hosts), "\n" + lookup_name() + " " + host_key("ed25519") + "\n");

  // Known from now on, without an approval.
  expect_connected(connect(with_password(server->server.password)));
  // The same text as before: a login with a key already known adds no second record.
  EXPECT_EQ(test::read_text(known_hosts), "\n" + lookup_name() + " " + host_key("ed25519") + "\n");
}

TEST_F(SshSession, UnreachableServersAndTheHandshakeDeadline) {
  const auto unreachable = VeskError(ErrorKind::Unreachable, "Could not reach the SSH server")
                               .with_hint("Check the jump host name and port.");
  SilentListener silent;
  auto r = with_password("x");
  r.settings.port = silent.port();
  // The silent listener completes the TCP connection, so only this deadline can end the attempt.
  r.limits.handshake = std::chrono::milliseconds(300);
  const auto started = std::chrono::steady_clock::now();
  auto result = connect(std::move(r));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), unreachable);
  // The lower bound shows that the deadline was waited out and that the error did not come from an
  // early failure.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));

  SilentListener closed;
  closed.close();
  // The request was moved into the last connect, so it is built anew before each attempt.
  r = with_password("x");
  r.settings.port = closed.port();
  result = connect(std::move(r));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), unreachable);

  r = with_password("x");
  // The .invalid top-level domain is reserved and never resolves, so this attempt fails at the
  // name lookup, before any port matters.
  r.settings.host = "name.invalid";
  result = connect(std::move(r));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), unreachable);
}

TEST_F(SshSession, UnreadableKnownHostsFailsBeforeAnyTraffic) {
  write_text(known_hosts, "good line? no\n");
  SilentListener silent;
  auto r = with_password("x");
  // The listener never speaks, so no handshake can finish; a login that connected before reading
  // known_hosts would report an unreachable server instead.
  r.settings.port = silent.port();
  const auto result = connect(std::move(r));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "A known_hosts file could not be read");
  EXPECT_EQ(result.error().detail, known_hosts.string() + ": line 1");
}

TEST_F(SshSession, NamesThatCouldWriteOtherLinesAreRefusedBeforeAnyTraffic) {
  SilentListener listener;
  // Joined from pieces because a single literal would be cut at its NUL when turned into a string.
  // Written raw into known_hosts, the text after the line feed would be a line of its own whose
  // pattern * matches any host, with # setting off whatever followed.
  const std::string injected = std::string("127.0.0.1") + '\0' + " ssh-ed25519 AAAA\n* ssh-ed25519 BBBB #";
  struct Case {
    const char* name;
    std::string host;
    std::string user;
    const char* message;
  };
  // The no-break space and the next-line character take two bytes each in UTF-8, so a check for
  // bytes up to 0x20 would not find them. The user "-oProxyCommand=a b" both looks like an option
  // and has a space, and must get the message about spaces, which puts the character check first.
  const Case cases[] = {
      {"NUL and a second line", injected, "u", "The SSH host cannot contain spaces or control characters"},
      {"line feed", "127.0.0.1\n", "u", "The SSH host cannot contain spaces or control characters"},
      {"carriage return", "127.0.0.1\r", "u", "The SSH host cannot contain spaces or control characters"},
      {"space", "127.0.0.1 *", "u", "The SSH host cannot contain spaces or control characters"},
      {"tab", "127.0.0.1\t", "u", "The SSH host cannot contain spaces or control characters"},
      {"no-break space", "127.0.0.1\u00a0", "u", "The SSH host cannot contain spaces or control characters"},
      {"next line", "127.0.0.1\u0085", "u", "The SSH host cannot contain spaces or control characters"},
      {"delete", "127.0.0.1\x7f", "u", "The SSH host cannot contain spaces or control characters"},
      {"user with a line feed", "127.0.0.1", "u\nv", "The SSH user cannot contain spaces or control characters"},
      {"user with a space", "127.0.0.1", "-oProxyCommand=a b", "The SSH user cannot contain spaces or control characters"},
      // Names the SSH library takes for more than a name: the user's fault,
      // not the server's.
      {"user like an option", "127.0.0.1", "-oProxyCommand=touch", "SSH does not accept that user name"},
      {"user with quotes", "127.0.0.1", "o'brien\"", "SSH does not accept that user name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = with_password("x");
    r.settings.host = c.host;
    r.settings.user = c.user;
    r.settings.port = listener.port();
    r.approved_fingerprint = fingerprint("ed25519");
    const auto result = connect(std::move(r));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, c.message);
    EXPECT_FALSE(std::filesystem::exists(known_hosts));
  }
  // One look after the loop covers every case, because a connection from any of them would still
  // be queued.
  EXPECT_FALSE(listener.knocked());
}

TEST_F(SshSession, EveryOutcomeLeavesNoDescriptorBehind) {
  const auto stranger_key = test::make_key(dir.path(), "stranger", "ed25519");
  const std::string other_key = key_text(stranger_key.string() + ".pub");
  ScriptedAgent empty_agent(dir.path() / "empty.sock", [](int fd) {
    std::string request;
    if (!read_agent_request(fd, request)) return;
    const char answer[] = {0, 0, 0, 5, 12, 0, 0, 0, 0};
    ::send(fd, answer, sizeof answer, MSG_NOSIGNAL);
  });
  SilentListener silent;
  struct Case {
    const char* name;
    // A function and not a finished request, because connect consumes the request and each case
    // needs 21 of them. Keys are read again each time, so a descriptor left by the key reader
    // would show up as well.
    std::function<SshSessionRequest()> make;
    std::string known;
    bool connects;
  };
  const std::string trusted = lookup_name() + " " + host_key("ed25519") + "\n";
  const Case cases[] = {
      {"password accepted", [&] { return with_password(server->server.password); }, trusted, true},
      {"password refused", [&] { return with_password("wrong"); }, trusted, false},
      {"key refused", [&] { return with_key(stranger_key.string()); }, trusted, false},
      {"agent logs in", [&] { return request(SshAgentAuth{server->agent_socket}); }, trusted, true},
      {"agent without keys", [&] { return request(SshAgentAuth{empty_agent.path()}); }, trusted, false},
      {"unknown host key", [&] { return with_password(server->server.password); }, "", false},
      {"changed host key", [&] { return with_password(server->server.password); },
       lookup_name() + " " + other_key + "\n", false},
      {"handshake never answered",
       [&] {
         auto r = with_password("x");
         r.settings.port = silent.port();
         // The case waits this out on each of its 21 attempts, about 4.2 seconds in total, so a
         // longer limit would soon make the test slow.
         r.limits.handshake = std::chrono::milliseconds(200);
         return r;
       },
       trusted, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(known_hosts, c.known);
    // One attempt first, so what the first attempt sets up for good (the
    // resolver's files, libssh's tables) is counted as already there.
    { const auto warm = connect(c.make()); ASSERT_EQ(static_cast<bool>(warm), c.connects); }
    // The agent's accepted sockets are descriptors of this process too; one still closing would
    // raise the first count and hide a leak.
    empty_agent.wait_until_idle();
    const std::size_t before = open_descriptors();
    // Repetition makes a leak plain: one descriptor lost per attempt turns a count of 30 into 50.
    for (int i = 0; i < 20; ++i) {
      // The session is destroyed at the end of each round, so for the cases that connect, its
      // cleanup is part of what is measured.
      auto session = connect(c.make());
      ASSERT_EQ(static_cast<bool>(session), c.connects) << (session ? "" : debug_string(session.error()));
    }
    empty_agent.wait_until_idle();
    EXPECT_EQ(open_descriptors(), before);
  }
}

TEST_F(SshSession, AStuckAgentCountsAsARefusalAndHoldsUpOnlyItsOwnLogin) {
  trust("ed25519");
  const std::string authorised = *core::base64_decode(
      [&] {
        const std::string line = key_text(server->key_file + ".pub");
        // For "ssh-ed25519 AAAA" the space is at 11 and start is 12. key_text drops the comment,
        // so there is no second space; find gives npos, and substr cuts the oversized length to
        // the end of the line, leaving "AAAA".
        const auto start = line.find(' ') + 1;
        return line.substr(start, line.find(' ', start) - start);
      }());
  // Silent at the identity list, or listing the authorised key and then
  // silent at its signature, as a key that waits for a touch is.
  Count asked;
  // Both counts are declared before the agents, whose threads use them, so they are destroyed
  // after those threads have been joined.
  Count release;
  ScriptedAgent never_lists(dir.path() / "silent.sock", [&](int fd) {
    std::string request;
    if (read_agent_request(fd, request)) asked.raise();
    release.wait_for(1);
  });
  ScriptedAgent never_signs(dir.path() / "nosign.sock", [&](int fd) {
    std::string request;
    while (read_agent_request(fd, request)) {
      // Anything but the request for the list is met with silence until the release, so the login
      // gets as far as the signature and sticks there.
      if (request[0] != 11) {
        release.wait_for(1);
        return;
      }
      // The list holds one key: its type byte, a count of 1, the key blob and a comment.
      std::string answer(1, char(12));
      core::append_ssh_uint32(answer, 1);
      core::append_ssh_string(answer, authorised);
      core::append_ssh_string(answer, "touch me");
      std::string frame;
      // An SSH string is a four-byte length followed by the bytes, the same framing an agent
      // message has, so the helper also serves to wrap the whole answer.
      core::append_ssh_string(frame, answer);
      ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    }
  });

  for (const auto* path : {&never_lists, &never_signs}) {
    SCOPED_TRACE(path->path());
    auto r = request(SshAgentAuth{path->path()});
    // Only the authentication limit is shortened, as these agents stall after the server's
    // handshake.
    r.limits.authentication = std::chrono::milliseconds(300);
    const auto started = std::chrono::steady_clock::now();
    const auto result = connect(std::move(r));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "The SSH key was not accepted");
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
  }

  // On a runtime of one worker, a password login goes through while the
  // agent's login waits on its silent agent.
  base::Runtime one{1};
  auto waiting = request(SshAgentAuth{never_lists.path()});
  // Longer than the two minutes after which Count gives up, so this login cannot end by its own
  // deadline while the test is still waiting on something.
  waiting.limits.authentication = std::chrono::minutes(5);
  auto stuck = base::spawn(one.executor(), connect_ssh_session(std::move(waiting)));
  // The first raise came from the never_lists round of the loop above; the second means that this
  // login has reached its agent and is now waiting there.
  ASSERT_TRUE(asked.wait_for(2));
  const auto password = one.block_on(connect_ssh_session(with_password(server->server.password)));
  // Sampled after the password login and before the release, since the release lets the agent hang
  // up and the stuck login end.
  const bool stuck_still_waiting = !stuck.is_finished();
  release.raise();
  expect_connected(password);
  EXPECT_TRUE(stuck_still_waiting);
  const auto ended = std::move(stuck).join_blocking();
  // There are two results here: the outer one says that the task ran to its end, the inner one
  // that its login failed once the agent closed without an answer.
  ASSERT_TRUE(ended);
  EXPECT_FALSE(*ended);
}

}  // namespace
}  // namespace vesk::core
