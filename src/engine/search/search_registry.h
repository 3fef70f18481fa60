#pragma once
// Find in database, as the engine keeps it: each search's state under its
// job id, the events every UI session writes as "search.*", and the ended
// searches kept for a tab to load again. Every change of a kept search goes
// through `apply_search_event`, which numbers the events in order.

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/async/broadcast.h"
#include "core/catalog/table_ref.h"
#include "core/catalog/value_class.h"
#include "core/dialect/filter_condition.h"
#include "core/error/vesk_error.h"

namespace vesk::engine {

// What an inserted row gets in a column when nothing is typed.
struct SearchFill {
  enum class Kind : std::uint8_t { Auto, Default, Null, Required };
  Kind kind = Kind::Auto;
  std::string text;  // the default's text, for Default
};

struct SearchColumn {
  std::string name;
  core::ValueClass kind = core::ValueClass::Text;
  std::string type_name;
  std::optional<std::uint16_t> pk_ordinal;
  bool nullable = false;
  bool generated = false;
  bool rowid = false;
  std::optional<std::string> blocked_why;
  std::optional<std::vector<std::string>> enum_labels;
  std::optional<SearchFill> fill;
};

// The filter that opens a table on its matching rows.
struct SearchFilter {
  std::string column;
  core::FilterOp op = core::FilterOp::Contains;
  std::string value;
};

namespace search_event {
struct Started {
  std::string text;
  bool include_views = false;
};
struct Table {
  core::TableRef table;
  std::uint32_t index = 0;
  std::uint32_t total = 0;
};
struct Hit {
  core::TableRef table;
  std::vector<SearchColumn> columns;
  bool columns_cut = false;
  std::vector<std::vector<std::optional<std::string>>> rows;
  bool more = false;
  std::vector<std::uint32_t> matched_columns;
  SearchFilter filter;
};
struct Failed {
  core::TableRef table;
  std::string words;
  core::VeskError error;
};
struct Ended {
  enum class Outcome : std::uint8_t { Completed, Cancelled, Failed };
  Outcome outcome = Outcome::Completed;
  std::optional<core::VeskError> error;
  std::uint64_t tables_searched = 0;
  std::uint64_t tables_matched = 0;
  std::uint64_t tables_failed = 0;
  bool capped = false;
  std::string words;
};
}  // namespace search_event

using SearchEventBody = std::variant<search_event::Started, search_event::Table, search_event::Hit,
                                     search_event::Failed, search_event::Ended>;

struct SearchEvent {
  std::uint64_t search_id = 0;
  std::uint64_t conn = 0;
  std::uint64_t seq = 0;
  SearchEventBody body;
};

// The table being searched now.
struct SearchCurrent {
  core::TableRef table;
  std::uint32_t index = 0;
  std::uint32_t total = 0;
};

struct KeptSearch {
  std::uint64_t search_id = 0;
  std::uint64_t conn = 0;  // the core handle searched
  std::string text;        // trimmed
  bool include_views = false;
  std::uint64_t seq = 0;   // events applied so far
  std::optional<SearchCurrent> current;
  std::vector<search_event::Hit> hits;
  // At most `max_kept_failures`; `failed_total` counts them all.
  std::vector<search_event::Failed> failed;
  std::uint64_t failed_total = 0;
  std::optional<search_event::Ended> ended;
};

class SearchRegistry {
 public:
  static constexpr std::size_t event_capacity = 256;
  static constexpr std::size_t kept_ended = 8;
  static constexpr std::size_t max_kept_failures = 100;

  // Sending with no subscriber is not an error.
  base::BroadcastSender<SearchEvent> events = base::broadcast_channel<SearchEvent>(event_capacity).first;
  // The least time between two progress reports of one search.
  std::atomic<std::int64_t> progress_interval_us{200'000};

  // Records a new search (replacing one of the same id) and applies its
  // started event.
  void insert(KeptSearch search);
  // Applies the event to the kept search and broadcasts it with the
  // search's next number; nothing for a search no longer kept.
  void apply(std::uint64_t search_id, SearchEventBody body);
  std::optional<KeptSearch> lookup(std::uint64_t search_id) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::uint64_t, KeptSearch> searches_;
  std::deque<std::uint64_t> ended_;  // newest first
};

void apply_search_event(SearchRegistry& registry, std::uint64_t search_id, SearchEventBody body);

}  // namespace vesk::engine
