#pragma once
// A local HTTPS server for tests of outgoing requests: its own certificate
// authority made at test time, replies chosen per request target, and a
// record of every request it read.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vesk::test {

// A fresh authority, written as PEM to `ca_file()` (for SSL_CERT_FILE).
class TestAuthority {
 public:
  explicit TestAuthority(const std::filesystem::path& folder);
  ~TestAuthority();
  TestAuthority(const TestAuthority&) = delete;
  TestAuthority& operator=(const TestAuthority&) = delete;

  const std::filesystem::path& ca_file() const { return ca_file_; }

  // A key and a certificate for the DNS name `name`, signed by this
  // authority, as PEM texts.
  struct Leaf {
    std::string certificate;
    std::string key;
  };
  Leaf issue(const std::string& name) const;

 private:
  struct Keys;
  std::unique_ptr<Keys> keys_;
  std::filesystem::path ca_file_;
};

struct StandInReply {
  unsigned status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // Holds the answer back until the stand-in goes.
  bool hang = false;
  // When not empty: written as it is, in place of a response built from
  // the fields above, then `raw_repeat` over and over until the peer goes.
  std::string raw;
  std::string raw_repeat;
};

struct StandInRequest {
  std::string target;
  std::string user_agent;
  std::vector<std::string> header_names;
};

class HttpsStandIn {
 public:
  // Serves on 127.0.0.1 with a certificate for `name`.
  HttpsStandIn(const TestAuthority& authority, const std::string& name = "localhost");
  ~HttpsStandIn();
  HttpsStandIn(const HttpsStandIn&) = delete;
  HttpsStandIn& operator=(const HttpsStandIn&) = delete;

  std::uint16_t port() const { return port_; }
  // "https://localhost:<port>"
  std::string origin() const;

  // The reply for an exact target (path and query); other targets get 404.
  void set(const std::string& target, StandInReply reply);
  std::vector<StandInRequest> requests() const;
  // Waits until at least `count` requests were read; false when `limit`
  // passed first.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(60)) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::uint16_t port_ = 0;
};

}  // namespace vesk::test
