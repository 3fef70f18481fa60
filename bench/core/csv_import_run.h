#pragma once
// An owner's CSV import end to end, for the import benchmarks: the file is
// read, each column mapped to the target column of the same name, the
// import prepared and run as the core's import job; and the same import's
// statements as a script for the database's own client.

#include <expected>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/runtime/runtime.h"
#include "core/engine/open_connections.h"
#include "core/transfer/import/import_source.h"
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

// The file's rows, each column mapped to the target column of the same
// name; the error's message when the file cannot be read.
inline std::expected<std::vector<core::ImportRow>, std::string> read_csv_rows(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  auto source = core::read_import_source(core::ImportSource::file(bytes.str()), core::ExportFormat::Csv, {});
  if (!source) return std::unexpected(source.error().message);
  std::vector<core::ImportRow> rows;
  rows.reserve(source->rows.size());
  for (core::ImportSourceRow& source_row : source->rows) {
    core::ImportRow row;
    for (std::size_t i = 0; i < source->headers.size(); ++i) {
      row.push_back({source->headers[i], std::move(source_row[i].text)});
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// The error's message, or none when every row was imported.
inline std::optional<std::string> run_csv_import(base::Runtime& runtime, const core::EngineHandle& engine,
                                                 core::TableRef table, const std::string& file) {
  auto rows = read_csv_rows(file);
  if (!rows) return rows.error();
  auto prepared = block(runtime, core::import_rows(engine, std::move(table), std::move(*rows), std::nullopt));
  if (!prepared) return prepared.error().message;
  OneConnection connections(engine);
  auto [sender, receiver] = base::unbounded_channel<core::TransferProgress>();
  auto done = block(runtime, core::run_transfer_job(core::ImportRowsRequest{"c1", std::move(*prepared)}, connections,
                                                    base::CancelHandle(), sender));
  if (!done) return done.error().message;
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
