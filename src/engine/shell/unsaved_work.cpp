/*
 * Counts the work that chosen tabs would lose and words it for the owner. count_unsaved_work reads
 * the workspace and takes no lock itself. The text functions need only the counts, so they can run
 * after the workspace lock is released.
 */
#include "engine/shell/unsaved_work.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "engine/workspace/workspace.h"

namespace vesk::engine {

UnsavedWork count_unsaved_work(const Workspace& workspace, std::span<const std::uint64_t> ids, bool include_edits) {
  UnsavedWork work;
  // Walking the tabs rather than the ids counts a repeated id once and ignores an id with no open
  // tab.
  for (const Tab& tab : workspace.tabs) {
    if (std::find(ids.begin(), ids.end(), tab.id) == ids.end()) continue;
    const bool transaction = workspace.in_transaction.contains(tab.id);
    const bool running = workspace.running.contains(tab.id);
    bool edits = false;
    if (include_edits && !transaction) {
      auto staged = workspace.staged_edits.find(tab.id);
      edits = (staged != workspace.staged_edits.end() && staged->second > 0) || tab.is_edited_query();
    }
    if (running) ++work.running;
    if (transaction) ++work.transactions;
    if (edits) ++work.edits;
    // A tab in a transaction with a query running raises both of those counts but adds one here.
    if (transaction || running || edits) ++work.tabs;
  }
  return work;
}

std::string unsaved_summary(const UnsavedWork& work) {
  std::vector<std::string_view> items;
  if (work.transactions == 1) items.push_back("an uncommitted transaction");
  if (work.transactions > 1) items.push_back("uncommitted transactions");
  if (work.edits > 0) items.push_back("unsaved edits");
  if (work.running == 1) items.push_back("a running query");
  if (work.running > 1) items.push_back("running queries");
  if (items.empty()) return {};

  std::string text = work.tabs == 1 ? std::string("1 tab has ") : std::to_string(work.tabs) + " tabs have ";
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Three items read "an uncommitted transaction, unsaved edits or a running query": a comma
    // before the second, "or" before the last.
    if (i > 0) text += i + 1 == items.size() ? " or " : ", ";
    text += items[i];
  }
  text += '.';
  return text;
}

std::string unsaved_consequences(const UnsavedWork& work) {
  std::string text;
  auto add = [&](bool counted, std::string_view sentence) {
    if (!counted) return;
    if (!text.empty()) text += ' ';
    text += sentence;
  };
  add(work.transactions > 0, "Uncommitted changes will be rolled back.");
  add(work.edits > 0, "Unsaved edits will be lost.");
  add(work.running > 0, "Running queries will be stopped.");
  return text;
}

// With nothing counted both parts are empty, and so is the result, with no stray space.
std::string close_consequences(const UnsavedWork& work) {
  std::string summary = unsaved_summary(work);
  const std::string consequences = unsaved_consequences(work);
  if (summary.empty()) return consequences;
  if (!consequences.empty()) summary.append(" ").append(consequences);
  return summary;
}

}  // namespace vesk::engine
