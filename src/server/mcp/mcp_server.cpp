#include "server/mcp/mcp_server.h"

#include <list>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>

#include "base/async/cancel_handle.h"
#include "base/async/race.h"
#include "base/async/task.h"
#include "base/json/parse.h"
#include "base/json/writer.h"
#include "server/mcp/line_writer.h"
#include "server/mcp/mcp_protocol.h"

namespace vesk::server {

namespace {

namespace json = base::json;

std::string result_line(const json::Value& id, const json::Value& result) {
  std::string out = "{\"jsonrpc\":\"2.0\",\"id\":";
  json::write(out, id);
  out += ",\"result\":";
  json::write(out, result);
  out += '}';
  return out;
}

std::string error_line(const json::Value& id, const JsonRpcError& error) {
  std::string out = "{\"jsonrpc\":\"2.0\",\"id\":";
  json::write(out, id);
  out += ",\"error\":{\"code\":" + std::to_string(error.code) + ",\"message\":";
  json::write_string(out, error.message);
  out += "}}";
  return out;
}

std::string notification_line(std::string_view method, const json::Value& params) {
  std::string out = "{\"jsonrpc\":\"2.0\",\"method\":";
  json::write_string(out, method);
  out += ",\"params\":";
  json::write(out, params);
  out += '}';
  return out;
}

bool is_blank(std::string_view line) { return line.find_first_not_of(" \t\r") == std::string_view::npos; }

// A JSON-RPC id: a string or a number.
bool valid_id(const json::Value& id) { return id.is_string() || id.is_number(); }

const json::Value* member(const json::Value& value, std::string_view key) {
  const json::Object* object = value.if_object();
  return object == nullptr ? nullptr : object->find(key);
}

std::string_view text_member(const json::Value& value, std::string_view key) {
  const json::Value* found = member(value, key);
  return found != nullptr && found->is_string() ? found->as_string() : std::string_view();
}

}  // namespace

struct McpConnection::State {
  std::shared_ptr<const McpServer> server;
  base::UnboundedReceiver<std::string>* lines = nullptr;
  boost::asio::any_io_executor executor;
  std::shared_ptr<LineWriter> out;
  std::shared_ptr<const json::Value> client_info;

  // The cancel signals of the tool calls still running, by their id's text.
  std::mutex mutex;
  std::unordered_map<std::string, base::CancelHandle> running;
  std::list<base::AbortOnDrop<void>> calls;

  void send(std::string line) const { out->send(std::move(line)); }
  void answer(const json::Value& id, const json::Value& result) const { send(result_line(id, result)); }
  void refuse(const json::Value& id, JsonRpcError error) const { send(error_line(id, error)); }

