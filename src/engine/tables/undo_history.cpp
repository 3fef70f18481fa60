#include "engine/tables/undo_history.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

namespace vesk::engine {

namespace {

template <class V>
using Entries = std::vector<std::pair<RowKey, std::optional<V>>>;

// The keys whose entries differ between the two maps, by one walk of both in
// key order; nothing is copied for equal entries.
template <class V>
std::vector<RowKey> all_differing_keys(const std::map<RowKey, V>& a, const std::map<RowKey, V>& b) {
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

template <class V>
bool entries_differ(const DraftMap<V>& a, const DraftMap<V>& b, const RowKey& key) {
  auto x = a.find(key);
  auto y = b.find(key);
  if (x == a.end() || y == b.end()) return (x == a.end()) != (y == b.end());
  return !(x->second == y->second);
}

// The keys that may differ, in ascending order, and whether they are only
// candidates: those `draft` noted after `since` when it can tell (some may
// not differ), else every key that differs.
template <class V>
std::pair<std::vector<RowKey>, bool> candidate_keys(const DraftMap<V>& base, const DraftMap<V>& draft,
                                                    std::optional<std::uint64_t> since) {
  std::optional<std::vector<RowKey>> noted;
  if (since) noted = draft.noted_since(*since);
  if (!noted) return {all_differing_keys(base.entries(), draft.entries()), false};
  std::ranges::sort(*noted);
  noted->erase(std::unique(noted->begin(), noted->end()), noted->end());
  return {std::move(*noted), true};
}

// The differing keys in ascending order: of those `draft` noted after
// `since` when it can tell, else of all.
template <class V>
std::vector<RowKey> differing_keys(const DraftMap<V>& base, const DraftMap<V>& draft,
                                   std::optional<std::uint64_t> since) {
  auto [keys, candidates] = candidate_keys(base, draft, since);
  if (candidates) std::erase_if(keys, [&](const RowKey& key) { return !entries_differ(base, draft, key); });
  return std::move(keys);
}

// Sets `target`'s entry of `key` to `source`'s, or removes it.
template <class V>
void copy_entry(DraftMap<V>& target, const DraftMap<V>& source, const RowKey& key) {
  if (auto found = source.find(key); found != source.end()) {
    target.insert_or_assign(key, found->second);
  } else {
    target.erase(key);
  }
}

// Brings `base` up to `draft` on the keys `draft` noted after `since` (on
// all keys when it cannot tell), recording each differing entry as it was.
// Each key is looked up once in each map, compared and copied through the
// same look-ups: on a large draft they are most of what a command costs.
template <class V>
void advance_entries(DraftMap<V>& base, const DraftMap<V>& draft, std::optional<std::uint64_t> since,
                     Entries<V>& out) {
  auto [keys, candidates] = candidate_keys(base, draft, since);
  for (RowKey& key : keys) {
    const auto& held = base.entries();
    const auto was = held.find(key);
    const auto source = draft.find(key);
    const bool in_base = was != held.end();
    const bool in_draft = source != draft.end();
    if (candidates && in_base == in_draft && (!in_base || was->second == source->second)) continue;
    auto& entries = base.change_key(key);
    // An empty erase turns the look-up's position into one that can change
    // the entry, without looking again.
    const auto found = entries.erase(was, was);
    std::optional<V> before;
    if (in_base) {
      before = std::move(found->second);
      if (in_draft) {
        found->second = source->second;
      } else {
        entries.erase(found);
      }
    } else if (in_draft) {
      entries.emplace_hint(found, key, source->second);
    }
    out.emplace_back(std::move(key), std::move(before));
  }
}

template <class V>
void apply_entries(DraftMap<V>& draft, DraftMap<V>& base, Entries<V>& entries) {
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

DraftDifference draft_difference(const TableDraft& base, const TableDraft& draft, std::optional<std::uint64_t> since) {
  DraftDifference difference;
  difference.updates = differing_keys(base.updates, draft.updates, since);
  difference.deletes = differing_keys(base.deletes, draft.deletes, since);
  difference.inserts = base.inserts != draft.inserts;
  return difference;
}

void copy_draft_entries(TableDraft& target, const TableDraft& source, const DraftDifference& difference) {
  for (const RowKey& key : difference.updates) copy_entry(target.updates, source.updates, key);
  for (const RowKey& key : difference.deletes) copy_entry(target.deletes, source.deletes, key);
  if (difference.inserts) target.inserts = source.inserts;
}

DraftStep advance_undo_base(TableDraft& base, const TableDraft& draft, std::optional<std::uint64_t> since) {
  DraftStep step;
  advance_entries(base.updates, draft.updates, since, step.updates);
  advance_entries(base.deletes, draft.deletes, since, step.deletes);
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
