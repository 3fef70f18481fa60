#pragma once
// exportStart: one table's rows (all, a filtered part, or the rows the owner
// selected) written by the core into a private part folder beside the
// destination, and moved into place only once the file is complete.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/async/async.h"
#include "core/catalog/table_ref.h"
#include "core/dialect/filter.h"
#include "core/error/vesk_error.h"
#include "core/transfer/encode/cell_encoders.h"
#include "engine/state/engine_state.h"

namespace vesk::engine {

inline constexpr std::size_t max_selected_export_rows = 100'000;

struct TableExportScope {
  struct All {};
  struct Filtered {
    core::TableFilter filter;
  };
  struct Selected {
    std::vector<std::string> columns;
    std::vector<std::vector<std::optional<std::string>>> rows;  // none for NULL
  };
  std::variant<All, Filtered, Selected> value;
};

struct TableExportSpec {
  core::TableRef table;
  core::ExportFormat format{};
  TableExportScope scope;
  std::string path;
  bool overwrite = false;
  std::optional<bool> bom;  // none: the tables setting
  std::string null_text;
  bool neutralize_formulas = false;
};

// The job's id once the destination is checked, the part folder made and
// the job running.
base::Async<core::Result<std::uint64_t>> start_table_export(EngineContext engine, std::uint64_t handle,
                                                            TableExportSpec spec);

}  // namespace vesk::engine
