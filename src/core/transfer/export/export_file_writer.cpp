/*
 * Receives batches of rows from a channel, encodes them as CSV, JSON or SQL into a memory buffer
 * and writes that buffer to a newly created file. The encoder only appends to a string and expects
 * its preamble first, then the rows, then its finish. The coroutine at the end drives it and hands
 * full buffers to the blocking pool. Each background write is joined before the next one starts,
 * which keeps the bytes in order. The remaining bytes are written and synced before the row count
 * is returned.
 */
#include "core/transfer/export/export_file_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "base/async/task.h"
#include "base/fs/unique_fd.h"
#include "base/fs/write_all.h"
#include "base/runtime/run_blocking.h"
#include "base/text/utf8.h"
#include "core/dialect/quoting.h"

namespace vesk::core {

namespace {

// Rows are gathered in memory and handed to the blocking pool this many
// bytes at a time: each hand-over costs a trip to another thread, so the
// buffer is large enough for that trip to vanish beside the bytes it writes.
// One write is under way while the next rows are encoded.
constexpr std::size_t write_buffer_bytes = 256 * 1024;

// Reads errno, so it must run on the thread of the failed system call, before another call there
// overwrites it.
std::error_code last_error() { return {errno, std::generic_category()}; }

// The file is shared with each blocking call: a writer task that is dropped
// while a call runs must not close the descriptor under it, where the number
// could already name another file.
using SharedFile = std::shared_ptr<const base::UniqueFd>;

// The closure owns the bytes as well as the file, so both outlive a caller that is dropped during
// the write.
base::Async<std::error_code> write_blocking(SharedFile file, std::string bytes) {
  auto call = [file = std::move(file), bytes = std::move(bytes)] { return base::write_all(file->get(), bytes); };
  co_return co_await base::run_blocking(std::move(call));
}

base::Async<std::error_code> finish_write(base::AbortOnDrop<std::error_code> writing) {
  base::JoinResult<std::error_code> done = co_await std::move(writing).join();
  // An empty join result carries no error code to read; it counts as an I/O error, so a write of
  // unknown outcome is not taken for a success.
  if (!done) co_return std::make_error_code(std::errc::io_error);
  co_return *done;
}

base::Async<std::error_code> sync_blocking(SharedFile file) {
  auto call = [file = std::move(file)] {
    // A signal can interrupt fsync: EINTR repeats the call, any other errno ends it as the error.
    while (::fsync(file->get()) != 0) {
      if (errno != EINTR) return last_error();
    }
    return std::error_code();
  };
  co_return co_await base::run_blocking(std::move(call));
}

base::Async<Result<base::UniqueFd>> create_blocking(std::string path) {
  auto call = [path = std::move(path)]() -> Result<base::UniqueFd> {
    // O_EXCL makes an existing path an error instead of overwriting it. The mode 0666 is narrowed
    // by the process's umask.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return fail(VeskError::other("Could not create export file: " + last_error().message()));
    return base::UniqueFd(fd);
  };
  co_return co_await base::run_blocking(std::move(call));
}

}  // namespace

std::string invalid_text_notice(std::uint64_t count) {
  const std::string values = count == 1 ? std::string("1 value holds") : std::to_string(count) + " values hold";
  return values + " bytes that are not UTF-8: the file has U+FFFD (\xEF\xBF\xBD) in their place. An SQL export "
                  "keeps their bytes.";
}

std::string_view sql_export_preamble(EngineKind kind) {
  switch (kind) {
    // The texts are UTF-8, whatever encoding the session that replays the
    // file would otherwise read them in.
    case EngineKind::Postgres: return "SET client_encoding = 'UTF8';\n";
    // TIMESTAMP values are read out in UTC: in a zone with a repeated hour,
    // two instants share one local text, which reads back as one of them.
    case EngineKind::MySql: return "SET time_zone = '+00:00';\n";
    // SQLite needs no setting: the empty text adds nothing to the file.
    case EngineKind::Sqlite: break;
  }
  return {};
}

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
    // Each row repeats the same keys, so they are escaped once here; json_keys_[i] belongs to
    // columns_[i]. The other formats leave the list empty.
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
      // The mark counts as one only at the very start of the file, so it goes before the header
      // line.
      if (options_.byte_order_mark) out.append("\xEF\xBB\xBF");
      for (std::size_t i = 0; i < columns_.size(); ++i) {
        if (i > 0) out.push_back(',');
        out.append(csv_quote(columns_[i].name));
      }
      out.push_back('\n');
      return;
    case ExportFormat::Json: out.push_back('['); return;
    case ExportFormat::Sql: out.append(sql_export_preamble(kind_)); return;
  }
}

void ExportEncoder::row(std::string& out, ExportRows::RowView row) {
  switch (format_) {
    case ExportFormat::Csv: csv_row(out, row); return;
    case ExportFormat::Json: json_row(out, row); return;
    case ExportFormat::Sql: sql_row(out, row); return;
  }
}

void ExportEncoder::finish(std::string& out) const {
  // Closes the array that the preamble opened. Without rows the file is "[", a line feed and "]",
  // still a valid empty array.
  if (format_ == ExportFormat::Json) out.append("\n]\n");
}

