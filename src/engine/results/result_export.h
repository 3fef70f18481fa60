#pragma once
// Saving a held result to a file in one of the five text forms. The checks
// run at once; a background job writes the held rows (or, when every row is
// wanted of a result that holds only some, every row of one more reading of
// its statement, streamed from the server a piece at a time) to a 0600
// temporary file beside the target, which gets the target's name only once
// it is complete and flushed to disk.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/async/async.h"
#include "base/fs/unique_fd.h"
#include "core/dialect/copy_formats.h"
#include "core/error/vesk_error.h"
#include "engine/owner_files/atomic_save.h"
#include "engine/results/result_pages.h"
#include "engine/results/result_text.h"
#include "engine/state/engine_state.h"

namespace vesk::engine {

inline constexpr std::uint64_t export_chunk_rows = 5'000;

struct ResultExportRequest {
  std::uint64_t run = 0;
  std::uint64_t index = 0;
  core::CopyRowsFormat format = core::CopyRowsFormat::Csv;
  std::string path;
  bool overwrite = false;
  bool all_rows = false;
  std::optional<std::string> delimiter;  // one character; csv only
  std::optional<std::string> null_text;
  std::optional<bool> bom;
  bool neutralize_formulas = false;
  std::optional<std::string> table;
  std::optional<std::string> filter;
  ResultSort sort;
};

// Checks the path and the result, creates the temporary file and starts the
// export job; gives its id.
base::Async<core::Result<std::uint64_t>> export_result(EngineContext engine, ResultExportRequest request);

// The open temporary file of an export. Dropped in any state, it closes its
// descriptor and removes the temporary file (a finished file was already
// moved away from that name).
class ExportFile {
 public:
  ExportFile(NewSaveFile file, std::filesystem::path target, bool overwrite)
      : file_(std::move(file)), target_(std::move(target)), overwrite_(overwrite) {}
  ExportFile(ExportFile&& other) noexcept;
  ExportFile& operator=(ExportFile&&) = delete;
  ~ExportFile();

  const std::filesystem::path& target() const { return target_; }
  std::uint64_t bytes() const { return bytes_; }

  // One chunk, in one blocking call.
  core::Result<void> write(std::string_view chunk);
  // Flushes and closes the file and gives it the target's name.
  core::Result<void> finish();

 private:
  NewSaveFile file_;
  std::filesystem::path target_;
  bool overwrite_ = false;
  std::uint64_t bytes_ = 0;
};

// Renders rows chunk by chunk so that the chunks laid end to end are one
// file: the header and byte order mark only in the first, JSON arrays
// stitched into one.
class ExportTextChunks {
 public:
  struct Plan {
    ResultTextForm form = ResultTextForm::Csv;
    std::string delimiter = ",";
    core::EngineKind engine = core::EngineKind::Postgres;
    std::string table;
    std::vector<std::string> columns;
    TextOptions options;
    // Insert only: see ResultTextInput.
    std::vector<bool> left_out;
    bool override_identity = false;
    // Insert only: the settings lines the file begins with, so that its
    // texts are read back as they were written.
    std::string preamble;
  };

  explicit ExportTextChunks(Plan plan);

  std::string render(const std::vector<core::Row>& rows);
  // What ends the file: a line feed, "]" and a line feed for JSON.
  std::string close() const;

 private:
  ResultTextInput input(const std::vector<core::Row>& rows, bool bom) const;

  Plan plan_;
  std::size_t last_bytes_ = 0;  // the last chunk's length
  bool first_ = true;
  bool json_content_ = false;
};

}  // namespace vesk::engine
