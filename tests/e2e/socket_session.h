#pragma once
// A client of a running server's "/ws" for black-box tests that send
// requests and read pushes on one socket: a reply is matched by its id, and
// the pushes that arrive meanwhile are kept in order for the test to look at.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.h"
#include "e2e/ui_server_process.h"
#include "support/ws_client.h"

namespace vesk::test {

// The value as JSON text, or "(absent)".
std::string json_text(const base::json::Value* value);
// The object member, or null when the value is absent or no object.
const base::json::Value* member(const base::json::Value* value, std::string_view key);
// A JSON string literal of `text`.
std::string json_string(std::string_view text);
// The connection spec (JSON) of a server's URL, for `engine` ("postgres",
// "mysql"), without its password.
std::string server_spec(std::string_view engine, std::string_view url);
// The draft's "password" read from a server's URL.
std::string password_from_url(std::string_view url);
// "ok" for a result; for an error its kind and message, "kind: message".
std::string outcome_of(const base::json::Value& reply);

class SocketSession {
 public:
  explicit SocketSession(std::uint16_t port);

  // The reply to one request (`params` left out when empty); a null value,
  // with a test failure, when the socket ends first.
  base::json::Value ask(std::string_view method, std::string_view params = {});
  // Sends a request without waiting for its reply: its id.
  std::uint64_t send(std::string_view method, std::string_view params = {});
  // The reply to request `id`; replies to others that come first are kept
  // for their turn, pushes in `pushes()`.
  base::json::Value reply_to(std::uint64_t id);
  // The next frame, parsed; none once the socket ends or sends no JSON.
  std::optional<base::json::Value> read_frame();
  // The first kept push that `matches`, reading on until one comes; null,
  // with a test failure naming `what`, when the socket ends first.
  const base::json::Value* wait_push(const std::function<bool(const base::json::Value&)>& matches,
                                     std::string_view what);
  // The first push of `event`.
  const base::json::Value* wait_event(std::string_view event);
  // The first push of `event` whose data's "jobId" is `job`.
  const base::json::Value* wait_job_push(std::string_view event, const std::string& job);

  std::vector<base::json::Value>& pushes() { return pushes_; }
  const std::vector<base::json::Value>& pushes() const { return pushes_; }
  WsClient& client() { return client_; }

 private:
  WsClient client_;
  std::uint64_t next_id_ = 0;
  std::vector<base::json::Value> pushes_;
  std::map<std::string, base::json::Value> replies_;
};

// A server process of the test's own with one socket to it.
class SocketServerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  base::json::Value ask(std::string_view method, std::string_view params = {}) { return socket_->ask(method, params); }
  std::vector<base::json::Value>& pushes() { return socket_->pushes(); }
  const std::vector<base::json::Value>& pushes() const { return socket_->pushes(); }
  const base::json::Value* wait_job_push(std::string_view event, const std::string& job) {
    return socket_->wait_job_push(event, job);
  }
  // Saves a connection of `spec` (its JSON) named `name` in environment
  // `env`, with `password` (the JSON of the draft's "password") when one is
  // given, then connects it: the handle, as JSON text.
  std::string save_and_connect(std::string_view name, std::string_view spec, std::string_view password = {},
                               std::string_view env = "dev");
  // The same for an SQLite file.
  std::string connect_sqlite_file(std::string_view name, const std::filesystem::path& file);
  // The same for a database server's URL ("postgresql://user:password@host:port/database").
  std::string connect_server(std::string_view name, std::string_view engine, std::string_view url);

  std::unique_ptr<UiServerProcess> server_;
  std::unique_ptr<SocketSession> socket_;
  // The ids of the connections saved by `save_and_connect`, as JSON text.
  std::vector<std::string> saved_ids_;
};

}  // namespace vesk::test