// The view returned for a repaired text points into replaced_, which the next repair overwrites:
// append the cell before asking for another. Only cells of kind Text are checked, and each
// repaired one counts once.
ExportCellView ExportEncoder::readable(ExportCellView cell) {
  if (cell.kind != ExportCell::Kind::Text || base::is_valid_utf8(cell.text)) return cell;
  ++invalid_texts_;
  replaced_ = base::to_valid_utf8(cell.text);
  return ExportCellView{cell.kind, replaced_};
}

void ExportEncoder::csv_row(std::string& out, ExportRows::RowView row) {
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (i > 0) out.push_back(',');
    append_csv_cell(out, readable(row[i]), options_);
  }
  out.push_back('\n');
}

void ExportEncoder::json_row(std::string& out, ExportRows::RowView row) {
  // The comma goes before every object but the first, since the encoder does not know which row is
  // the last.
  if (!first_json_row_) out.push_back(',');
  first_json_row_ = false;
  out.append("\n{");
  // Stops at the shorter of the two, so neither the cells nor the columns are read past their end.
  const std::size_t count = std::min(row.size(), columns_.size());
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out.push_back(',');
    out.append(json_keys_[i]);
    out.push_back(':');
    append_json_cell(out, columns_[i], readable(row[i]));
  }
  out.push_back('}');
}

void ExportEncoder::sql_row(std::string& out, ExportRows::RowView row) {
  // Clearing the member strings rather than making new ones lets their capacity serve the
  // following rows.
  std::string& names = sql_names_;
  std::string& values = sql_values_;
  names.clear();
  values.clear();
  const std::size_t count = std::min(row.size(), columns_.size());
  for (std::size_t i = 0; i < count; ++i) {
    if (columns_[i].generated) continue;
    // Asks whether a name was written, not whether i is 0: when the first column is generated and
    // skipped, the second must not begin with a comma.
    if (!names.empty()) {
      names.append(", ");
      values.append(", ");
    }
    names.append(quote_ident(kind_, columns_[i].name));
    // The cell does not pass through readable(), so its bytes stay as they are and are not counted
    // as invalid.
    append_sql_literal(values, kind_, row[i]);
  }
  out.append("INSERT INTO ").append(quoted_table_);
  // With every column left out, the row still gets a statement of its own, so the number of rows
  // is kept. MySQL has no DEFAULT VALUES form and takes empty lists instead.
  if (names.empty()) {
    out.append(kind_ == EngineKind::MySql ? " () VALUES ()" : " DEFAULT VALUES");
  } else {
    out.append(" (").append(names).push_back(')');
    // PostgreSQL refuses an explicit value for a GENERATED ALWAYS identity column without this
    // clause, which belongs between the column list and VALUES.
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
  // Twice the threshold, because the size is tested only after a whole batch and the buffer may
  // have run past it by then.
  buffer.reserve(2 * write_buffer_bytes);
  encoder.preamble(buffer);
  const auto executor = co_await boost::asio::this_coro::executor;
  std::optional<base::AbortOnDrop<std::error_code>> writing;
  std::uint64_t rows = 0;
  // recv() gives no value once the channel is closed and drained, which ends the loop.
  while (std::optional<ExportRows> batch = co_await input.rows.recv()) {
    for (std::size_t i = 0; i < batch->size(); ++i) {
      if (input.cancel.is_cancelled()) {
        co_return fail(VeskError(ErrorKind::Cancelled, "Export canceled. The incomplete file was removed."));
      }
      encoder.row(buffer, batch->row(i));
      ++rows;
    }
    if (buffer.size() >= write_buffer_bytes) {
      if (writing) {
        // Waiting for the previous write keeps the chunks in file order, limits the memory in
        // flight to one chunk, and is where that write's error comes to light.
        if (std::error_code error = co_await finish_write(std::move(*writing))) co_return fail(export_write_error(error));
      }
      // The capacity leaves with the chunk, so the fresh buffer reserves its own.
      std::string chunk = std::exchange(buffer, {});
      buffer.reserve(2 * write_buffer_bytes);
      writing.emplace(base::spawn(executor, write_blocking(fd, std::move(chunk))));
    }
  }
  // The last background write must end before the rest of the buffer is written below, or the two
  // could land in the wrong order.
  if (writing) {
    if (std::error_code error = co_await finish_write(std::move(*writing))) co_return fail(export_write_error(error));
  }
  encoder.finish(buffer);
  // All rows are encoded by now, so the count is final and one notice covers the file.
  if (encoder.invalid_texts() > 0 && input.progress) {
    (void)input.progress->send(TransferProgress::notice(invalid_text_notice(encoder.invalid_texts())));
  }
  if (!buffer.empty()) {
    if (std::error_code error = co_await write_blocking(fd, std::move(buffer))) co_return fail(export_write_error(error));
  }
  // Syncing comes after the last write, so a returned row count means the data has reached the
  // disk and the caller may move the file into place.
  if (std::error_code error = co_await sync_blocking(fd)) co_return fail(export_write_error(error));
  co_return rows;
}

}  // namespace vesk::core
