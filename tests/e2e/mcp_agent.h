#pragma once
// One agent: a real "vesk mcp" on the data folder of a running app, which
// carries its tool calls to the app as one agent session. Started without
// waiting, so that many agents come up side by side.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json/parse.h"
#include "base/json/value.h"
#include "base/json/writer.h"
#include "support/process.h"

namespace vesk::test {

struct ToolAnswer {
  std::string text;
  bool is_error = false;
};

class McpAgent {
 public:
  McpAgent(const std::filesystem::path& home, const std::filesystem::path& data) {
    ProcessOptions options;
    options.env = {{"HOME", home.string()}, {"PATH", "/usr/bin:/bin"}};
    child_ = std::make_unique<ChildProcess>(std::vector<std::string>{VESK_BINARY, "mcp", "--data-dir", data.string()},
                                            options);
    send(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
         R"("capabilities":{},"clientInfo":{"name":"e2e-agent","version":"1"}}})");
  }

  // Waits for the answer to the initialize request: false when none came.
  bool ready() {
    if (ready_) return true;
    ready_ = read_result("0").has_value();
    if (ready_) send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    return ready_;
  }

  // Sends a call without waiting for its answer: its request id.
  std::string start(const std::string& tool, const std::string& arguments) {
    EXPECT_TRUE(ready());
    const std::string id = std::to_string(++next_id_);
    send(R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"tools/call","params":{"name":")" + tool +
         R"(","arguments":)" + arguments + "}}");
    return id;
  }

  // The answer of the call `start` sent; a failed expectation when none.
  ToolAnswer answer(const std::string& id) {
    const std::optional<base::json::Value> result = read_result(id);
    const base::json::Value* content = result && result->is_object() ? result->as_object().find("content") : nullptr;
    if (!content || !content->is_array() || content->as_array().empty()) {
      ADD_FAILURE() << "call " << id << ": no tool result";
      return {};
    }
    const base::json::Value* text = content->as_array()[0].as_object().find("text");
    const base::json::Value* error = result->as_object().find("isError");
    return ToolAnswer{text && text->is_string() ? std::string(text->as_string()) : std::string(),
                      error && error->is_bool() && error->as_bool()};
  }

  ToolAnswer call(const std::string& tool, const std::string& arguments) { return answer(start(tool, arguments)); }

  // Ends the agent the way a client that goes away does: its input closes.
  void close() { child_->close_input(); }
  ChildProcess& process() { return *child_; }

  static std::string quoted(std::string_view text) {
    std::string out;
    base::json::write_string(out, text);
    return out;
  }

 private:
  void send(const std::string& line) { child_->write_input(line + "\n"); }

  // Answers to other requests read first are kept for their turn.
  std::optional<base::json::Value> read_result(const std::string& id) {
    for (;;) {
      if (auto kept = early_.find(id); kept != early_.end()) {
        base::json::Value found = std::move(kept->second);
        early_.erase(kept);
        return found;
      }
      // Long enough for an ASan build to start on a loaded machine; only a
      // process that never answers reaches it.
      const auto line = child_->read_line(std::chrono::minutes(5));
      if (!line) return std::nullopt;
      auto message = base::json::parse(*line);
      if (!message || !message->is_object()) continue;
      const base::json::Value* got = message->as_object().find("id");
      const base::json::Value* result = message->as_object().find("result");
      if (got == nullptr) continue;
      if (result == nullptr) {
        ADD_FAILURE() << *line;
        continue;
      }
      early_[base::json::to_string(*got)] = *result;
    }
  }

  std::unique_ptr<ChildProcess> child_;
  bool ready_ = false;
  int next_id_ = 0;
  std::map<std::string, base::json::Value> early_;
};

}  // namespace vesk::test
