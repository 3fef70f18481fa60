#pragma once
// The query tab rows' fixture: the shared socket fixture with the run
// requests, a job's pushes and the replies' outcomes as the rows compare them.

#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.h"
#include "e2e/socket_session.h"

namespace vesk::test {

class QuerySocketFixture : public SocketServerTest {
 protected:
  // The reply's result as text.
  std::string result_of(std::string_view method, std::string_view params = {}) {
    const base::json::Value reply = ask(method, params);
    return json_text(member(&reply, "result"));
  }

  // The first push of `event` whose data's "jobId" is `job`, reading on
  // until it comes; the pushes read stay in `pushes()`.
  const base::json::Value* wait_push(std::string_view event, const std::string& job) {
    return wait_job_push(event, job);
  }

  // The events of the job's pushes so far, in order, as JSON texts.
  std::vector<std::string> events_of(const std::string& job) const {
    std::vector<std::string> out;
    for (const base::json::Value& push : pushes()) {
      if (json_text(member(member(&push, "data"), "jobId")) == job) out.push_back(json_text(member(&push, "event")));
    }
    return out;
  }

  // "ok", or the error's kind and message as JSON texts.
  static std::string outcome(const base::json::Value& reply) {
    const base::json::Value* error = member(&reply, "error");
    if (!error) return "ok";
    return json_text(member(error, "kind")) + ": " + json_text(member(error, "message"));
  }

  static std::string run_params(const std::string& conn, int tab, std::string_view sql, std::string_view extra = {}) {
    return R"({"conn":)" + conn + R"(,"tab":)" + std::to_string(tab) + R"(,"sql":")" + std::string(sql) +
           R"(","scope":"current","atomic":false)" + std::string(extra) + "}";
  }
};

}  // namespace vesk::test
