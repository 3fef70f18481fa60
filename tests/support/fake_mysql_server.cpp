/*
 * Plays the server side of the MySQL protocol, with the test's script deciding each step. One
 * thread accepts clients and serves them one after another, giving each a peer that frames packets
 * and a state that moves the bytes, plain or through TLS. Every byte read through that state is
 * added to one shared record. The mutex guards the record, the counters and the current client's
 * descriptor, and `changed` tells waiting tests that a script has ended.
 */
#include "support/fake_mysql_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/https_stand_in.h"

namespace vesk::test {

namespace {

// Low byte first, as MySQL sends integers: 1045, or 0x0415, goes out as 15 04.
void put2(std::string& out, unsigned value) {
  out.push_back(static_cast<char>(value & 0xff));
  out.push_back(static_cast<char>((value >> 8) & 0xff));
}

}  // namespace

struct FakeMySqlServer::Impl {
  int listener = -1;
  std::uint16_t port = 0;
  SSL_CTX* tls = nullptr;
  Script script;
  std::thread thread;
  mutable std::mutex mutex;
  // Holds the bytes of all clients in the order they were read, packet headers included.
  std::string received;
  int clients = 0;
  int finished = 0;
  std::condition_variable changed;
  // The client being served, or -1 between clients; the destructor uses it to wake a script
  // blocked in a read.
  int client = -1;
  std::atomic<bool> stopping{false};

  void serve();
};

// Lives on the stack of `serve` for one client, so a script must not keep its peer after it
// returns. Once `ssl` is set, both reading and writing go through TLS.
struct FakeMySqlPeer::State {
  FakeMySqlServer::Impl& server;
  int fd;
  SSL* ssl = nullptr;
  unsigned char sequence = 0;

  bool read_exactly(char* out, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
      const long n = ssl != nullptr ? SSL_read(ssl, out + got, static_cast<int>(size - got))
                                    : ::recv(fd, out + got, size - got, 0);
      if (n <= 0) return false;
      {
        // Partial reads are recorded too, so a packet broken off by the client still shows in what
        // the test gets.
        const std::lock_guard lock(server.mutex);
        server.received.append(out + got, static_cast<std::size_t>(n));
      }
      got += static_cast<std::size_t>(n);
    }
    return true;
  }

  void write_all(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const long n = ssl != nullptr ? SSL_write(ssl, bytes.data() + sent, static_cast<int>(bytes.size() - sent))
                                    : ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      // A failed write is not reported; the script learns that the client went from its next read.
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }
};

void FakeMySqlPeer::greet(const Greeting& greeting) {
  unsigned capabilities = 0x1 | 0x2 | 0x4 | 0x8 | 0x200 | 0x2000 | 0x8000 | 0x10000 | 0x20000 | 0x80000 | 0x100000 |
                          0x200000;
  if (greeting.offer_tls) capabilities |= 0x800;
  const std::string scramble_bytes = scramble();
  std::string payload;
  payload.push_back(10);
  payload += greeting.version;
  payload.push_back('\0');
  payload += std::string("\x07\x00\x00\x00", 4);
  // The 20-byte scramble travels in two parts, "abcdefgh" here and the other 12 bytes after the
  // filler, each followed by a zero byte. The 21 sent between them is the full length with its
  // final zero.
  payload += scramble_bytes.substr(0, 8);
  payload.push_back('\0');
  // The flags are split into two halves that are not adjacent: 0x3BA20F sends 0xA20F here, or
  // 0xAA0F with TLS offered, and 0x003B after the status.
  put2(payload, capabilities & 0xffff);
  payload.push_back(45);
  put2(payload, 2);
  put2(payload, capabilities >> 16);
  payload.push_back(21);
  payload += std::string(10, '\0');
  payload += scramble_bytes.substr(8);
  payload.push_back('\0');
  payload += greeting.plugin;
  payload.push_back('\0');
  state_.sequence = 0;
  send(payload);
}

// An empty packet gives an empty string, which differs from the nullopt of a client that went,
// even halfway through a packet.
std::optional<std::string> FakeMySqlPeer::read() {
  char header[4];
  if (!state_.read_exactly(header, sizeof header)) return std::nullopt;
  // Three bytes, low first, then the sequence number: 05 01 00 03 means 261 bytes, and the reply
  // is numbered 4. The unsigned casts keep bytes from 0x80 up from being sign-extended.
  const std::size_t length = static_cast<unsigned char>(header[0]) |
                             (std::size_t{static_cast<unsigned char>(header[1])} << 8) |
                             (std::size_t{static_cast<unsigned char>(header[2])} << 16);
  state_.sequence = static_cast<unsigned char>(header[3] + 1);
  std::string payload(length, '\0');
  if (!state_.read_exactly(payload.data(), length)) return std::nullopt;
  return payload;
}

// The length field has three bytes and nothing is split here, so a payload must stay below 16 MiB.
void FakeMySqlPeer::send(std::string_view payload) {
  std::string packet;
  packet.push_back(static_cast<char>(payload.size() & 0xff));
  packet.push_back(static_cast<char>((payload.size() >> 8) & 0xff));
  packet.push_back(static_cast<char>((payload.size() >> 16) & 0xff));
  packet.push_back(static_cast<char>(state_.sequence++));
  packet += payload;
  state_.write_all(packet);
}

