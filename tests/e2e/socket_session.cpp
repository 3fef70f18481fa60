#include "e2e/socket_session.h"

#include <iostream>

#include <boost/url/parse.hpp>

#include "base/json/parse.h"
#include "base/json/writer.h"

namespace vesk::test {

using base::json::Value;

std::string json_text(const Value* value) { return value ? base::json::to_string(*value) : "(absent)"; }

const Value* member(const Value* value, std::string_view key) {
  if (!value || !value->is_object()) return nullptr;
  return value->as_object().find(key);
}

std::string json_string(std::string_view text) { return base::json::to_string(Value(text)); }

std::string server_spec(std::string_view engine, std::string_view url) {
  const auto parsed = boost::urls::parse_uri(url);
  if (!parsed) {
    ADD_FAILURE() << "not a URL: " << url;
    return "{}";
  }
  return R"({"engine":)" + json_string(engine) + R"(,"host":)" + json_string(parsed->host()) +
         R"(,"port":)" + std::string(parsed->port()) + R"(,"user":)" + json_string(parsed->user()) +
         R"(,"database":)" + json_string(std::string(parsed->path()).substr(1)) +
         R"(,"ssl":"prefer","readOnly":false,"tls":{}})";
}

std::string password_from_url(std::string_view url) { return R"({"kind":"fromUrl","url":)" + json_string(url) + "}"; }

std::string outcome_of(const Value& reply) {
  const Value* error = member(&reply, "error");
  if (!error) return "ok";
  const Value* kind = member(error, "kind");
  const Value* message = member(error, "message");
  if (!kind || !kind->is_string() || !message || !message->is_string()) return "(odd error) " + json_text(error);
  return std::string(kind->as_string()) + ": " + std::string(message->as_string());
}

SocketSession::SocketSession(std::uint16_t port) : client_(port, "/ws?token=" + encoded(web_token)) {}

Value SocketSession::ask(std::string_view method, std::string_view params) { return reply_to(send(method, params)); }

std::uint64_t SocketSession::send(std::string_view method, std::string_view params) {
  const std::uint64_t id = ++next_id_;
  std::string frame = R"({"id":)" + std::to_string(id) + R"(,"method":")" + std::string(method) + '"';
  if (!params.empty()) frame += R"(,"params":)" + std::string(params);
  client_.send_text(frame + '}');
  return id;
}

Value SocketSession::reply_to(std::uint64_t id) {
  const std::string wanted = std::to_string(id);
  if (auto kept = replies_.find(wanted); kept != replies_.end()) {
    Value reply = std::move(kept->second);
    replies_.erase(kept);
    return reply;
  }
  for (;;) {
    std::optional<Value> next = read_frame();
    if (!next) {
      ADD_FAILURE() << "no reply to request " << wanted;
      return Value();
    }
    if (const Value* replied = member(&*next, "id")) {
      std::string got = json_text(replied);
      if (got == wanted) return std::move(*next);
      replies_.insert_or_assign(std::move(got), std::move(*next));
      continue;
    }
    pushes_.push_back(std::move(*next));
  }
}

std::optional<Value> SocketSession::read_frame() {
  const auto text = client_.read_text();
  if (!text) return std::nullopt;
  auto parsed = base::json::parse(*text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

const Value* SocketSession::wait_push(const std::function<bool(const Value&)>& matches, std::string_view what) {
  for (std::size_t seen = 0;;) {
    for (; seen < pushes_.size(); ++seen) {
      if (matches(pushes_[seen])) return &pushes_[seen];
    }
    std::optional<Value> next = read_frame();
    if (!next) {
      ADD_FAILURE() << "no " << what;
      return nullptr;
    }
    if (!member(&*next, "id")) pushes_.push_back(std::move(*next));
  }
}

const Value* SocketSession::wait_event(std::string_view event) {
  const std::string quoted_event = json_string(event);
  return wait_push([&](const Value& push) { return json_text(member(&push, "event")) == quoted_event; },
                   std::string(event));
}

const Value* SocketSession::wait_job_push(std::string_view event, const std::string& job) {
  const std::string quoted_event = json_string(event);
  return wait_push(
      [&](const Value& push) {
        return json_text(member(&push, "event")) == quoted_event && json_text(member(member(&push, "data"), "jobId")) == job;
      },
      std::string(event) + " for job " + job);
}

std::string SocketServerTest::save_and_connect(std::string_view name, std::string_view spec,
                                               std::string_view password, std::string_view env) {
  std::string params = R"({"connection":{"name":)" + json_string(name) + R"(,"env":)" + json_string(env) +
                       R"(,"spec":)" + std::string(spec) + "}";
  if (!password.empty()) params += R"(,"password":)" + std::string(password);
  const Value saved = ask("saveConnection", params + "}");
  EXPECT_EQ(outcome_of(saved), "ok") << json_text(&saved);
  const std::string id = json_text(member(member(member(&saved, "result"), "connection"), "id"));
  saved_ids_.push_back(id);
  const Value connected = ask("connect", R"({"id":)" + id + "}");
  EXPECT_EQ(outcome_of(connected), "ok") << json_text(&connected);
  return json_text(member(member(&connected, "result"), "conn"));
}

std::string SocketServerTest::connect_sqlite_file(std::string_view name, const std::filesystem::path& file) {
  return save_and_connect(name, R"({"engine":"sqlite","host":"","user":"","file":)" + json_string(file.string()) +
                                    R"(,"ssl":"prefer","readOnly":false,"tls":{}})");
}

std::string SocketServerTest::connect_server(std::string_view name, std::string_view engine, std::string_view url) {
  return save_and_connect(name, server_spec(engine, url), password_from_url(url));
}

void SocketServerTest::SetUp() {
  server_ = std::make_unique<UiServerProcess>();
  socket_ = std::make_unique<SocketSession>(server_->port());
}

void SocketServerTest::TearDown() {
  socket_.reset();
  if (!server_) return;
  const auto ended = server_->stop();
  // What the server said explains most failures seen only from outside.
  if (HasFailure()) std::cerr << "server stderr: " << ended.err.substr(0, 6000) << '\n';
}

}  // namespace vesk::test
