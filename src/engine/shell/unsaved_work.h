#pragma once
// What closing tabs, a database or a connection would lose, counted over the
// tabs concerned, and the words the owner is shown before anything is lost.

#include <cstdint>
#include <span>
#include <string>

#include "engine/sessions/release_handles.h"

namespace vesk::engine {

struct Workspace;

struct UnsavedWork {
  std::uint64_t tabs = 0;          // tabs that hold any of the counted work
  std::uint64_t transactions = 0;  // tabs with an uncommitted transaction
  std::uint64_t edits = 0;         // tabs with unsaved edits
  std::uint64_t running = 0;       // tabs with a running query
  // The staged table work; filled by the connection tasks, empty for tabs.
  StagedWork staged;

  friend bool operator==(const UnsavedWork&, const UnsavedWork&) = default;
};

// Over the open tabs whose ids are listed (order and repeats in `ids` do not
// matter). With `include_edits` a tab outside a transaction holds unsaved
// edits when its staged-edit count is above zero or it is an edited query
// tab; a tab in a transaction is never looked at for edits. Workspace lock
// held.
UnsavedWork count_unsaved_work(const Workspace& workspace, std::span<const std::uint64_t> ids, bool include_edits);

// "1 tab has an uncommitted transaction." — empty when nothing is counted.
std::string unsaved_summary(const UnsavedWork& work);
// "Uncommitted changes will be rolled back. …" — empty when nothing is
// counted.
std::string unsaved_consequences(const UnsavedWork& work);
// The summary and the consequences joined by one space.
std::string close_consequences(const UnsavedWork& work);

}  // namespace vesk::engine
