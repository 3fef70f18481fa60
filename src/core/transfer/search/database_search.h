#pragma once
// Find in database: a text looked for in every column of every table of one
// open connection, table by table, with what is found streamed as events.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/async/async.h"
#include "base/async/cancel_handle.h"
#include "base/async/mpsc_channel.h"
#include "core/catalog/engine_records.h"
#include "core/catalog/grid_column.h"
#include "core/catalog/table_ref.h"
#include "core/engine/open_connections.h"
#include "core/error/vesk_error.h"

namespace vesk::core {

struct DatabaseSearchRequest {
  std::string connection_key;
  std::string text;  // as typed; trimmed before use
  std::optional<std::vector<std::string>> schemas;  // only these schemas when present
  std::uint64_t max_tables = 0;     // the most tables with matches to report
  std::uint32_t rows_per_table = 0;  // 0 counts as 1
  bool include_views = false;
  // The tables as the caller read them for this search, so they are not
  // listed a second time; listed here when absent.
  std::optional<std::vector<TableEntry>> listed;
  // The listing made here goes to the caller as the first event, and a
  // failure to list is the listing's error as it came.
  bool report_listing = false;
};

struct SearchEvent {
  // The listing the search made, before any table (when asked for).
  struct Listed {
    std::vector<TableEntry> tables;
    friend bool operator==(const Listed&, const Listed&) = default;
  };
  // Sent before a table is searched.
  struct Table {
    TableRef table;
    std::size_t position = 0;  // from 0
    std::size_t count = 0;     // tables to search
    friend bool operator==(const Table&, const Table&) = default;
  };
  struct Hit {
    TableRef table;
    std::vector<GridColumn> columns;
    std::vector<PageRow> rows;
    bool more = false;  // more rows matched than are reported
    friend bool operator==(const Hit&, const Hit&) = default;
  };
  struct Failed {
    TableRef table;
    VeskError error;
    friend bool operator==(const Failed&, const Failed&) = default;
  };

  std::variant<Table, Hit, Failed, Listed> value;
};

struct SearchSummary {
  std::uint64_t tables_searched = 0;
  std::uint64_t tables_with_matches = 0;
  bool stopped = false;        // cancelled, or nobody listens any more
  bool limit_reached = false;  // the maximum of tables with matches was reached

  friend bool operator==(const SearchSummary&, const SearchSummary&) = default;
};

// Errors before the first table are the answer; a table whose reads fail is
// reported as a failed event and the search goes on.
base::Async<Result<SearchSummary>> run_database_search(const OpenConnections& connections,
                                                       DatabaseSearchRequest request, base::CancelHandle cancel,
                                                       base::UnboundedSender<SearchEvent> events);

}  // namespace vesk::core