// The explicit length is needed because the payload begins with a zero byte, where a plain C
// string would end.
void FakeMySqlPeer::send_ok() { send(std::string("\x00\x00\x00\x02\x00\x00\x00", 7)); }

void FakeMySqlPeer::send_error(std::uint16_t number, std::string_view message) {
  std::string payload("\xff", 1);
  put2(payload, number);
  // The SQL state is the same whatever the error number.
  payload += "#28000";
  payload += message;
  send(payload);
}

void FakeMySqlPeer::switch_to(std::string_view plugin, std::string_view data) {
  std::string payload("\xfe", 1);
  payload += plugin;
  payload.push_back('\0');
  // The data goes out exactly as given; a plugin that expects a closing zero byte needs it in
  // `data`.
  payload += data;
  send(payload);
}

// The TLS request is an ordinary packet sent in the clear, so it is read before `ssl` is set. The
// sequence number it leaves carries on inside TLS. Handshake bytes are read by OpenSSL itself and
// do not enter the record. `serve` frees the SSL object, also after a failed handshake.
bool FakeMySqlPeer::accept_tls() {
  if (state_.server.tls == nullptr || !read()) return false;
  state_.ssl = SSL_new(state_.server.tls);
  SSL_set_fd(state_.ssl, state_.fd);
  return SSL_accept(state_.ssl) == 1;
}

void FakeMySqlPeer::serve_commands() {
  while (auto command = read()) {
    if (!command->empty() && (*command)[0] == 0x01) return;  // COM_QUIT
    send_ok();
  }
}

void FakeMySqlServer::Impl::serve() {
  while (!stopping) {
    // A second client waits in the listen queue until the first one's script has ended.
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    {
      const std::lock_guard lock(mutex);
      ++clients;
      client = fd;
    }
    FakeMySqlPeer::State state{*this, fd};
    FakeMySqlPeer peer(state);
    // Checked after the descriptor is published: either the destructor finds it and shuts it down,
    // or it looked earlier and `stopping` is already set.
    if (!stopping) script(peer);
    if (state.ssl != nullptr) SSL_free(state.ssl);
    ::close(fd);
    {
      const std::lock_guard lock(mutex);
      client = -1;
      ++finished;
    }
    changed.notify_all();
  }
}

FakeMySqlServer::FakeMySqlServer(Script script, const TestAuthority* authority, const std::string& address_text)
    : impl_(std::make_unique<Impl>()) {
  impl_->script = std::move(script);
  if (authority != nullptr) {
    const auto leaf = authority->issue("localhost");
    impl_->tls = SSL_CTX_new(TLS_server_method());
    // The memory BIOs read straight from `leaf` without copying, so it has to outlive the parsing.
    BIO* cert_bio = BIO_new_mem_buf(leaf.certificate.data(), static_cast<int>(leaf.certificate.size()));
    X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
    BIO* key_bio = BIO_new_mem_buf(leaf.key.data(), static_cast<int>(leaf.key.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
    if (cert == nullptr || key == nullptr || SSL_CTX_use_certificate(impl_->tls, cert) != 1 ||
        SSL_CTX_use_PrivateKey(impl_->tls, key) != 1) {
      throw std::runtime_error("fake MySQL server: certificate");
    }
    // The context holds references of its own to the certificate and key, so these can be
    // released.
    X509_free(cert);
    EVP_PKEY_free(key);
    BIO_free(cert_bio);
    BIO_free(key_bio);
  }
  impl_->listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  if (::inet_pton(AF_INET, address_text.c_str(), &address.sin_addr) != 1) {
    throw std::runtime_error("fake MySQL server: address");
  }
  socklen_t size = sizeof address;
  if (::bind(impl_->listener, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(impl_->listener, 16) != 0 ||
      ::getsockname(impl_->listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("fake MySQL server: listen");
  }
  impl_->port = ntohs(address.sin_port);
  // Started last, when the script, TLS context, listener and port are all in place. The thread
  // uses a bare pointer, which holds because the destructor joins it before `impl_` goes.
  impl_->thread = std::thread([impl = impl_.get()] { impl->serve(); });
}

FakeMySqlServer::~FakeMySqlServer() {
  impl_->stopping = true;
  ::shutdown(impl_->listener, SHUT_RDWR);
  {
    const std::lock_guard lock(impl_->mutex);
    if (impl_->client >= 0) ::shutdown(impl_->client, SHUT_RDWR);
  }
  // The lock is released by now, since the ending client needs it to record that it finished.
  impl_->thread.join();
  ::close(impl_->listener);
  if (impl_->tls != nullptr) SSL_CTX_free(impl_->tls);
}

std::uint16_t FakeMySqlServer::port() const { return impl_->port; }

// Counts clients since the server started, not since the last call, and waits without a time
// limit, so `clients` must not exceed the number that will come.
std::string FakeMySqlServer::received_from(int clients) const {
  std::unique_lock lock(impl_->mutex);
  impl_->changed.wait(lock, [&] { return impl_->finished >= clients; });
  return impl_->received;
}

// Includes a client whose script is still running.
int FakeMySqlServer::clients() const {
  const std::lock_guard lock(impl_->mutex);
  return impl_->clients;
}

}  // namespace vesk::test
