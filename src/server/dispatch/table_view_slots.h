#pragma once
// The view slots of one UI session: a grid view of a table, named by the
// front end with a view number, gets a slot the first time a page names it.
// Slots come from one counter of the whole process, so a slot number is
// never given twice while the process lives. The table query worker lists
// a view's running request under its slot, so a released view can be
// cancelled.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

namespace vesk::server {

class TableViewSlots {
 public:
  // The slot of (conn, schema, name, view): the one it has, or a new one.
  std::uint64_t slot_for(std::uint64_t conn, std::string_view schema, std::string_view name, std::uint64_t view);

  // Takes the view's entry out; its slot, or none when it had none.
  std::optional<std::uint64_t> release(std::uint64_t conn, std::string_view schema, std::string_view name,
                                       std::uint64_t view);

  // Drops every view of the table.
  void forget_table(std::uint64_t conn, std::string_view schema, std::string_view name);

 private:
  using Key = std::tuple<std::uint64_t, std::string, std::string, std::uint64_t>;
  // Held only to look up, insert or remove; never across an await.
  std::mutex mutex_;
  std::map<Key, std::uint64_t> slots_;
};

}  // namespace vesk::server
