// Encoding replies: a run snapshot holding 1,000 statement headers, and a
// history reply of 500 entries, written by the reply writer (as a reply
// value then its text, and straight into a frame), against Boost.JSON
// building and serializing the same data in the same run. "ratio" is our
// time / Boost.JSON's.

#include <benchmark/benchmark.h>

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <chrono>
#include <string>

#include "base/json/writer.h"
#include "server/wire/encode/reply_value.h"
#include "server/wire/history_replies.h"
#include "server/wire/run_replies.h"

namespace vesk::server {
namespace {

namespace bj = boost::json;

RunSnapshotDto snapshot() {
  RunSnapshotDto run;
  run.job_id = 42;
  run.sql = "SELECT * FROM orders WHERE id > 10;";
  run.ran_at = 1700000000000;
  run.statements = 1000;
  run.results.reserve(1000);
  for (std::uint32_t i = 0; i < 1000; ++i) {
    StatementHeaderDto h;
    h.index = i;
    h.statement = i;
    h.start_line = i + 1;
    h.end_line = i + 1;
    h.kind = StatementKindDto::Rows;
    h.columns = {{"id", "int4", ColumnOriginDto{"public", "orders", "id", false}}, {"total", "numeric", std::nullopt}};
    h.row_count = 100 + i;
    h.elapsed_ms = i % 17;
    h.message = std::to_string(100 + i) + " rows";
    h.footer = "100 rows in 3 ms";
    h.command = "SELECT";
    run.results.push_back(std::move(h));
  }
  return run;
}

HistoryResult history() {
  HistoryResult result;
  for (int i = 0; i < 500; ++i) {
    HistoryEntryDto e;
    e.id = 1000 - i;
    e.connection_id = "3f2a9c1e-5d7b-4e8a-9c0d-1b2e3f4a5b6c";
    e.connection_name = "Production";
    e.env = engine::Environment::Prod;
    e.title = "orders";
    e.sql = "SELECT * FROM orders WHERE customer_id = " + std::to_string(i);
    e.rows = static_cast<std::uint64_t>(i);
    e.ms = 12;
    e.ran_at = 1700000000000 + i;
    e.table = "orders";
    e.repeats = 1;
    // Entries 0, 3, 6 and so on up to 498 get a database, 167 of the 500, so the optional field is
    // met both set and unset.
    if (i % 3 == 0) e.database = "shop";
    result.items.push_back(std::move(e));
  }
  return result;
}

// Mirrors by hand the fields of a statement header. A field added to the record has to be added
// here as well, or the two sides stop doing the same work. The kind and the nulls are constants
// that fit only the headers snapshot() makes.
bj::value boost_header(const StatementHeaderDto& h) {
  bj::array columns;
  for (const ColumnHeaderDto& c : h.columns) {
    bj::object col{{"name", c.name}, {"typeName", c.type_name}};
    // A column without an origin gets no key at all, whereas a missing command below is written as
    // null.
    if (c.origin) {
      col["origin"] = bj::object{{"schema", c.origin->schema}, {"table", c.origin->table},
                                 {"column", c.origin->column}, {"view", c.origin->view}};
    }
    // Moved, as are the arrays further down, so that Boost.JSON is not charged for deep copies.
    columns.push_back(std::move(col));
  }
  return bj::object{{"index", h.index},         {"statement", h.statement}, {"set", h.set},
                    {"startLine", h.start_line}, {"endLine", h.end_line},    {"kind", "rows"},
                    {"columns", std::move(columns)}, {"rowCount", h.row_count}, {"capped", h.capped},
                    {"elapsedMs", h.elapsed_ms}, {"message", h.message},    {"footer", h.footer},
                    {"command", h.command ? bj::value(*h.command) : bj::value(nullptr)},
                    {"affected", nullptr},       {"error", nullptr},        {"skipped", nullptr},
                    {"emptyTable", nullptr}};
}

std::string boost_snapshot(const RunSnapshotDto& run) {
  bj::array results;
  results.reserve(run.results.size());
  for (const StatementHeaderDto& h : run.results) results.push_back(boost_header(h));
  // The empty arrays and nulls stand for the parts of the run that snapshot() does not fill in.
  bj::object o{{"jobId", run.job_id},   {"sql", run.sql},         {"ranAt", run.ran_at},
               {"statements", run.statements}, {"results", std::move(results)}, {"warnings", bj::array()},
               {"activity", bj::array()}, {"summary", nullptr},   {"transaction", nullptr},
               {"settled", run.settled}, {"seq", nullptr}};
  return bj::serialize(o);
}

std::string boost_history(const HistoryResult& h) {
  bj::array items;
  items.reserve(h.items.size());
  for (const HistoryEntryDto& e : h.items) {
    // The environment, kind, status and source are fixed text, not read from the entry, so this
    // function suits only what history() builds.
    bj::object o{{"id", e.id},         {"connectionId", e.connection_id}, {"connectionName", e.connection_name},
                 {"env", "prod"},      {"title", e.title},                {"sql", e.sql},
                 {"kind", "read"},     {"status", "ok"},                  {"errorLine", nullptr},
                 {"rows", e.rows},     {"ms", e.ms},                      {"ranAt", e.ran_at},
                 {"table", e.table},   {"repeats", e.repeats},            {"source", "you"},
                 {"agentClient", nullptr}};
    if (e.database) o["database"] = *e.database;
    items.push_back(std::move(o));
  }
  return bj::serialize(bj::object{{"items", std::move(items)}});
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs both encoders on the same record in every iteration, so that a change in the machine's
// speed touches both. The callable takes the record and returns its text.
template <class T, class Boost>
void encode_against_boost(benchmark::State& state, const T& record, Boost boost, bool straight) {
  double ours = 0;
  double theirs = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    std::string text;
    // The straight path writes into the text as it walks the record; the other first builds a
    // whole reply value and then prints it. The temporary value is freed within the timed span, as
    // Boost.JSON's document is inside its function.
    if (straight) {
      base::json::Writer w(text);
      write_reply_record(w, record);
    } else {
      text = base::json::to_string(to_reply_value(record));
    }
    ours += seconds_since(start);
    benchmark::DoNotOptimize(text);
    start = std::chrono::steady_clock::now();
    std::string other = boost(record);
    theirs += seconds_since(start);
    benchmark::DoNotOptimize(other);
  }
  // A ratio of summed times, so longer iterations weigh more: 30 ms against 60 ms gives 0.5, and
  // below 1 the reply writer is the faster.
  state.counters["ratio"] = ours / theirs;
}

void BM_ReplyRunSnapshotValue(benchmark::State& state) {
  // Static, so the record is built once and outside the timed loop, even when the library calls
  // this function again to settle the iteration count.
  static const RunSnapshotDto run = snapshot();
  encode_against_boost(state, run, boost_snapshot, false);
}
void BM_ReplyRunSnapshotFrame(benchmark::State& state) {
  static const RunSnapshotDto run = snapshot();
  encode_against_boost(state, run, boost_snapshot, true);
}
void BM_ReplyHistoryValue(benchmark::State& state) {
  static const HistoryResult h = history();
  encode_against_boost(state, h, boost_history, false);
}
void BM_ReplyHistoryFrame(benchmark::State& state) {
  static const HistoryResult h = history();
  encode_against_boost(state, h, boost_history, true);
}

// The time shown for each benchmark covers both encoders together; only the "ratio" counter tells
// them apart.
BENCHMARK(BM_ReplyRunSnapshotValue)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReplyRunSnapshotFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReplyHistoryValue)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReplyHistoryFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vesk::server
