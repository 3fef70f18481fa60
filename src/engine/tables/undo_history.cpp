#include "engine/tables/undo_history.h"

#include <map>
#include <set>

namespace vesk::engine {

namespace {

template <class V>
using Entries = std::vector<std::pair<RowKey, std::optional<V>>>;

// The keys whose entries differ between the two maps, by one walk of both in
// key order; nothing is copied for equal entries.
template <class V>
std::vector<RowKey> differing_keys(const std::map<RowKey, V>& a, const std::map<RowKey, V>& b) {
  std::vector<RowKey> keys;
  auto x = a.begin();
  auto y = b.begin();
  while (x != a.end() || y != b.end()) {
    if (y == b.end() || (x != a.end() && x->first < y->first)) {
      keys.push_back(x->first);
      ++x;
    } else if (x == a.end() || y->first < x->first) {
      keys.push_back(y->first);
      ++y;
    } else {
      if (!(x->second == y->second)) keys.push_back(x->first);
      ++x;
      ++y;
    }
  }
  return keys;
}

// Sets `target`'s entry of `key` to `source`'s, or removes it.
template <class V>
void copy_entry(std::map<RowKey, V>& target, const std::map<RowKey, V>& source, const RowKey& key) {
  if (auto found = source.find(key); found != source.end()) {
    target.insert_or_assign(key, found->second);
  } else {
    target.erase(key);
  }
}

template <class V>
void advance_entries(std::map<RowKey, V>& base, const std::map<RowKey, V>& draft, Entries<V>& out) {
  for (RowKey& key : differing_keys(base, draft)) {
    std::optional<V> before;
    if (auto found = base.find(key); found != base.end()) before = std::move(found->second);
    copy_entry(base, draft, key);
    out.emplace_back(std::move(key), std::move(before));
  }
}

template <class V>
void apply_entries(std::map<RowKey, V>& draft, std::map<RowKey, V>& base, Entries<V>& entries) {
  for (auto& [key, value] : entries) {
    std::optional<V> current;
    if (auto found = draft.find(key); found != draft.end()) {
      current = std::move(found->second);
      draft.erase(found);
    }
    if (value) draft.insert_or_assign(key, std::move(*value));
    value = std::move(current);
    copy_entry(base, draft, key);
  }
}

template <class V>
void rebase_entries(Entries<V>& step, const Entries<V>& back) {
  std::set<RowKey> own;
  for (const auto& entry : step) own.insert(entry.first);
  for (const auto& entry : back) {
    if (!own.contains(entry.first)) step.push_back(entry);
  }
}

}  // namespace

DraftStep advance_undo_base(TableDraft& base, const TableDraft& draft) {
  DraftStep step;
  advance_entries(base.updates, draft.updates, step.updates);
  advance_entries(base.deletes, draft.deletes, step.deletes);
  if (base.inserts != draft.inserts) {
    step.inserts_changed = true;
    step.inserts = std::exchange(base.inserts, draft.inserts);
  }
  return step;
}

void apply_draft_step(TableDraft& draft, TableDraft& base, DraftStep& step) {
  apply_entries(draft.updates, base.updates, step.updates);
  apply_entries(draft.deletes, base.deletes, step.deletes);
  if (step.inserts_changed) {
    std::swap(draft.inserts, step.inserts);
    base.inserts = draft.inserts;
  }
}

void rebase_draft_step(DraftStep& step, const DraftStep& back) {
  rebase_entries(step.updates, back.updates);
  rebase_entries(step.deletes, back.deletes);
  if (!step.inserts_changed && back.inserts_changed) {
    step.inserts_changed = true;
    step.inserts = back.inserts;
  }
}

}  // namespace vesk::engine
