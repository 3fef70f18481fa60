/*
 * Plain values that a table's state keeps and compares member by member. The EditAccess factories
 * leave the reason empty except in read_only, and SaveState holds one alternative at a time, so
 * counts exist only with Saved and error texts only with Failed. Undo, redo and draft replacement
 * ask is_saving before they act.
 */
#pragma once
// Whether a table's rows may change, and how its last save went.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace vesk::engine {

struct EditAccess {
  enum class Form : std::uint8_t { Editable, Locked, Unavailable, ReadOnly };
  Form form = Form::Editable;
  std::string reason;  // ReadOnly only

  static EditAccess editable() { return {}; }
  static EditAccess locked() { return {Form::Locked, {}}; }
  static EditAccess unavailable() { return {Form::Unavailable, {}}; }
  static EditAccess read_only(std::string why) { return {Form::ReadOnly, std::move(why)}; }

  // The reason counts too: two ReadOnly values with different texts are unequal.
  friend bool operator==(const EditAccess&, const EditAccess&) = default;
};

struct SaveCounts {
  std::uint64_t updated = 0;
  std::uint64_t inserted = 0;
  std::uint64_t deleted = 0;

  friend bool operator==(const SaveCounts&, const SaveCounts&) = default;
};

namespace save_states {
// The first alternative of SaveState, so a default-constructed state is Idle and is_saving gives
// false for it.
struct Idle {
  friend bool operator==(const Idle&, const Idle&) = default;
};
struct Saving {
  friend bool operator==(const Saving&, const Saving&) = default;
};
struct Saved {
  SaveCounts counts;
  friend bool operator==(const Saved&, const Saved&) = default;
};
struct Failed {
  std::string kind;  // the error kind's wire name: "conflict", "outcomeUnknown", ...
  std::string message;
  std::optional<std::string> hint;
  std::optional<std::string> detail;
  friend bool operator==(const Failed&, const Failed&) = default;
};
}  // namespace save_states

using SaveState = std::variant<save_states::Idle, save_states::Saving, save_states::Saved, save_states::Failed>;

inline bool is_saving(const SaveState& state) { return std::holds_alternative<save_states::Saving>(state); }

}  // namespace vesk::engine
