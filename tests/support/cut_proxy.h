#pragma once
// A TCP relay of the test's own on loopback, between the app and a real
// server, that cuts a connection at a chosen point as a network would: a
// reset sent to the app, with or without the bytes just before it having
// reached the server. Every client is relayed on a thread of its own.

#include <cstdint>
#include <memory>
#include <string>

namespace vesk::test {

class CutProxy {
 public:
  enum class Cut : std::uint8_t {
    None,
    // Every new client is reset before a byte of the server's greeting.
    ResetOnAccept,
    // The first COMMIT a client sends after an INSERT on the same
    // connection never reaches the server; both sides are reset, so the
    // server rolls the transaction back.
    CommitLost,
    // That COMMIT reaches the server, which then sees the end of the
    // stream; the client is reset before the server's answer.
    CommitAnswerLost,
  };

  // Relays to 127.0.0.1:`port`.
  explicit CutProxy(std::uint16_t port);
  ~CutProxy();
  CutProxy(const CutProxy&) = delete;
  CutProxy& operator=(const CutProxy&) = delete;

  std::uint16_t port() const;
  // From now on. A COMMIT cut happens once; relaying then goes on uncut.
  void cut(Cut cut);
  // How many cuts were made so far.
  int cuts() const;
  // Resets every connection relayed now, both ways, as a blip does; back
  // once the app's sockets have had their reset.
  void reset_open();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vesk::test
