// Choosing the statement to run in a 5 MB editor text with bind parameters,
// caret at the end: the whole text is split, the statements placed in it,
// and the chosen one's parameters found and filled in. The anchor is the
// splitter alone over the same text, timed in each iteration beside it.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <map>
#include <string>

#include "core/sql/bind_parameters.h"
#include "core/sql/statement_splitter.h"
#include "engine/runs/bind_values.h"
#include "engine/runs/statement_choice.h"

namespace {

using vesk::core::SqlDialect;

// The text is grown to at least this many bytes: the loop tests the size before each append, so
// the last statement is always whole and the text ends a little past the mark.
constexpr std::size_t text_size = 5'000'000;

std::string editor_text() {
  std::string out;
  for (int i = 0; out.size() < text_size; ++i) {
    switch (i % 4) {
      case 0:
        // The semicolon inside the quoted state and the line comment after "note" make the
        // splitter follow quotes and comments; cutting at each semicolon would break this
        // statement in two.
        out += fmt::format(
            "SELECT id, name, note -- row {0}\n  FROM orders_{1}\n WHERE id = :id AND state = "
            "'open; not closed' AND total > :total;\n\n",
            i, i % 50);
        break;
      case 1:
        out += fmt::format("UPDATE orders_{0} SET note = $1, total = total + ? WHERE id = {1};\n", i % 50, i);
        break;
      case 2:
        // The "::numeric" cast stands beside a real ":since", so the parameter search has to tell
        // a double colon from a named parameter.
        out += fmt::format(
            "/* report {0} */\nSELECT count(*), sum(total)::numeric(12,2) FROM orders_{1} "
            "WHERE created >= :since GROUP BY state;\n",
            i, i % 50);
        break;
      default:
        out += fmt::format("INSERT INTO audit (what, at) VALUES ('choice {0}', now()), (:who, now());\n\n", i);
        break;
    }
  }
  return out;
}

// Built on the first call and kept, so the iterations all read the same text and none of them pays
// for making it.
const std::string& text() {
  static const std::string t = editor_text();
  return t;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void choose_statements_with_parameters(benchmark::State& state) {
  const std::string& t = text();
  // The value with a quote in it gives the fill a case where plain pasting between quotes would
  // end the SQL string early.
  const std::map<std::string, std::string> values{{":id", "7"},        {":total", "10.5"}, {":since", "2024-01-01"},
                                                  {":who", "O'Brien"}, {"$1", "x"},        {"?1", "1"}};

  double anchor_seconds = 0;
  double choice_seconds = 0;
  for (auto _ : state) {
    const auto anchor_start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(vesk::core::split_statements(t, SqlDialect::Postgres, false, false).size());
    anchor_seconds += seconds_since(anchor_start);
    const auto start = std::chrono::steady_clock::now();
    auto choice =
        vesk::engine::choose_statements(t, std::nullopt, true, t.size(), false, SqlDialect::Postgres, false, false);
    // A choice that holds another alternative makes std::get throw, so such a result is never
    // timed as if it were a success. The reference points into "choice", which has to outlive the
    // two calls below.
    auto& chosen = std::get<vesk::engine::ChosenStatements>(choice);
    auto parameters = vesk::core::collect_bind_parameters(chosen.statements, SqlDialect::Postgres, false, false);
    auto filled = vesk::engine::substitute_bind_parameters(chosen.statements, parameters, values, false);
    choice_seconds += seconds_since(start);
    benchmark::DoNotOptimize(filled.data());
  }
  const double megabytes = static_cast<double>(t.size()) / 1e6;
  const double n = static_cast<double>(state.iterations());
  state.counters["choice_ms"] = choice_seconds * 1000 / n;
  state.counters["split_alone_ms"] = anchor_seconds * 1000 / n;
  // Total text over total time: 5 MB chosen 100 times in 2 seconds gives 250 MB/s.
  state.counters["choice_MB/s"] = megabytes * n / choice_seconds;
  state.counters["split_alone_MB/s"] = megabytes * n / anchor_seconds;
  // Above 1: the choice costs that many times the splitting alone.
  state.counters["vs_split_alone"] = anchor_seconds > 0 ? choice_seconds / anchor_seconds : 0;
}

// The time the library itself reports covers both the anchor and the choice, as they share an
// iteration; the counters are what tells them apart.
BENCHMARK(choose_statements_with_parameters)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
