#pragma once
// An engine that answers administration statements with recorded rows: each
// statement is matched by a fragment of its text, and every statement, its
// parameters and every executed text are kept in order. Operations that
// administration does not use throw.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/stub_engine.h"

namespace vesk::core::test {

class RecordedEngine final : public StubEngine {
 public:
  explicit RecordedEngine(EngineKind kind, bool read_only = false)
      : StubEngine(kind, read_only, "not used by administration") {}

  struct Answer {
    std::string fragment;  // the first answer whose fragment the statement holds is given
    Result<std::vector<RawRow>> rows;
  };
  struct Query {
    std::string sql;
    std::vector<std::string> params;
  };

  Result<std::string> version = std::string("Recorded 1.0");
  std::vector<Answer> answers;
  Result<std::uint64_t> execute_answer = std::uint64_t{0};
  std::vector<Query> queries;
  std::vector<std::string> executed;

  void answer(std::string fragment, Result<std::vector<RawRow>> rows) {
    answers.push_back(Answer{std::move(fragment), std::move(rows)});
  }

  base::Async<Result<std::string>> server_version() override { co_return version; }

  base::Async<Result<std::vector<RawRow>>> query_rows(std::string sql, std::vector<std::string> params) override {
    queries.push_back(Query{sql, std::move(params)});
    for (const auto& answer : answers) {
      if (sql.find(answer.fragment) != std::string::npos) co_return answer.rows;
    }
    co_return std::vector<RawRow>{};
  }

  base::Async<Result<std::uint64_t>> execute_cancelable(std::string sql) override {
    executed.push_back(std::move(sql));
    co_return execute_answer;
  }

  std::string debug_string() const override { return "RecordedEngine"; }
};

// A recorded row from cell texts; std::nullopt stands for SQL NULL.
inline RawRow row(std::initializer_list<std::optional<std::string>> cells) { return RawRow(cells); }

}  // namespace vesk::core::test
