#pragma once
// STAND-IN for the database search's broadcast until the object browser and
// search land: the events the UI sessions write as "search.*", with the
// records they carry. Nothing publishes on it yet; the search work replaces
// this file, moves the broadcast into its own registry and publishes there.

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

// The filter that selects a table's matching rows.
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

struct SearchEvent {
  std::uint64_t search_id = 0;
  std::uint64_t conn = 0;
  std::uint64_t seq = 0;
  std::variant<search_event::Started, search_event::Table, search_event::Hit, search_event::Failed,
               search_event::Ended>
      body;
};

struct SearchHubStandIn {
  static constexpr std::size_t event_capacity = 256;
  // Sending with no subscriber is not an error.
  base::BroadcastSender<SearchEvent> events = base::broadcast_channel<SearchEvent>(event_capacity).first;
};

}  // namespace vesk::engine
