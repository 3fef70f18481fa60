/*
 * Keeps a map from connection, schema, table name and view number to a slot number, behind one
 * mutex. The first lookup of a key creates its entry; releasing the view or forgetting its table
 * removes it, after which the same key gets a fresh number.
 */
#include "server/dispatch/table_view_slots.h"

#include <atomic>

namespace vesk::server {

namespace {

std::atomic<std::uint64_t> slot_counter{0};

}  // namespace

std::uint64_t TableViewSlots::slot_for(std::uint64_t conn, std::string_view schema, std::string_view name,
                                       std::uint64_t view) {
  std::lock_guard lock(mutex_);
  auto [entry, inserted] = slots_.try_emplace(Key{conn, std::string(schema), std::string(name), view}, 0);
  // The 0 from try_emplace is a placeholder, replaced before the lock is released. The counter
  // starts at 0, so the first slot is 1.
  if (inserted) entry->second = slot_counter.fetch_add(1) + 1;
  return entry->second;
}

std::optional<std::uint64_t> TableViewSlots::release(std::uint64_t conn, std::string_view schema,
                                                     std::string_view name, std::uint64_t view) {
  std::lock_guard lock(mutex_);
  auto entry = slots_.find(Key{conn, std::string(schema), std::string(name), view});
  if (entry == slots_.end()) return std::nullopt;
  const std::uint64_t slot = entry->second;
  slots_.erase(entry);
  return slot;
}

void TableViewSlots::forget_table(std::uint64_t conn, std::string_view schema, std::string_view name) {
  std::lock_guard lock(mutex_);
  // The views of one table are adjacent in key order.
  auto first = slots_.lower_bound(Key{conn, std::string(schema), std::string(name), 0});
  auto last = first;
  while (last != slots_.end() && std::get<0>(last->first) == conn && std::get<1>(last->first) == schema &&
         std::get<2>(last->first) == name) {
    ++last;
  }
  slots_.erase(first, last);
}

}  // namespace vesk::server
