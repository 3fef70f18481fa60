#include "server/mcp/mcp_server.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <boost/json/error.hpp>

#include "base/async/cancel_handle.h"
#include "base/async/race.h"
#include "base/async/task.h"
#include "base/json/parse.h"
#include "base/json/writer.h"
#include "server/mcp/agent_message_limit.h"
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

// A line over the limit, refused without reading it.
JsonRpcError too_long_error() {
  return {json_rpc_invalid_request,
          "The message is over the " + std::to_string(agent_socket_max_message / (1024 * 1024)) + " MiB limit"};
}

// A depth refusal names the limit; a client cannot guess it from a bare
// parse error.
JsonRpcError parse_error(const std::error_code& error) {
  if (error == std::error_code(boost::system::error_code(boost::json::error::too_deep))) {
    return {json_rpc_parse_error,
            "Parse error: nested deeper than " + std::to_string(json::kDefaultMaxDepth) + " levels"};
  }
  return {json_rpc_parse_error, "Parse error"};
}

// How the session start names a first message that is not initialize.
std::string first_message(std::string_view method, bool request, bool has_id) {
  if (method.empty()) return "a message without a method";
  if (request) return "the request " + std::string(method);
  if (has_id) return "the request " + std::string(method) + " with an invalid id";
  return "the notification " + std::string(method);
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

// The answers to one JSON-RPC batch, sent together as one array once every
// request in it is answered (or withdrawn).
class BatchAnswers {
 public:
  BatchAnswers(std::shared_ptr<LineWriter> out, std::size_t requests) : out_(std::move(out)), waiting_(requests) {}

  void add(std::string answer) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(answer));
    finish_one();
  }
  // A request withdrawn by the client: it is owed no answer.
  void drop() {
    std::lock_guard lock(mutex_);
    finish_one();
  }

 private:
  void finish_one() {
    if (waiting_ == 0 || --waiting_ > 0) return;
    if (answers_.empty()) return;
    std::string line = "[";
    for (std::size_t i = 0; i < answers_.size(); ++i) {
      if (i > 0) line += ',';
      line += answers_[i];
    }
    line += ']';
    answers_.clear();
    out_->send(std::move(line));
  }

  std::shared_ptr<LineWriter> out_;
  std::mutex mutex_;
  std::vector<std::string> answers_;
  std::size_t waiting_;
};

using Batch = std::shared_ptr<BatchAnswers>;

struct McpConnection::State {
  std::shared_ptr<const McpServer> server;
  base::UnboundedReceiver<ClientLine>* lines = nullptr;
  boost::asio::any_io_executor executor;
  std::shared_ptr<LineWriter> out;
  std::shared_ptr<const json::Value> client_info;
  // The protocol version agreed lets the client send batches.
  bool batches = false;

  // A tool call still running: its cancel signal, and whether the client
  // withdrew it with notifications/cancelled, after which nothing may be
  // written for it (the client has forgotten the id, or given it to
  // another request).
  struct RunningCall {
    base::CancelHandle cancel;
    std::shared_ptr<std::atomic<bool>> withdrawn;
  };
  // The tool calls still running, by their id's text.
  std::mutex mutex;
  std::unordered_map<std::string, RunningCall> running;
  // The tool call tasks by number. A call that ends leaves its number in
  // `ended` (under the mutex) and the next call start drops those tasks, so
  // no start walks every call of a client that pipelines thousands.
  std::unordered_map<std::uint64_t, base::AbortOnDrop<void>> calls;
  std::vector<std::uint64_t> ended;
  std::uint64_t next_call = 0;

  void send(std::string line) const { out->send(std::move(line)); }
  void answer(const json::Value& id, const json::Value& result) const { send(result_line(id, result)); }
  void refuse(const json::Value& id, JsonRpcError error) const { send(error_line(id, error)); }
  // An answer to a request on its own line, or into its batch.
  void reply(const Batch& batch, std::string line) const {
    if (batch) {
      batch->add(std::move(line));
    } else {
      send(std::move(line));
    }
  }

  // The next line, or none once the input ended or the output failed.
  base::Async<std::optional<ClientLine>> next_line() {
    auto next = co_await base::race(lines->recv(), out->failed().cancelled());
    if (next.index() == 1) co_return std::nullopt;
    co_return std::move(std::get<0>(next));
  }
};

