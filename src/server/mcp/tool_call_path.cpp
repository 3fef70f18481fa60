/*
 * Takes one tool call from the client's request to its result. `run_tool_call` settles the
 * client's name, refuses what is too large, and then waits for either the forwarded call or the
 * request's cancel, whichever ends first. `forward_tool_call` holds the lock of the shared
 * `RelayState` through the whole relay, so calls on one state run one after another. The `started`
 * flag is shared between the relay and the waiting side, and decides which of the two cancel texts
 * is given.
 */
#include "server/mcp/tool_call_path.h"

#include <atomic>
#include <charconv>
#include <cstdint>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "base/async/cancel_handle.h"
#include "base/async/sleep.h"
#include "base/async/task.h"
#include "base/text/random_uuid.h"
#include "base/text/white_space.h"
#include "server/mcp/agent_message_limit.h"
#include "server/mcp/agent_records.h"
#include "server/mcp/relay_tool_call.h"

namespace vesk::server {

namespace json = base::json;

namespace {

// A null `value` or one that is no object gives null, so lookups can be chained without checks
// between them. The pointer leads into `value` and must not outlive it.
const json::Value* member(const json::Value* value, std::string_view key) {
  if (value == nullptr) return nullptr;
  const json::Object* object = value->if_object();
  return object == nullptr ? nullptr : object->find(key);
}

// The whole text must be consumed: "1.5" stops at the point and is refused, and
// "9223372036854775808" is refused as out of range.
bool fits_i64(std::string_view text) {
  std::int64_t out = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

// Sends "notifications/progress" every interval until aborted.
base::Async<void> send_progress(McpRequestContext context, json::Value token, std::chrono::milliseconds interval) {
  // The sleep comes first, so a call that ends within one interval sends no notice. The count
  // starts at 1 and rises with each round, and the loop has no exit of its own.
  for (std::uint64_t n = 1;; ++n) {
    co_await base::sleep_for(interval);
    json::Object notice;
    notice.set("progressToken", token);
    notice.set("progress", json::Value(n));
    notice.set("message", json::Value(std::string(progress_message)));
    if (context.notify) context.notify("notifications/progress", json::Value(std::move(notice)));
  }
}

}  // namespace

std::string settle_client_name(const json::Value& meta, const json::Value* initialize_info) {
  const json::Value* info = member(&meta, "io.modelcontextprotocol/clientInfo");
  // Information in the request wins as a whole: when it is there but has no usable name, the
  // result is "MCP client", not the name given at initialize.
  if (info == nullptr) info = initialize_info;
  const json::Value* name = member(info, "name");
  const std::string_view trimmed =
      name != nullptr && name->is_string() ? base::trim_white_space(name->as_string()) : std::string_view();
  if (trimmed == "claude-code") return "Claude Code";
  if (trimmed.empty()) return "MCP client";
  return std::string(trimmed);
}

std::optional<json::Value> progress_token(const json::Value& meta) {
  const json::Value* token = member(&meta, "progressToken");
  if (token == nullptr) return std::nullopt;
  if (token->is_string()) return *token;
  if (token->is_number() && fits_i64(token->number_text())) return *token;
  return std::nullopt;
}

std::optional<ToolResult> oversized_call_refusal(const std::string& client_name, const json::Value& meta,
                                                 const engine::AgentTool& tool) {
  const std::string limit = std::to_string(max_repeated_text) + "-byte limit.";
  if (client_name.size() > max_repeated_text) return ToolResult{"The client name is over the " + limit, true};
  const json::Value* token = member(&meta, "progressToken");
  // Only text is measured here; a number has its bound in `progress_token`, which drops one that
  // does not fit.
  if (token != nullptr && token->is_string() && token->as_string().size() > max_repeated_text) {
    return ToolResult{"The progress token is over the " + limit, true};
  }
  // Measured as it would be relayed, with the largest request id. Session
  // ids are UUID texts of one length, so a fresh one stands in for the
  // state's, which only the relay lock's holder may read.
  const AgentSessionDto session{base::new_random_uuid(), client_name};
  const std::size_t size =
      agent_request_text(UINT64_MAX, "agentCall", agent_call_params_value(session, tool)).size();
  if (size > agent_socket_max_message) {
    return ToolResult{"The call is too large for VESK: it is over the " +
                          std::to_string(agent_socket_max_message / (1024 * 1024)) +
                          " MiB limit of one call. Send less at a time.",
                      true};
  }
  return std::nullopt;
}

base::Async<ToolResult> forward_tool_call(std::shared_ptr<RelayState> state, engine::AgentTool tool,
                                          std::string client_name, StartedFlag started) {
  // Held until this coroutine ends. The client name is written only after the lock is taken,
  // because `fields` is shared with the other calls and an earlier write could put this name on a
  // call still being relayed.
  auto held = co_await state->lock.lock();
  state->fields.client_name = std::move(client_name);
  auto relaying = relay_tool_call(state->fields, std::move(tool), std::move(started));
  co_return co_await std::move(relaying);
}

base::Async<ToolResult> run_tool_call(std::shared_ptr<RelayState> state, McpRequestContext context,
                                      engine::AgentTool tool) {
  std::string client_name = settle_client_name(context.meta, context.client_info.get());
  // Refused here, not after a wait for the app: no retry could mend it.
  if (auto refusal = oversized_call_refusal(client_name, context.meta, tool)) co_return std::move(*refusal);
  auto started = std::make_shared<std::atomic<bool>>(false);
  const std::optional<json::Value> token = progress_token(context.meta);
  // Must be read before the next statement moves `state` away.
  const std::chrono::milliseconds interval = state->fields.times.progress_interval;  // fixed at start
  auto forwarding = forward_tool_call(std::move(state), std::move(tool), std::move(client_name), started);
  std::optional<base::AbortOnDrop<void>> progress;
  if (token) {
    auto executor = co_await boost::asio::this_coro::executor;
    progress.emplace(base::spawn(executor, send_progress(context, *token, interval)));
  }
  const base::CancelHandle cancel = context.cancel;
  auto ended = co_await base::until_cancelled(cancel, std::move(forwarding));
  // Stops the notices before the result is returned, on both the finished and the cancelled path.
  progress.reset();
  if (ended) co_return std::move(*ended);
  const bool begun = started->load(std::memory_order_acquire);
  co_return ToolResult{std::string(begun ? cancelled_after_start_text : cancelled_text), true};
}

}  // namespace vesk::server
