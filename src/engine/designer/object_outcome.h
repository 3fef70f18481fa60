#pragma once
// What a failed object apply means for the owner: whether the change took
// effect (unknown), was undone (rolled back), never started (kept) or
// stopped half-way (partial), read from the failure's kind, hint and
// message, and the sentence that says so.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error/vesk_error.h"

namespace vesk::engine {

enum class ObjectFailureClass : std::uint8_t {
  UnknownConnection,  // the connection or the worker failed mid-run
  Unknown,
  RolledBack,
  Kept,
  Partial,
};

// Kind Other "The database worker stopped", exactly.
bool is_worker_stopped(const core::VeskError& error);

// The number written right before " earlier DDL steps completed" in the
// hint; none when there is no such number.
std::optional<std::uint64_t> earlier_steps_completed(const core::VeskError& failure);

ObjectFailureClass classify_object_failure(const core::VeskError& failure, bool atomic);

// The owner's sentence for a failure of `cls`.
std::string object_failure_message(const core::VeskError& failure, ObjectFailureClass cls, bool atomic);

// The text without its trailing full stops.
std::string_view without_trailing_stops(std::string_view text);

}  // namespace vesk::engine
