#pragma once
// Rows and cells of an open table copied as clipboard text: each row taken
// from the staged work or the loaded rows when it is there, else read from
// the database by its key, a batch at a time; one cell read whole when only
// a preview of it is loaded. Neither holds a table's lock while the
// database is asked, and neither changes anything.

#include <cstdint>
#include <string>
#include <vector>

#include "base/async/async.h"
#include "core/dialect/copy_formats.h"
#include "core/error/vesk_error.h"
#include "engine/state/engine_state.h"
#include "engine/tables/table_draft.h"

namespace vesk::engine {

// Keys one read of missing rows carries at most. Each read is a round trip
// and a plan; 500 keys of a two-column key stay far inside SQLite's limits
// on a statement's expression depth (1,000) and its parameters.
inline constexpr std::size_t copy_fetch_batch = 500;
// Rows one copy takes at most.
inline constexpr std::size_t copy_row_cap = 50000;

struct CopyRowsRequest {
  std::uint64_t handle = 0;
  std::string schema;
  std::string name;
  std::vector<RowKey> keys;          // in the order of the text; repeats give repeated rows
  std::vector<std::uint64_t> cols;   // column positions in output order; empty: every column
  core::CopyRowsFormat format = core::CopyRowsFormat::Tsv;
};

base::Async<core::Result<std::string>> copy_table_rows(EngineContext engine, CopyRowsRequest request);

// The cell as the grid shows it with staged changes, read whole when cut;
// NULL as the owner's NULL text, binary as "0x" and its hex digits.
base::Async<core::Result<std::string>> copy_cell_text(EngineContext engine, std::uint64_t handle,
                                                      std::string schema, std::string name, RowKey key,
                                                      std::string column);

}  // namespace vesk::engine
