#pragma once  // Notes on this area: docs/core/run.md
// What a script run reports: one event per step on the run's event channel,
// and a summary when it ends.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/engine/statement_outcome.h"
#include "core/error/vesk_error.h"

namespace vesk::core {

// Why a statement was not run.
enum class SkipReason : std::uint8_t {
  AfterError = 0,          // an earlier statement failed
  Cancelled = 1,           // the run was cancelled, or nobody listens to its events any more
  ConnectionUnusable = 2,  // the connection was not brought back after a capped result
  TooLarge = 3,            // a read whose rows did not fit in memory: nothing of them is kept
};

// What became of one statement. An outcome travels without its extra result
// sets, which go out in their own event first.
struct StatementResult {
  std::variant<StatementOutcome, VeskError, SkipReason> value;

  const StatementOutcome* outcome() const { return std::get_if<StatementOutcome>(&value); }
  const VeskError* error() const { return std::get_if<VeskError>(&value); }
  const SkipReason* skipped() const { return std::get_if<SkipReason>(&value); }

  friend bool operator==(const StatementResult&, const StatementResult&) = default;
};

// One message of a run's event channel. The alternatives are numbered as
// their kinds: 0 started, 1 finished, 2 warning, 3 extra results, 4 wrapper.
struct RunEvent {
  struct StatementStarted {
    std::size_t index = 0;  // position in the run's statements
    friend bool operator==(const StatementStarted&, const StatementStarted&) = default;
  };
  struct StatementFinished {
    StatementResult result;
    std::size_t index = 0;
    std::uint64_t elapsed_ms = 0;  // the statement's own run time; 0 when skipped
    std::uint32_t line = 1;        // the statement's start line
    friend bool operator==(const StatementFinished&, const StatementFinished&) = default;
  };
  struct Warning {
    std::string text;
    friend bool operator==(const Warning&, const Warning&) = default;
  };
  struct ExtraResults {
    std::size_t index = 0;
    std::vector<ResultSet> sets;
    friend bool operator==(const ExtraResults&, const ExtraResults&) = default;
  };
  // One of the two statements an atomic run wraps around the owner's; the
  // run loop itself never sends it.
  struct Wrapper {
    std::string label;               // "BEGIN" or "COMMIT"
    std::optional<VeskError> error;  // absent when the statement ran
    friend bool operator==(const Wrapper&, const Wrapper&) = default;
  };

  std::variant<StatementStarted, StatementFinished, Warning, ExtraResults, Wrapper> value;

  std::size_t kind() const { return value.index(); }

  friend bool operator==(const RunEvent&, const RunEvent&) = default;
};

// How a run ended.
struct RunSummary {
  std::optional<std::size_t> stopped_at;  // the statement at which the run stopped before its end
  std::uint64_t elapsed_ms = 0;
  bool cancelled = false;
  bool connection_lost = false;  // the connection must not be used again
  // The last statement's read-only transaction is still open, left to the
  // session's restore, which ends it.
  bool read_only_left_to_restore = false;

  friend bool operator==(const RunSummary&, const RunSummary&) = default;
};

}  // namespace vesk::core
