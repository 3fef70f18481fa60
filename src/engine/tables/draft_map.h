#pragma once
// A keyed part of a table's draft (staged updates, deletions, clashes) that
// notes the keys a change may touch. The undo base, the staged view and the
// kept copy each remember the stamp they last caught up at and then look
// only at the keys noted since, so a command costs what it touched, not
// what the draft holds. Every member that can change an entry notes its key
// first; reading notes nothing. A noted key may turn out unchanged: readers
// compare the entries. A map replaced whole (assigned, copied, cleared)
// cannot name its keys, and its readers look at all of it once.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vesk::engine {

using RowKey = std::vector<std::string>;

// The first entry of `map` not below `key`, looked for from `from` on,
// where every entry before `from` is below `key`. A walk over ascending
// keys that meets each a step after the last then costs a comparison or two
// instead of a search from the root.
template <class Map, class It>
It lower_bound_after(Map& map, It from, const RowKey& key) {
  for (int step = 0; step < 2 && from != map.end(); ++step, ++from) {
    if (!(from->first < key)) return from;
  }
  return map.lower_bound(key);
}

// The stamp of the latest noted change of any draft map; a reader keeps the
// value it caught up at.
std::uint64_t draft_stamp_now();
// A fresh stamp, above every stamp given before.
std::uint64_t next_draft_stamp();

template <class V>
class DraftMap {
 public:
  using Map = std::map<RowKey, V>;
  using key_type = RowKey;
  using mapped_type = V;
  using value_type = typename Map::value_type;
  using size_type = typename Map::size_type;
  using iterator = typename Map::iterator;
  using const_iterator = typename Map::const_iterator;

  DraftMap() = default;
  DraftMap(Map map) : map_(std::move(map)) { replaced(); }  // NOLINT(google-explicit-constructor)
  DraftMap(std::initializer_list<value_type> entries) : map_(entries) { replaced(); }
  DraftMap(const DraftMap& other) : map_(other.map_) { replaced(); }
  // A move takes the other's note slots with its entries: a map handed
  // over to be freed elsewhere (base::free_later) frees their keys there.
  DraftMap(DraftMap&& other) noexcept : map_(std::move(other.map_)), ring_(std::move(other.ring_)) {
    forget_every_note();
    other.map_.clear();
    other.replaced();
  }
  DraftMap& operator=(const DraftMap& other) {
    if (this != &other) {
      map_ = other.map_;
      replaced();
    }
    return *this;
  }
  DraftMap& operator=(DraftMap&& other) noexcept {
    if (this != &other) {
      map_ = std::move(other.map_);
      ring_ = std::move(other.ring_);
      forget_every_note();
      other.map_.clear();
      other.replaced();
    }
    return *this;
  }
  DraftMap& operator=(Map map) {
    map_ = std::move(map);
    replaced();
    return *this;
  }
  ~DraftMap() = default;

  // ---- Reading ----
  operator const Map&() const { return map_; }  // NOLINT(google-explicit-constructor)
  const Map& entries() const { return map_; }
  const_iterator begin() const { return map_.begin(); }
  const_iterator end() const { return map_.end(); }
  const_iterator find(const RowKey& key) const { return map_.find(key); }
  const_iterator lower_bound(const RowKey& key) const { return map_.lower_bound(key); }
  bool contains(const RowKey& key) const { return map_.contains(key); }
  size_type count(const RowKey& key) const { return map_.count(key); }
  const V& at(const RowKey& key) const { return map_.at(key); }
  size_type size() const { return map_.size(); }
  bool empty() const { return map_.empty(); }

