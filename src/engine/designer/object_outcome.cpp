/*
 * Works out from an error value what became of a change, and words it for the owner.
 * Classification tries its tests in a fixed order and the first match wins, so signs of doubt
 * about the outcome come before any sign that nothing happened. The message is then built from the
 * class, so both must be given the same failure and atomic flag.
 */
#include "engine/designer/object_outcome.h"

#include <charconv>
#include <vector>

#include "base/text/white_space.h"
#include "core/schema/objects/object_apply_texts.h"

namespace vesk::engine {

namespace {

bool hint_contains(const core::VeskError& error, std::string_view text) {
  return error.hint && error.hint->find(text) != std::string::npos;
}

bool is_connection_kind(core::ErrorKind kind) {
  return kind == core::ErrorKind::Unreachable || kind == core::ErrorKind::Tls || kind == core::ErrorKind::Lost ||
         kind == core::ErrorKind::OutcomeUnknown;
}

// The last word of `text`, split at ASCII white space.
std::string_view last_word(std::string_view text) {
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  std::size_t end = text.size();
  while (end > 0 && is_space(text[end - 1])) --end;
  std::size_t start = end;
  while (start > 0 && !is_space(text[start - 1])) --start;
  return text.substr(start, end - start);
}

}  // namespace

bool is_worker_stopped(const core::VeskError& error) { return error == core::VeskError::other("The database worker stopped"); }

// For a hint ending in "2 earlier DDL steps completed", the text before the marker is cut out, its
// last word is "2", and the result is 2.
std::optional<std::uint64_t> earlier_steps_completed(const core::VeskError& failure) {
  if (!failure.hint) return std::nullopt;
  const std::size_t at = failure.hint->find(core::earlier_steps_completed_marker);
  if (at == std::string::npos) return std::nullopt;
  std::string_view word = last_word(std::string_view(*failure.hint).substr(0, at));
  if (word.starts_with('+')) word.remove_prefix(1);
  // A lone plus sign is empty once the sign is removed, and holds no number.
  if (word.empty()) return std::nullopt;
  for (char c : word) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  // A number too large for 64 bits gives none instead of a wrapped count.
  if (error != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return value;
}

ObjectFailureClass classify_object_failure(const core::VeskError& failure, bool atomic) {
  if (is_connection_kind(failure.kind) || is_worker_stopped(failure)) return ObjectFailureClass::UnknownConnection;
  if (hint_contains(failure, core::object_outcome_unconfirmed)) return ObjectFailureClass::Unknown;
  if (failure.message.starts_with(core::definition_change_unfinished)) return ObjectFailureClass::Unknown;
  // The rollback sentence counts only for an atomic plan; in a plan that is not atomic, earlier
  // steps may already stand.
  if (atomic && hint_contains(failure, core::object_change_rolled_back)) return ObjectFailureClass::RolledBack;
  if (!atomic) {
    if (auto completed = earlier_steps_completed(failure)) {
      // A count of 0 means the first step failed and nothing changed; a count of 2 means two steps
      // remain in the database.
      return *completed == 0 ? ObjectFailureClass::Kept : ObjectFailureClass::Partial;
    }
  }
  if (failure.kind == core::ErrorKind::ReadOnly) return ObjectFailureClass::Kept;
  for (std::string_view start : core::object_refusal_starts) {
    if (failure.message.starts_with(start)) return ObjectFailureClass::Kept;
  }
  // With no sign either way the more cautious class is taken, so that a change that may have
  // happened is not reported as undone.
  return atomic ? ObjectFailureClass::Unknown : ObjectFailureClass::Partial;
}

std::string_view without_trailing_stops(std::string_view text) {
  while (text.ends_with('.')) text.remove_suffix(1);
  return text;
}

std::string object_failure_message(const core::VeskError& failure, ObjectFailureClass cls, bool atomic) {
  // Stops are stripped because each path below adds its own, so "Failed." does not become
  // "Failed..".
  std::string message(without_trailing_stops(failure.message));
  if (cls == ObjectFailureClass::UnknownConnection || cls == ObjectFailureClass::Unknown) {
    message +=
        ". The outcome of this change is unknown: it may or may not have been applied. Check the object's definition "
        "before trying again.";
    // An unknown outcome leaves out the hint and the sentence about the draft.
    return message;
  }
  message += '.';
  if (failure.hint && !base::trim_white_space(*failure.hint).empty()) {
    message += ' ';
    message += *failure.hint;
  }
  if (atomic && failure.kind == core::ErrorKind::Retryable) message += " Nothing was changed. Running it again usually works.";
  // The search covers the hint just added, so a hint that already says the draft is kept is not
  // followed by the same words.
  if (message.find("kept") == std::string::npos) message += " Your draft is kept.";
  return message;
}

}  // namespace vesk::engine
