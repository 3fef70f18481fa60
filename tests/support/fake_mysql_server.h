#pragma once
// A MySQL server of the test's own on loopback: each client it accepts is
// answered by the test's script, step by step, as a lying server may answer,
// and every byte clients send it is kept (inside TLS, as decrypted).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::test {

class TestAuthority;

class FakeMySqlPeer {
 public:
  struct Greeting {
    bool offer_tls = false;
    std::string plugin = "mysql_native_password";
    std::string version = "5.5.5-10.11.0-MariaDB-fake";
  };
  // The server's first packet; its scramble is `scramble()`.
  void greet(const Greeting& greeting);
  // The next packet's payload from the client; none once it went.
  std::optional<std::string> read();
  // A packet with the sequence number after the one last read or sent.
  void send(std::string_view payload);
  void send_ok();
  void send_error(std::uint16_t number, std::string_view message);
  // An auth switch request to `plugin`, with `data` after the name.
  void switch_to(std::string_view plugin, std::string_view data);
  // Reads the client's TLS request and takes the TLS handshake; false when
  // either failed.
  bool accept_tls();
  // Answers every command with OK until the client goes.
  void serve_commands();

  static std::string scramble() { return "abcdefghijklmnopqrst"; }

  struct State;
  explicit FakeMySqlPeer(State& state) : state_(state) {}

 private:
  State& state_;
};

class FakeMySqlServer {
 public:
  using Script = std::function<void(FakeMySqlPeer&)>;
  // `authority` signs the certificate for "localhost" that `accept_tls`
  // shows; `address` is a loopback address to listen on.
  explicit FakeMySqlServer(Script script, const TestAuthority* authority = nullptr,
                           const std::string& address = "127.0.0.1");
  ~FakeMySqlServer();
  FakeMySqlServer(const FakeMySqlServer&) = delete;
  FakeMySqlServer& operator=(const FakeMySqlServer&) = delete;

  std::uint16_t port() const;
  // Everything clients sent, once `clients` clients came and their
  // scripts ended (a script ends at the latest when its client goes).
  std::string received_from(int clients) const;
  // How many clients the server accepted so far.
  int clients() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vesk::test
