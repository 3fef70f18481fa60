#include "core/transfer/export/export_file_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>

#include "base/fs/unique_fd.h"
#include "base/fs/write_all.h"
#include "base/runtime/run_blocking.h"
#include "core/dialect/quoting.h"

namespace vesk::core {

namespace {

// Rows are gathered in memory and handed to the blocking pool this many
// bytes at a time.
constexpr std::size_t write_buffer_bytes = 8192;

std::error_code last_error() { return {errno, std::generic_category()}; }

// The file is shared with each blocking call: a writer task that is dropped
// while a call runs must not close the descriptor under it, where the number
// could already name another file.
using SharedFile = std::shared_ptr<const base::UniqueFd>;

base::Async<std::error_code> write_blocking(SharedFile file, std::string bytes) {
  auto call = [file = std::move(file), bytes = std::move(bytes)] { return base::write_all(file->get(), bytes); };
  co_return co_await base::run_blocking(std::move(call));
}

base::Async<std::error_code> sync_blocking(SharedFile file) {
  auto call = [file = std::move(file)] {
    while (::fsync(file->get()) != 0) {
      if (errno != EINTR) return last_error();
    }
    return std::error_code();
  };
  co_return co_await base::run_blocking(std::move(call));
}

base::Async<Result<base::UniqueFd>> create_blocking(std::string path) {
  auto call = [path = std::move(path)]() -> Result<base::UniqueFd> {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return fail(VeskError::other("Could not create export file: " + last_error().message()));
    return base::UniqueFd(fd);
  };
  co_return co_await base::run_blocking(std::move(call));
}

}  // namespace

VeskError export_write_error(const std::error_code& error) {
  return VeskError::other("Could not write export file: " + error.message());
}

ExportEncoder::ExportEncoder(std::vector<ExportColumn> columns, TableRef table, EngineKind kind, ExportFormat format,
                             ExportOptions options, bool override_identity)
    : columns_(std::move(columns)),
      quoted_table_(quote_qualified(kind, table)),
      kind_(kind),
      format_(format),
      options_(std::move(options)),
      override_identity_(override_identity) {
  if (format_ == ExportFormat::Json) {
    for (const ExportColumn& column : columns_) {
      std::string key;
      append_json_string(key, column.name);
      json_keys_.push_back(std::move(key));
    }
  }
}

void ExportEncoder::preamble(std::string& out) const {
  switch (format_) {
    case ExportFormat::Csv:
      if (options_.byte_order_mark) out.append("\xEF\xBB\xBF");
      for (std::size_t i = 0; i < columns_.size(); ++i) {
        if (i > 0) out.push_back(',');
        out.append(csv_quote(columns_[i].name));
      }
      out.push_back('\n');
      return;
    case ExportFormat::Json: out.push_back('['); return;
    case ExportFormat::Sql: return;
  }
}

void ExportEncoder::row(std::string& out, const ExportRow& row) {
  switch (format_) {
    case ExportFormat::Csv: csv_row(out, row); return;
    case ExportFormat::Json: json_row(out, row); return;
    case ExportFormat::Sql: sql_row(out, row); return;
  }
}

void ExportEncoder::finish(std::string& out) const {
  if (format_ == ExportFormat::Json) out.append("\n]\n");
}

void ExportEncoder::csv_row(std::string& out, const ExportRow& row) const {
  for (std::size_t i = 0; i < row.cells.size(); ++i) {
    if (i > 0) out.push_back(',');
    out.append(csv_cell(row.cells[i], options_));
  }
  out.push_back('\n');
}

void ExportEncoder::json_row(std::string& out, const ExportRow& row) {
  if (!first_json_row_) out.push_back(',');
  first_json_row_ = false;
  out.append("\n{");
  const std::size_t count = std::min(row.cells.size(), columns_.size());
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out.push_back(',');
    out.append(json_keys_[i]);
    out.push_back(':');
    append_json_cell(out, columns_[i], row.cells[i]);
  }
  out.push_back('}');
}

void ExportEncoder::sql_row(std::string& out, const ExportRow& row) const {
  std::string names;
  std::string values;
  const std::size_t count = std::min(row.cells.size(), columns_.size());
  for (std::size_t i = 0; i < count; ++i) {
    if (columns_[i].generated) continue;
    if (!names.empty()) {
      names.append(", ");
      values.append(", ");
    }
    names.append(quote_ident(kind_, columns_[i].name));
    values.append(sql_literal(kind_, row.cells[i]));
  }
  out.append("INSERT INTO ").append(quoted_table_);
  if (names.empty()) {
    out.append(kind_ == EngineKind::MySql ? " () VALUES ()" : " DEFAULT VALUES");
  } else {
    out.append(" (").append(names).push_back(')');
    if (kind_ == EngineKind::Postgres && override_identity_) out.append(" OVERRIDING SYSTEM VALUE");
    out.append(" VALUES (").append(values).push_back(')');
  }
  out.append(";\n");
}

base::Async<Result<std::uint64_t>> write_export_file(ExportFileInput input) {
  Result<base::UniqueFd> created = co_await create_blocking(input.temporary_path);
  if (!created) co_return fail(std::move(created.error()));
  const SharedFile fd = std::make_shared<const base::UniqueFd>(std::move(*created));
  ExportEncoder encoder(std::move(input.columns), std::move(input.table), input.kind, input.format,
                        std::move(input.options), input.override_identity);
  std::string buffer;
  buffer.reserve(2 * write_buffer_bytes);
  encoder.preamble(buffer);
  std::uint64_t rows = 0;
  while (std::optional<ExportRow> row = co_await input.rows.recv()) {
    if (input.cancel.is_cancelled()) {
      co_return fail(VeskError(ErrorKind::Cancelled, "Export canceled. The incomplete file was removed."));
    }
    encoder.row(buffer, *row);
    ++rows;
    if (buffer.size() >= write_buffer_bytes) {
      std::string chunk = std::exchange(buffer, {});
      buffer.reserve(2 * write_buffer_bytes);
      if (std::error_code error = co_await write_blocking(fd, std::move(chunk))) co_return fail(export_write_error(error));
    }
  }
  encoder.finish(buffer);
  if (!buffer.empty()) {
    if (std::error_code error = co_await write_blocking(fd, std::move(buffer))) co_return fail(export_write_error(error));
  }
  if (std::error_code error = co_await sync_blocking(fd)) co_return fail(export_write_error(error));
  co_return rows;
}

}  // namespace vesk::core
