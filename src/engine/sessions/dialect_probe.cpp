#include "engine/sessions/dialect_probe.h"

#include <chrono>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/async/mpsc_channel.h"
#include "base/async/race.h"
#include "base/text/white_space.h"
#include "core/bridge/core_client.h"
#include "core/bridge/core_request.h"
#include "core/run/run_event.h"
#include "core/sql/sql_words.h"
#include "engine/sessions/core_requests.h"
#include "engine/store/clock.h"

namespace vesk::engine {

namespace {

constexpr std::chrono::seconds probe_limit{10};

// Reads the probe's events until the channel closes, keeping the first cell
// of the last rows result, then waits for the final reply and drops it.
base::Async<std::optional<std::string>> read_probe(base::UnboundedReceiver<core::RunEvent> events,
                                                   core::CoreReplyReceiver reply) {
  std::optional<std::string> value;
  for (;;) {
    std::optional<core::RunEvent> event = co_await events.recv();
    if (!event) break;
    const auto* finished = std::get_if<core::RunEvent::StatementFinished>(&event->value);
    if (!finished) continue;
    const core::StatementOutcome* outcome = finished->result.outcome();
    if (!outcome) continue;
    const auto* rows = std::get_if<core::RowsOutcome>(&outcome->result);
    if (!rows) continue;
    value.reset();
    if (!rows->rows.empty() && !rows->rows.front().empty() && rows->rows.front().front()) {
      value = *rows->rows.front().front();
    }
  }
  (void)co_await core::await_core_reply(std::move(reply));
  co_return value;
}

}  // namespace

std::shared_ptr<DialectCell> DialectCache::cell_of(std::uint64_t handle) {
  std::lock_guard guard(mutex_);
  auto& cell = cells_[handle];
  if (!cell) cell = std::make_shared<DialectCell>();
  return cell;
}

DialectFlags derive_dialect_flags(core::SqlDialect dialect, std::optional<std::string_view> value) {
  switch (dialect) {
    case core::SqlDialect::Sqlite:
      return {};
    case core::SqlDialect::Postgres:
      return {.backslash_escapes = value && core::ascii_iequals(base::trim_white_space(*value), "OFF"),
              .ansi_quotes = false};
    case core::SqlDialect::MySql:
      break;
  }
  if (!value) return {.backslash_escapes = true, .ansi_quotes = false};
  DialectFlags flags{.backslash_escapes = true, .ansi_quotes = false};
  std::string_view rest = *value;
  for (;;) {
    const auto comma = rest.find(',');
    const std::string_view item = base::trim_white_space(rest.substr(0, comma));
    if (core::ascii_iequals(item, "NO_BACKSLASH_ESCAPES")) flags.backslash_escapes = false;
    if (core::ascii_iequals(item, "ANSI") || core::ascii_iequals(item, "ANSI_QUOTES")) flags.ansi_quotes = true;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return flags;
}

base::Async<DialectFlags> probe_dialect_settings(EngineContext engine, std::uint64_t handle, core::SqlDialect dialect) {
  if (dialect == core::SqlDialect::Sqlite) co_return DialectFlags{};
  std::shared_ptr<DialectCell> cell = engine->dialects->cell_of(handle);
  if (cell->ready.load(std::memory_order_acquire)) co_return cell->flags;

  // A caller dropped while it holds the gate leaves the cell empty for the
  // next one.
  base::AsyncMutex::Guard gate = co_await cell->gate.lock();
  if (cell->ready.load(std::memory_order_acquire)) co_return cell->flags;

  std::string text =
      dialect == core::SqlDialect::MySql ? "SELECT @@SESSION.sql_mode" : "SHOW standard_conforming_strings";
  std::vector<core::ScriptStatement> statements{
      core::ScriptStatement{.text = std::move(text), .start_line = 1, .end_line = 1}};
  const std::uint64_t request_id = next_request_id(*engine);
  auto [sender, receiver] = base::unbounded_channel<core::RunEvent>();
  core::requests::RunScript request{.connection = handle,
                                    .run_id = request_id,
                                    .transaction_commands = 1,
                                    .access = 0,
                                    .events = std::move(sender),
                                    .statements = std::move(statements)};
  core::CoreReplyReceiver reply = core::send_core_request(engine->core.requests, core::CoreRequest(std::move(request)));

  std::shared_ptr<Clock> clock = engine->clock;
  auto outcome = co_await base::race(read_probe(std::move(receiver), std::move(reply)), clock->sleep(probe_limit));
  std::optional<std::string> value;
  if (outcome.index() == 0) {
    value = std::move(std::get<0>(outcome));
  } else {
    send_cancel(*engine, request_id);
  }

  cell->flags = derive_dialect_flags(dialect, value ? std::optional<std::string_view>(*value) : std::nullopt);
  cell->ready.store(true, std::memory_order_release);
  co_return cell->flags;
}

}  // namespace vesk::engine
