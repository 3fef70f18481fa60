#pragma once
// A PostgreSQL server of the test's own on loopback: it refuses TLS, takes
// every login without a password, and answers each statement as the test's
// script says, or never. Every client is served on a thread of its own, so a
// second login (a cancel) is answered while the first waits.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vesk::test {

class FakePgServer {
 public:
  struct Answer {
    // The server stops answering this client for good: it reads on and
    // says nothing until the client goes.
    bool silent = false;
    std::vector<std::string> columns;
    std::vector<std::vector<std::optional<std::string>>> rows;
    std::string tag = "SELECT 0";
    // `rows` are sent again and again, without an end, as a lying server
    // may: until the client goes, or past what any answer could hold.
    bool endless = false;
  };
  // The answer to one statement's text. Left out: a command tag alone.
  using Script = std::function<Answer(const std::string& sql)>;

  // Each client's backend process id, as its login reports it.
  static constexpr std::int32_t backend_pid = 4242;

  // `reports_version`: whether the login reports "server_version", as every
  // PostgreSQL server does; without it a client must ask.
  explicit FakePgServer(Script script, bool reports_version = true);
  ~FakePgServer();
  FakePgServer(const FakePgServer&) = delete;
  FakePgServer& operator=(const FakePgServer&) = delete;

  std::uint16_t port() const;
  // Every statement received so far, in order, each as its text followed
  // by its parameters, one a line.
  std::vector<std::string> statements() const;
  // Endless answers that ended because their client went, and those that
  // reached the server's own bound first (the client kept reading).
  int endless_cut_by_client() const;
  int endless_ran_out() const;
  // Waits until an endless answer ended either way; false when none did
  // within a minute.
  bool wait_endless_end() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vesk::test
