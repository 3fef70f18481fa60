// A statement whose rows do not fit in the memory the app may take, on a
// real PostgreSQL session: the statement ends as a result not kept (or, when
// it may have changed data, with its outcome unknown), the rest of the run is
// skipped, and the session stays usable with its transaction as it was.
//
// The sanitizer build does not run under an address-space limit, so this
// test binary stands in for one: while `failing_size` is set, every
// allocation of at least that many bytes fails as it would there.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/async/cancel_handle.h"
#include "base/async/mpsc_channel.h"
#include "core/engines/postgres/pg_test_schema.h"
#include "core/run/sql_session.h"

namespace {

std::atomic<std::size_t> failing_size{0};

void* allocate(std::size_t size) {
  const std::size_t limit = failing_size.load(std::memory_order_relaxed);
  if (limit != 0 && size >= limit) throw std::bad_alloc();
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}

void* allocate_or_null(std::size_t size) noexcept {
  try {
    return allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

// Every ordinary form is replaced, so what one form allocates another frees.
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate_or_null(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate_or_null(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }

namespace vesk::core {
namespace {

// Allocations from 16 MiB fail; the value read is 24 MiB, which libpq holds
// (it allocates apart from these) and the run's copy of it cannot.
constexpr std::size_t failing_from = std::size_t{16} << 20;
constexpr std::size_t value_bytes = std::size_t{24} << 20;

struct SessionOutcome {
  Result<SessionRunResult> result;
  std::vector<RunEvent::StatementFinished> finished;
};

struct PastMemoryCase {
  const char* label;
  std::uint8_t access;
  std::vector<std::string> before;  // run first, with memory as usual
  std::string statement;            // `{value}` is the long value's expression, `{table}` the table
  bool kept_nothing;                // else an outcome unknown error
  TransactionState left;
  const char* table_rows;  // the table's rows seen from the session afterwards
};

class RowsPastMemory : public PgSchemaTest {
 protected:
  std::string table() const { return fmt::format("\"{}\".t", schema_); }

  SessionOutcome run_on(const std::shared_ptr<SqlSession>& session, std::vector<std::string> texts,
                        bool memory_short = false) {
    std::vector<ScriptStatement> statements;
    std::uint32_t line = 1;
    for (std::string& text : texts) statements.push_back(ScriptStatement{std::move(text), line, line++});
    auto [sender, receiver] = base::unbounded_channel<RunEvent>();
    if (memory_short) failing_size.store(failing_from);
    Result<SessionRunResult> result =
        test::run(run_on_sql_session(session, statements, true, base::CancelHandle(), std::move(sender)));
    failing_size.store(0);
    SessionOutcome outcome{std::move(result), {}};
    while (auto event = receiver.try_recv()) {
      if (auto* finished = std::get_if<RunEvent::StatementFinished>(&event->value)) {
        outcome.finished.push_back(std::move(*finished));
      }
    }
    return outcome;
  }

  // The first cell of the last statement's rows.
  std::string first_cell(const SessionOutcome& outcome) {
    if (!outcome.result || outcome.finished.empty()) return "<no run>";
    const StatementOutcome* done = outcome.finished.back().result.outcome();
    const auto* rows = done ? std::get_if<RowsOutcome>(&done->result) : nullptr;
    if (!rows || rows->rows.empty() || rows->rows.front().empty()) return "<no rows>";
    return rows->rows.front().front().value_or("NULL");
  }
};

TEST_F(RowsPastMemory, TheStatementKeepsNothingAndTheSessionGoesOn) {
  sql("CREATE TABLE t (id int PRIMARY KEY)");
  const std::string value = fmt::format("repeat('x', {})", value_bytes);
  const std::vector<PastMemoryCase> cases = {
      {"a read on a read-only session", 0, {}, "SELECT {value}", true, TransactionState::NoTransaction, "0"},
      {"a read inside the owner's open transaction",
       2,
       {"BEGIN", "INSERT INTO {table} VALUES (1)"},
       "SELECT {value}",
       true,
       TransactionState::InTransaction,
       "1"},
      {"a write whose returned rows do not fit, which still changes the data",
       2,
       {},
       "INSERT INTO {table} VALUES (2) RETURNING {value}",
       false,
       TransactionState::NoTransaction,
       "1"},
  };
  for (const PastMemoryCase& c : cases) {
    SCOPED_TRACE(c.label);
    auto opened = test::run(engine_->open_sql_session(1, c.access, SessionHolder::Owner));
    ASSERT_TRUE(opened) << debug_string(opened.error());
    std::shared_ptr<SqlSession> session = *opened;
    auto expand = [&](const std::string& text) {
      return fmt::format(fmt::runtime(text), fmt::arg("value", value), fmt::arg("table", table()));
    };
    std::vector<std::string> before;
    for (const std::string& text : c.before) before.push_back(expand(text));
    if (!before.empty()) {
      ASSERT_TRUE(run_on(session, before).result);
    }

    const SessionOutcome past = run_on(session, {expand(c.statement), "SELECT 2"}, true);
    ASSERT_TRUE(past.result) << debug_string(past.result.error());
    EXPECT_EQ(past.result->stopped_at, 0u);
    EXPECT_EQ(past.result->tx_state, c.left);
    ASSERT_EQ(past.finished.size(), 2u);
    const StatementResult& first = past.finished[0].result;
    if (c.kept_nothing) {
      ASSERT_NE(first.skipped(), nullptr);
      EXPECT_EQ(*first.skipped(), SkipReason::TooLarge);
    } else {
      ASSERT_NE(first.error(), nullptr);
      EXPECT_EQ(first.error()->kind, ErrorKind::OutcomeUnknown);
      EXPECT_EQ(first.error()->message, "The result was too large to hold in memory, so nothing of it is kept");
    }
    ASSERT_NE(past.finished[1].result.skipped(), nullptr);
    EXPECT_EQ(*past.finished[1].result.skipped(), SkipReason::AfterError);

    // The same session answers, inside the transaction it had.
    EXPECT_EQ(first_cell(run_on(session, {expand("SELECT count(*) FROM {table}")})), c.table_rows);
    if (c.left == TransactionState::InTransaction) {
      EXPECT_TRUE(run_on(session, {"ROLLBACK"}).result);
    }
    test::run(session_call_with_deadline(session));
  }
}

}  // namespace
}  // namespace vesk::core