  // The next line, or none once the input ended or the output failed.
  base::Async<std::optional<std::string>> next_line() {
    auto next = co_await base::race(lines->recv(), out->failed().cancelled());
    if (next.index() == 1) co_return std::nullopt;
    co_return std::move(std::get<0>(next));
  }
};

namespace {

using State = McpConnection::State;

base::Async<void> run_tool_request(std::shared_ptr<State> state, json::Value id, std::string id_key,
                                   const ToolCatalog::Entry* entry, json::Value arguments, McpRequestContext context) {
  const base::CancelHandle cancel = context.cancel;
  auto calling = state->server->catalog.call(*entry, std::move(arguments), std::move(context));
  ToolCallAnswer answer = co_await std::move(calling);
  if (!answer) answer = params_error_to_tool_result(std::move(answer.error()));
  {
    std::lock_guard lock(state->mutex);
    auto found = state->running.find(id_key);
    if (found != state->running.end() && found->second == cancel) state->running.erase(found);
  }
  if (answer) {
    state->answer(id, tool_result_value(*answer));
  } else {
    state->refuse(id, answer.error());
  }
}

void start_tool_call(const std::shared_ptr<State>& state, const json::Value& id, json::Value params) {
  const json::Value* name = member(params, "name");
  if (name == nullptr || !name->is_string()) {
    state->refuse(id, {json_rpc_invalid_params, "tools/call needs the tool's name"});
    return;
  }
  const ToolCatalog::Entry* entry = state->server->catalog.find(name->as_string());
  if (entry == nullptr) {
    state->refuse(id, {json_rpc_invalid_params, "tool not found"});
    return;
  }
  json::Value arguments;
  if (json::Value* given = params.as_object().find("arguments")) {
    if (!given->is_null() && !given->is_object()) {
      state->refuse(id, {json_rpc_invalid_params, "tools/call arguments must be an object"});
      return;
    }
    arguments = std::move(*given);
  }
  McpRequestContext context;
  if (const json::Value* meta = member(params, "_meta")) context.meta = *meta;
  context.client_info = state->client_info;
  context.notify = [out = state->out](std::string_view method, json::Value notice) {
    out->send(notification_line(method, notice));
  };
  const std::string id_key = json::to_string(id);
  {
    std::lock_guard lock(state->mutex);
    state->running.insert_or_assign(id_key, context.cancel);
  }
  state->calls.remove_if([](const base::AbortOnDrop<void>& call) { return call.is_finished(); });
  auto call = run_tool_request(state, id, id_key, entry, std::move(arguments), std::move(context));
  state->calls.emplace_back(base::spawn(state->executor, std::move(call)));
}

void handle_request(const std::shared_ptr<State>& state, const json::Value& id, std::string_view method,
                    json::Value params) {
  if (method == "ping") {
    state->answer(id, json::Value(json::Object{}));
  } else if (method == "tools/list") {
    json::Array tools;
    for (json::Value& tool : state->server->catalog.list()) tools.push_back(std::move(tool));
    json::Object result;
    result.set("tools", json::Value(std::move(tools)));
    state->answer(id, json::Value(std::move(result)));
  } else if (method == "tools/call") {
    start_tool_call(state, id, std::move(params));
  } else if (method == "initialize") {
    state->refuse(id, {json_rpc_invalid_request, "The session has already started"});
  } else {
    state->refuse(id, {json_rpc_method_not_found, "Method not found"});
  }
}

void handle_notification(const std::shared_ptr<State>& state, std::string_view method, const json::Value& params) {
  if (method != "notifications/cancelled") return;
  const json::Value* request = member(params, "requestId");
  if (request == nullptr || !valid_id(*request)) return;
  std::lock_guard lock(state->mutex);
  if (auto found = state->running.find(json::to_string(*request)); found != state->running.end()) {
    found->second.cancel();
  }
}

void handle_line(const std::shared_ptr<State>& state, std::string_view line) {
  if (is_blank(line)) return;
  auto parsed = json::parse(line);
  if (!parsed) {
    state->refuse(json::Value(), {json_rpc_parse_error, "Parse error"});
    return;
  }
  json::Value& message = *parsed;
  const json::Value* id = member(message, "id");
  const json::Value* method = member(message, "method");
  if (!message.is_object() || (id != nullptr && !id->is_null() && !valid_id(*id))) {
    state->refuse(json::Value(), {json_rpc_invalid_request, "Invalid Request"});
    return;
  }
  const bool has_id = id != nullptr && !id->is_null();
  if (method == nullptr || !method->is_string()) {
    // A response from the client; this server asks nothing, so it is dropped.
    if (has_id && (member(message, "result") != nullptr || member(message, "error") != nullptr)) return;
    state->refuse(has_id ? *id : json::Value(), {json_rpc_invalid_request, "Invalid Request"});
    return;
  }
  json::Value params;
  if (json::Value* given = message.as_object().find("params")) params = std::move(*given);
  if (has_id) {
    handle_request(state, *id, method->as_string(), std::move(params));
  } else {
    handle_notification(state, method->as_string(), params);
  }
}

}  // namespace

McpConnection::McpConnection(std::shared_ptr<const McpServer> server, base::UnboundedReceiver<std::string>& lines,
                             int out_fd, boost::asio::any_io_executor executor)
    : state_(std::make_shared<State>()) {
  state_->server = std::move(server);
  state_->lines = &lines;
  state_->executor = executor;
  state_->out = std::make_shared<LineWriter>(out_fd);
}

McpConnection::~McpConnection() = default;

base::Async<std::expected<void, std::string>> McpConnection::start() {
  for (;;) {
    std::optional<std::string> line = co_await state_->next_line();
    if (!line) {
      co_return std::unexpected(state_->out->failed().is_cancelled()
                                    ? std::string("the output closed before the initialize request")
                                    : std::string("the input ended before the initialize request"));
    }
    if (is_blank(*line)) continue;
    auto parsed = json::parse(*line);
    if (!parsed) co_return std::unexpected(std::string("the first message is not JSON"));
    const json::Value* id = member(*parsed, "id");
    const std::string_view method = text_member(*parsed, "method");
    const bool request = id != nullptr && valid_id(*id);
    // A client may check that the server is alive before it starts.
    if (request && method == "ping") {
      state_->answer(*id, json::Value(json::Object{}));
      continue;
    }
    if (!request || method != "initialize") {
      co_return std::unexpected("expected an initialize request, got " +
                                (method.empty() ? std::string("a message without a method")
                                                : (request ? "the request " : "the notification ") +
                                                      std::string(method)));
    }
    const json::Value* params = member(*parsed, "params");
    const std::string_view requested = params == nullptr ? std::string_view() : text_member(*params, "protocolVersion");
    if (const json::Value* client = params == nullptr ? nullptr : member(*params, "clientInfo")) {
      state_->client_info = std::make_shared<const json::Value>(*client);
    }
    state_->answer(*id, server_info(negotiate_protocol_version(requested)));
    co_return std::expected<void, std::string>();
  }
}

base::Async<void> McpConnection::serve() {
  while (std::optional<std::string> line = co_await state_->next_line()) handle_line(state_, *line);
}

base::Async<void> McpConnection::wind_down() {
  {
    std::lock_guard lock(state_->mutex);
    for (auto& [id, cancel] : state_->running) cancel.cancel();
  }
  for (auto& call : state_->calls) co_await std::move(call).join();
  state_->calls.clear();
  // The writer ends once every answer queued before is written.
  state_->out->close();
  co_await state_->out->ended();
}

}  // namespace vesk::server