namespace {

using State = McpConnection::State;

base::Async<void> run_tool_request(std::shared_ptr<State> state, json::Value id, std::string id_key,
                                   std::uint64_t number, const ToolCatalog::Entry* entry, json::Value arguments,
                                   McpRequestContext context, std::shared_ptr<std::atomic<bool>> withdrawn,
                                   Batch batch) {
  const base::CancelHandle cancel = context.cancel;
  auto calling = state->server->catalog.call(*entry, std::move(arguments), std::move(context));
  ToolCallAnswer answer = co_await std::move(calling);
  if (!answer) answer = params_error_to_tool_result(std::move(answer.error()));
  {
    std::lock_guard lock(state->mutex);
    auto found = state->running.find(id_key);
    if (found != state->running.end() && found->second.cancel == cancel) state->running.erase(found);
    state->ended.push_back(number);
  }
  if (withdrawn->load()) {
    if (batch) batch->drop();
    co_return;
  }
  if (answer) {
    state->reply(batch, result_line(id, tool_result_value(*answer)));
  } else {
    state->reply(batch, error_line(id, answer.error()));
  }
}

void start_tool_call(const std::shared_ptr<State>& state, const json::Value& id, json::Value params,
                     const Batch& batch) {
  const json::Value* name = member(params, "name");
  if (name == nullptr || !name->is_string()) {
    state->reply(batch, error_line(id, {json_rpc_invalid_params, "tools/call needs the tool's name"}));
    return;
  }
  const ToolCatalog::Entry* entry = state->server->catalog.find(name->as_string());
  if (entry == nullptr) {
    state->reply(batch, error_line(id, {json_rpc_invalid_params, "tool not found"}));
    return;
  }
  json::Value arguments;
  if (json::Value* given = params.as_object().find("arguments")) {
    if (!given->is_null() && !given->is_object()) {
      state->reply(batch, error_line(id, {json_rpc_invalid_params, "tools/call arguments must be an object"}));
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
  auto withdrawn = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lock(state->mutex);
    state->running.insert_or_assign(id_key, State::RunningCall{context.cancel, withdrawn});
  }
  std::vector<std::uint64_t> ended;
  {
    std::lock_guard lock(state->mutex);
    ended.swap(state->ended);
  }
  for (const std::uint64_t number : ended) state->calls.erase(number);
  const std::uint64_t number = state->next_call++;
  auto call = run_tool_request(state, id, id_key, number, entry, std::move(arguments), std::move(context),
                               std::move(withdrawn), batch);
  state->calls.emplace(number, base::spawn(state->executor, std::move(call)));
}

void handle_request(const std::shared_ptr<State>& state, const json::Value& id, std::string_view method,
                    json::Value params, const Batch& batch) {
  if (method == "ping") {
    state->reply(batch, result_line(id, json::Value(json::Object{})));
  } else if (method == "tools/list") {
    json::Array tools;
    for (json::Value& tool : state->server->catalog.list()) tools.push_back(std::move(tool));
    json::Object result;
    result.set("tools", json::Value(std::move(tools)));
    state->reply(batch, result_line(id, json::Value(std::move(result))));
  } else if (method == "tools/call") {
    start_tool_call(state, id, std::move(params), batch);
  } else if (method == "initialize") {
    state->reply(batch, error_line(id, {json_rpc_invalid_request, "The session has already started"}));
  } else {
    state->reply(batch, error_line(id, {json_rpc_method_not_found, "Method not found"}));
  }
}

void handle_notification(const std::shared_ptr<State>& state, std::string_view method, const json::Value& params) {
  if (method != "notifications/cancelled") return;
  const json::Value* request = member(params, "requestId");
  if (request == nullptr || !valid_id(*request)) return;
  std::lock_guard lock(state->mutex);
  if (auto found = state->running.find(json::to_string(*request)); found != state->running.end()) {
    found->second.withdrawn->store(true);
    found->second.cancel.cancel();
  }
}

// Whether a message of a batch is owed an answer: anything but a
// notification or a response from the client.
bool owed_answer(const json::Value& message) {
  const json::Value* id = member(message, "id");
  const json::Value* method = member(message, "method");
  if (!message.is_object()) return true;
  if (method == nullptr || !method->is_string()) {
    return !(id != nullptr && (member(message, "result") != nullptr || member(message, "error") != nullptr));
  }
  return id != nullptr;
}

void handle_message(const std::shared_ptr<State>& state, json::Value& message, const Batch& batch) {
  const json::Value* id = member(message, "id");
  const json::Value* method = member(message, "method");
  const bool null_id = id != nullptr && id->is_null();
  if (!message.is_object() || (id != nullptr && !null_id && !valid_id(*id))) {
    state->reply(batch, error_line(json::Value(), {json_rpc_invalid_request, "Invalid Request"}));
    return;
  }
  const bool has_id = id != nullptr && !null_id;
  if (method == nullptr || !method->is_string()) {
    // A response from the client; this server asks nothing, so it is dropped.
    if (id != nullptr && (member(message, "result") != nullptr || member(message, "error") != nullptr)) return;
    state->reply(batch, error_line(has_id ? *id : json::Value(), {json_rpc_invalid_request, "Invalid Request"}));
    return;
  }
  // A request must name itself with a string or a number; a null id is
  // neither a request nor a notification.
  if (null_id) {
    state->reply(batch, error_line(json::Value(), {json_rpc_invalid_request, "Invalid Request"}));
    return;
  }
  json::Value params;
  if (json::Value* given = message.as_object().find("params")) params = std::move(*given);
  if (has_id) {
    handle_request(state, *id, method->as_string(), std::move(params), batch);
  } else {
    handle_notification(state, method->as_string(), params);
  }
}

void handle_line(const std::shared_ptr<State>& state, const ClientLine& line) {
  if (line.too_long) {
    state->refuse(json::Value(), too_long_error());
    return;
  }
  if (is_blank(line.text)) return;
  auto parsed = json::parse(line.text);
  if (!parsed) {
    state->refuse(json::Value(), parse_error(parsed.error()));
    return;
  }
  json::Value& message = *parsed;
  // A batch, under the version that has them: each message handled as if
  // sent alone, the answers together in one array. An empty one is no
  // batch.
  if (json::Array* batch = message.if_array(); batch != nullptr && state->batches && !batch->empty()) {
    const auto owed = static_cast<std::size_t>(std::count_if(batch->begin(), batch->end(), owed_answer));
    Batch answers = owed == 0 ? nullptr : std::make_shared<BatchAnswers>(state->out, owed);
    for (json::Value& item : *batch) {
      if (owed_answer(item)) {
        handle_message(state, item, answers);
      } else {
        handle_message(state, item, nullptr);
      }
    }
    return;
  }
  handle_message(state, message, nullptr);
}

}  // namespace

McpConnection::McpConnection(std::shared_ptr<const McpServer> server, base::UnboundedReceiver<ClientLine>& lines,
                             int out_fd, boost::asio::any_io_executor executor, std::shared_ptr<StdioBacklog> backlog)
    : state_(std::make_shared<State>()) {
  state_->server = std::move(server);
  state_->lines = &lines;
  state_->executor = executor;
  state_->out = std::make_shared<LineWriter>(out_fd, std::move(backlog));
}

// The tool call tasks hold the state too: they are aborted here, or they
// would outlive the connection.
McpConnection::~McpConnection() {
  auto calls = std::move(state_->calls);
  state_->calls.clear();
}

base::Async<std::expected<void, std::string>> McpConnection::start() {
  for (;;) {
    std::optional<ClientLine> line = co_await state_->next_line();
    if (!line) {
      co_return std::unexpected(state_->out->failed().is_cancelled()
                                    ? std::string("the output closed before the initialize request")
                                    : std::string("the input ended before the initialize request"));
    }
    if (line->too_long) {
      state_->refuse(json::Value(), too_long_error());
      co_return std::unexpected(std::string("the first message is over the limit"));
    }
    if (is_blank(line->text)) continue;
    auto parsed = json::parse(line->text);
    if (!parsed) co_return std::unexpected(std::string("the first message is not JSON"));
    const json::Value* id = member(*parsed, "id");
    const std::string_view method = text_member(*parsed, "method");
    const bool request = id != nullptr && valid_id(*id);
    // A client may check that the server is alive before it starts.
    if (request && method == "ping") {
      state_->answer(*id, json::Value(json::Object{}));
      continue;
    }
    // A notification asks for nothing, so one sent early is ignored, as
    // any notification this server does not act on.
    if (id == nullptr && !method.empty() && parsed->is_object()) continue;
    if (!request || method != "initialize") {
      // A request is answered before the session ends, so its client is not
      // left waiting.
      if (request) {
        state_->refuse(*id, {json_rpc_invalid_request, "The session has not started: send initialize first"});
      } else if (id != nullptr && !method.empty()) {
        state_->refuse(json::Value(), {json_rpc_invalid_request, "Invalid Request"});
      }
      co_return std::unexpected("expected an initialize request, got " + first_message(method, request, id != nullptr));
    }
    const json::Value* params = member(*parsed, "params");
    const std::string_view requested = params == nullptr ? std::string_view() : text_member(*params, "protocolVersion");
    if (const json::Value* client = params == nullptr ? nullptr : member(*params, "clientInfo")) {
      state_->client_info = std::make_shared<const json::Value>(*client);
    }
    const std::string_view agreed = negotiate_protocol_version(requested);
    state_->batches = agreed == mcp_batch_version;
    state_->answer(*id, server_info(agreed));
    co_return std::expected<void, std::string>();
  }
}

base::Async<void> McpConnection::serve() {
  while (std::optional<ClientLine> line = co_await state_->next_line()) handle_line(state_, *line);
}

base::Async<void> McpConnection::wind_down() {
  {
    std::lock_guard lock(state_->mutex);
    // Calls still running at the end are answered: their clients are owed
    // an outcome.
    for (auto& [id, call] : state_->running) call.cancel.cancel();
  }
  auto calls = std::move(state_->calls);
  state_->calls.clear();
  for (auto& [number, call] : calls) co_await std::move(call).join();
  // The writer ends once every answer queued before is written.
  state_->out->close();
  co_await state_->out->ended();
}

}  // namespace vesk::server
