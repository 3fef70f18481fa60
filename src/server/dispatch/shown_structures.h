#pragma once
// What one UI session was last shown of each table's columns: the number of
// the column list (`engine::OpenTableView::structure`) of the last
// "openTable" reply it was sent, the only reply that carries the columns. A
// command that names columns by position means the columns its window
// shows; it may act only while they are still the table's.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

namespace vesk::server {

class ShownStructures {
 public:
  void shown(std::uint64_t conn, std::string_view schema, std::string_view name, std::uint64_t structure);
  // Whether the session was last shown the columns numbered `current`.
  bool shows(std::uint64_t conn, std::string_view schema, std::string_view name, std::uint64_t current) const;

 private:
  using Key = std::tuple<std::uint64_t, std::string, std::string>;
  // Held only to look up or insert; never across an await.
  mutable std::mutex mutex_;
  std::map<Key, std::uint64_t> shown_;
};

}  // namespace vesk::server
