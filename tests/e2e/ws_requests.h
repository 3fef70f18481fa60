#pragma once
// Requests over a running server's "/ws" for black-box tests: one request
// at a time, its reply matched by id (other frames, pushes, are passed
// over), given as its result or its error.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/parse.h"
#include "base/json/value.h"
#include "base/json/writer.h"
#include "e2e/ui_server_process.h"
#include "support/ws_client.h"

namespace vesk::test {

struct WsReply {
  std::optional<base::json::Value> result;  // none on an error
  std::string error;                        // "kind: message"; empty on success
  std::string text;                         // the reply as sent
};

class WsRequests {
 public:
  explicit WsRequests(std::uint16_t port) : client_(port, "/ws?token=" + encoded(web_token)) {}

  // `params` left out when empty.
  WsReply ask(std::string_view method, std::string_view params = {}) {
    const std::uint64_t id = ++next_id_;
    std::string frame = R"({"id":)" + std::to_string(id) + R"(,"method":")" + std::string(method) + '"';
    if (!params.empty()) frame += R"(,"params":)" + std::string(params);
    frame += '}';
    client_.send_text(frame);
    for (;;) {
      WsReply reply;
      const auto text = client_.read_text();
      if (!text) {
        reply.error = "(no reply)";
        return reply;
      }
      reply.text = *text;
      auto parsed = base::json::parse(*text);
      if (!parsed || !parsed->is_object()) {
        reply.error = "(not JSON)";
        return reply;
      }
      const auto& object = parsed->as_object();
      const auto* id_value = object.find("id");
      if (!id_value || base::json::to_string(*id_value) != std::to_string(id)) {
        keep_passed(std::move(*text));
        continue;
      }
      if (const auto* error = object.find("error"); error && error->is_object()) {
        const auto* kind = error->as_object().find("kind");
        const auto* message = error->as_object().find("message");
        reply.error = kind && message && kind->is_string() && message->is_string()
                          ? std::string(kind->as_string()) + ": " + std::string(message->as_string())
                          : "(odd error)";
        return reply;
      }
      if (const auto* result = object.find("result")) reply.result = *result;
      return reply;
    }
  }

  // The error of a request expected to fail, or "ok".
  std::string outcome(std::string_view method, std::string_view params = {}) {
    WsReply reply = ask(method, params);
    return reply.error.empty() ? std::string("ok") : reply.error;
  }

  // For requests sent without waiting; their ids must not be ones `ask` gives.
  WsClient& client() { return client_; }

  // Waits for a frame that holds `needle`: one of the last frames `ask`
  // passed over, or the next ones. False when the socket ended first.
  bool wait_for_frame(std::string_view needle) {
    for (const auto& frame : passed_) {
      if (frame.find(needle) != std::string::npos) return true;
    }
    for (;;) {
      const auto text = client_.read_text();
      if (!text) return false;
      if (text->find(needle) != std::string::npos) return true;
    }
  }

 private:
  void keep_passed(std::string frame) {
    if (passed_.size() == kept_passed) passed_.erase(passed_.begin());
    passed_.push_back(std::move(frame));
  }

  static constexpr std::size_t kept_passed = 64;
  WsClient client_;
  std::uint64_t next_id_ = 0;
  std::vector<std::string> passed_;
};

// A member of a reply object, or null when missing.
inline const base::json::Value& member(const base::json::Value& value, std::string_view key) {
  static const base::json::Value missing;
  if (!value.is_object()) return missing;
  const auto* found = value.as_object().find(key);
  return found ? *found : missing;
}

inline std::string text_of(const base::json::Value& value) {
  return value.is_string() ? std::string(value.as_string()) : base::json::to_string(value);
}

// The reply with the given id, read straight off the socket for a request
// sent on it by hand; the other frames are passed over.
inline std::string reply_of(WsClient& client, std::string_view id) {
  for (;;) {
    auto text = client.read_text();
    if (!text) return "(no reply)";
    auto parsed = base::json::parse(*text);
    if (parsed && base::json::to_string(member(*parsed, "id")) == id) return *text;
  }
}

// The params of "saveConnection" for an SQLite file, in environment "dev".
inline std::string sqlite_draft(std::string_view name, std::string_view file) {
  return R"({"connection":{"name":)" + base::json::to_string(base::json::Value(name)) +
         R"(,"env":"dev","spec":{"engine":"sqlite","host":"","user":"","file":)" +
         base::json::to_string(base::json::Value(file)) + R"(,"ssl":"prefer","readOnly":false,"tls":{}}}})";
}

// Saves `draft` (the params of "saveConnection") and connects it: the
// handle; empty, with a test failure, when either fails.
inline std::string save_and_connect(WsRequests& ws, std::string_view draft) {
  const WsReply saved = ws.ask("saveConnection", draft);
  if (!saved.result) {
    ADD_FAILURE() << "saveConnection: " << saved.error;
    return {};
  }
  const std::string id = base::json::to_string(member(member(*saved.result, "connection"), "id"));
  const WsReply connected = ws.ask("connect", R"({"id":)" + id + "}");
  if (!connected.result) {
    ADD_FAILURE() << "connect: " << connected.error;
    return {};
  }
  return text_of(member(*connected.result, "conn"));
}

}  // namespace vesk::test
