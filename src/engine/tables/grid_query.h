#pragma once
// What a table state remembers of each grid that queries it: the grid's
// last accepted query and its number, the rows requests in flight, and the
// count of rows under the grid's filter, shared by every query with the same
// filter. All of it is guarded by the table state's lock.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "base/async/cancel_handle.h"
#include "core/dialect/filter_condition.h"
#include "core/dialect/table_queries.h"

namespace vesk::engine {

// A grid's sorts and filters as the front end sends them.
struct GridQuery {
  std::optional<core::TableSort> sort;
  std::vector<core::TableSort> then_by;
  std::vector<core::FilterCondition> filters;
  core::FilterGroups any_of;

  bool has_filter() const { return !filters.empty() || !any_of.empty(); }

  friend bool operator==(const GridQuery&, const GridQuery&) = default;
};

// Finished once the count request of a running filtered count has ended,
// whatever became of the count; the waiters read the entry afterwards.
struct FilteredCountSignal {
  base::CancelHandle done;
};

struct FilteredCount {
  enum class Status : std::uint8_t { None, Known, Failed, Running };
  Status status = Status::None;
  std::uint64_t count = 0;       // Known
  std::uint64_t request_id = 0;  // Running
  std::shared_ptr<FilteredCountSignal> signal;  // Running
  std::size_t waiters = 0;                      // Running
  // The filter the count was started for.
  std::vector<core::FilterCondition> conditions;
  core::FilterGroups groups;
};

struct GridQueryEntry {
  GridQuery query;
  std::uint64_t number = 0;
  std::vector<std::uint64_t> in_flight;  // rows request ids
  FilteredCount filtered;
  std::uint64_t used = 0;  // the state's grid use counter when last used
};

// Most grid entries one table state keeps; the least recently used goes.
inline constexpr std::size_t max_grid_entries = 64;

}  // namespace vesk::engine
