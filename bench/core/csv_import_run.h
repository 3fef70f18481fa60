#pragma once
// An owner's CSV import end to end, for the import benchmarks: the file is
// read, each column mapped to the target column of the same name, the
// import prepared and run as the core's import job; and the same import's
// statements as a script for the database's own client.

#include <chrono>
#include <cstdint>
#include <expected>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/runtime/runtime.h"
#include "core/engine/open_connections.h"
#include "core/transfer/import/import_row_set.h"
#include "core/transfer/import/import_source.h"
#include "core/transfer/import/import_statements.h"
#include "core/transfer/transfer_job.h"

namespace vesk::bench {

class OneConnection final : public core::OpenConnections {
 public:
  explicit OneConnection(core::EngineHandle engine) : engine_(std::move(engine)) {}
  core::Result<core::EngineHandle> find_open_connection(std::string_view) const override { return engine_; }

 private:
  core::EngineHandle engine_;
};

template <class T>
base::Async<std::optional<T>> wrapped(base::Async<T> work) {
  co_return co_await std::move(work);
}

// Runs `work` to its end on `runtime` from a plain thread.
template <class T>
T block(base::Runtime& runtime, base::Async<T> work) {
  return std::move(*runtime.block_on(wrapped(std::move(work))));
}

// The file's rows as an import writes them, each column mapped to the
// target column of the same name: held in the parsed file, as the import of
// a checked file holds them, not copied cell by cell. The error's message
// when the file cannot be read.
inline std::expected<core::ImportRowSet, std::string> read_csv_rows(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  auto source = core::read_import_source(core::ImportSource::file(bytes.str()), core::ExportFormat::Csv, {});
  if (!source) return std::unexpected(source.error().message);
  core::ImportRowSet set;
  set.columns = std::move(source->headers);
  for (std::uint32_t c = 0; c < set.columns.size(); ++c) set.feeds.push_back(c);
  set.source = std::make_shared<const std::vector<core::ImportSourceRow>>(std::move(source->rows));
  return set;
}

// Where an import's time went, in seconds: reading the file, preparing
// the statements, running the job.
struct CsvImportTimes {
  double read = 0;
  double prepare = 0;
  double job = 0;
};

// The error's message, or none when every row was imported.
inline std::optional<std::string> run_csv_import(base::Runtime& runtime, const core::EngineHandle& engine,
                                                 core::TableRef table, const std::string& file,
                                                 CsvImportTimes* times = nullptr) {
  using Clock = std::chrono::steady_clock;
  const auto since = [](Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); };
  CsvImportTimes spent;
  auto start = Clock::now();
  auto rows = read_csv_rows(file);
  if (!rows) return rows.error();
  spent.read = since(start);
  start = Clock::now();
  auto prepared = block(runtime, core::import_rows(engine, std::move(table), std::move(*rows), std::nullopt));
  if (!prepared) return prepared.error().message;
  spent.prepare = since(start);
  start = Clock::now();
  OneConnection connections(engine);
  auto [sender, receiver] = base::unbounded_channel<core::TransferProgress>();
  auto done = block(runtime, core::run_transfer_job(core::ImportRowsRequest{"c1", std::move(*prepared)}, connections,
                                                    base::CancelHandle(), sender));
  if (!done) return done.error().message;
  spent.job = since(start);
  if (times != nullptr) *times = spent;
  return std::nullopt;
}

// Writes the statements the import of `file` runs (BEGIN, its INSERT
// batches, COMMIT), each ended by ";" on a line of its own, to `script`: the
// text a database's own client runs as the import's anchor. The error's
// message, or none.
inline std::optional<std::string> write_import_script(base::Runtime& runtime, const core::EngineHandle& engine,
                                                      core::TableRef table, const std::string& file,
                                                      const std::string& script) {
  auto rows = read_csv_rows(file);
  if (!rows) return rows.error();
  auto prepared = block(runtime, core::import_rows(engine, std::move(table), std::move(*rows), std::nullopt));
  if (!prepared) return prepared.error().message;
  std::ofstream out(script, std::ios::binary);
  for (const core::ImportStatement& statement : prepared->statements) out << statement.sql << ";\n";
  out.close();
  if (!out) return "could not write " + script;
  return std::nullopt;
}

}  // namespace vesk::bench