  // ---- Changing: each notes the key it may change ----
  iterator find(const RowKey& key) {
    note(key);
    return map_.find(key);
  }
  // The entry found by reading, to be changed.
  iterator changing(const_iterator at) {
    note(at->first);
    return map_.erase(at, at);
  }
  V& at(const RowKey& key) {
    note(key);
    return map_.at(key);
  }
  V& operator[](const RowKey& key) {
    note(key);
    return map_[key];
  }
  template <class K, class... A>
  std::pair<iterator, bool> emplace(K&& key, A&&... args) {
    note(key);
    return map_.emplace(std::forward<K>(key), std::forward<A>(args)...);
  }
  template <class K, class M>
  std::pair<iterator, bool> insert_or_assign(K&& key, M&& value) {
    note(key);
    return map_.insert_or_assign(std::forward<K>(key), std::forward<M>(value));
  }
  size_type erase(const RowKey& key) {
    note(key);
    return map_.erase(key);
  }
  iterator erase(const_iterator at) {
    note(at->first);
    return map_.erase(at);
  }
  iterator erase(iterator at) {
    note(at->first);
    return map_.erase(at);
  }
  // The entry taken out whole, to be freed elsewhere.
  typename Map::node_type extract(const_iterator at) {
    note(at->first);
    return map_.extract(at);
  }
  template <class P>
  size_type erase_if(P pred) {
    size_type removed = 0;
    for (auto it = map_.begin(); it != map_.end();) {
      if (pred(*it)) {
        note(it->first);
        it = map_.erase(it);
        ++removed;
      } else {
        ++it;
      }
    }
    return removed;
  }
  void clear() {
    map_.clear();
    replaced();
  }
  // The plain map, for code written for one that changes `key` alone.
  Map& change_key(const RowKey& key) {
    note(key);
    return map_;
  }

  // ---- Catching up ----
  // The keys noted after `since`, possibly repeated; none when the map
  // cannot tell, and then every key may have changed.
  std::optional<std::vector<RowKey>> noted_since(std::uint64_t since) const {
    if (since < floor_) return std::nullopt;
    std::vector<RowKey> keys;
    for (std::size_t i = first_noted_after(since); i < noted_; ++i) keys.push_back(note_at(i).second);
    return keys;
  }

  // Every reader has caught up at `stamp` or later: the notes up to it are
  // of no more use.
  void forget_notes_through(std::uint64_t stamp) {
    drop_oldest_notes(first_noted_after(stamp));
    floor_ = std::max(floor_, stamp);
  }

  friend bool operator==(const DraftMap& a, const DraftMap& b) { return a.map_ == b.map_; }

 private:
  using Note = std::pair<std::uint64_t, RowKey>;

  // The notes are a ring whose slots outlive the notes in them: a note
  // copies its key into the key an earlier, forgotten note left there, so in
  // a steady run of commands noting allocates nothing, however many entries
  // the map holds or however long its notes are kept.
  const Note& note_at(std::size_t i) const { return ring_[(oldest_ + i) % ring_.size()]; }

  // The position of the first note after `stamp` (`noted_` when none is).
  std::size_t first_noted_after(std::uint64_t stamp) const {
    std::size_t low = 0;
    std::size_t high = noted_;
    while (low < high) {
      const std::size_t mid = low + (high - low) / 2;
      if (note_at(mid).first <= stamp) {
        low = mid + 1;
      } else {
        high = mid;
      }
    }
    return low;
  }

  void drop_oldest_notes(std::size_t count) {
    if (count == 0) return;
    oldest_ = (oldest_ + count) % ring_.size();
    noted_ -= count;
  }

  void note(const RowKey& key) {
    if (noted_ == ring_.size()) {
      std::rotate(ring_.begin(), ring_.begin() + static_cast<std::ptrdiff_t>(oldest_), ring_.end());
      oldest_ = 0;
      ring_.emplace_back();
    }
    Note& slot = ring_[(oldest_ + noted_) % ring_.size()];
    slot.first = next_draft_stamp();
    slot.second = key;
    ++noted_;
    // Readers catch up after every command; one that fell far behind reads
    // the whole map, which costs no more than the notes it missed.
    if (noted_ > std::max<std::size_t>(256, 2 * map_.size())) {
      const std::size_t dropped = noted_ / 2;
      floor_ = note_at(dropped - 1).first;
      drop_oldest_notes(dropped);
    }
  }
  void replaced() {
    ring_.clear();
    forget_every_note();
  }
  // As `replaced`, keeping the slots.
  void forget_every_note() {
    oldest_ = 0;
    noted_ = 0;
    floor_ = next_draft_stamp();
  }

  Map map_;
  // Every change after `floor_` is noted, in stamp order: `noted_` notes
  // from slot `oldest_` of `ring_` on, wrapping round.
  std::vector<Note> ring_;
  std::size_t oldest_ = 0;
  std::size_t noted_ = 0;
  std::uint64_t floor_ = 0;
};

}  // namespace vesk::engine
