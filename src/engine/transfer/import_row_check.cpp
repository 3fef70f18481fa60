#include "engine/transfer/import_row_check.h"

#include <fmt/format.h>

#include <boost/algorithm/hex.hpp>
#include <boost/json/basic_parser_impl.hpp>

#include <algorithm>
#include <bit>
#include <cstring>
#include <cstdint>
#include <expected>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/json/parse.h"
#include "base/text/white_space.h"
#include "core/dialect/cell_checks.h"
#include "core/dialect/cell_text_classes.h"
#include "core/dialect/cell_texts.h"
#include "core/transfer/import/import_source.h"

namespace vesk::engine {

namespace {

using core::VeskError;
using Cell = core::ImportSourceCellView;
using boost::json::error_code;

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// An even number of hex digits (none counts).
bool is_even_hex(std::string_view text) {
  return text.size() % 2 == 0 && std::all_of(text.begin(), text.end(), is_hex_digit);
}

void append_lowered(std::string& out, std::string_view digits) {
  const std::size_t at = out.size();
  out.append(digits);
  for (std::size_t i = at; i < out.size(); ++i) {
    if (out[i] >= 'A' && out[i] <= 'F') out[i] = static_cast<char>(out[i] - 'A' + 'a');
  }
}

// Finds the "$binary" member of a JSON object text as the JSON reader would
// (escapes read, the last of repeated keys wins, the same depth bound), but
// without building the document: a binary column may hold millions of them.
// Its digits, lower-cased, go after `out`'s first `keep` bytes.
class BinaryMemberHandler {
 public:
  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);

  BinaryMemberHandler(std::string& part, std::string& out, std::size_t keep) : part_(part), out_(out), keep_(keep) {
    part_.clear();
  }

  bool found() const { return found_; }

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_object_begin(error_code&) { return open(); }
  bool on_object_end(std::size_t, error_code&) { return close(); }
  bool on_array_begin(error_code&) { return open(); }
  bool on_array_end(std::size_t, error_code&) { return close(); }
  bool on_key_part(std::string_view s, std::size_t, error_code&) {
    if (depth_ == 1) part_.append(s);
    return true;
  }
  bool on_key(std::string_view s, std::size_t, error_code&) {
    if (depth_ == 1) wanted_ = whole(s) == "$binary";
    part_.clear();
    return true;
  }
  bool on_string_part(std::string_view s, std::size_t, error_code&) {
    if (depth_ == 1 && wanted_) part_.append(s);
    return true;
  }
  bool on_string(std::string_view s, std::size_t, error_code&) {
    if (depth_ == 1 && wanted_) {
      const std::string_view digits = whole(s);
      out_.resize(keep_);
      found_ = is_even_hex(digits);
      if (found_) append_lowered(out_, digits);
      wanted_ = false;
    }
    part_.clear();
    return true;
  }
  bool on_number_part(std::string_view, error_code&) { return true; }
  bool on_int64(std::int64_t, std::string_view, error_code&) { return other_value(); }
  bool on_uint64(std::uint64_t, std::string_view, error_code&) { return other_value(); }
  bool on_double(double, std::string_view, error_code&) { return other_value(); }
  bool on_bool(bool, error_code&) { return other_value(); }
  bool on_null(error_code&) { return other_value(); }
  bool on_comment_part(std::string_view, error_code&) { return true; }
  bool on_comment(std::string_view, error_code&) { return true; }

 private:
  std::string_view whole(std::string_view s) {
    if (part_.empty()) return s;
    part_.append(s);
    return part_;
  }
  // A value that is not a string takes the place of earlier digits.
  bool other_value() {
    if (depth_ == 1 && wanted_) {
      found_ = false;
      wanted_ = false;
    }
    return true;
  }
  bool open() {
    other_value();
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  std::string& part_;
  std::string& out_;
  std::size_t keep_;
  std::size_t depth_ = 0;
  bool wanted_ = false;
  bool found_ = false;
};

// {"$binary": "<hex>"} as the export writes binary values in JSON: its
// digits appended to `out`. `part` is scratch for texts that arrive in
// pieces.
bool append_json_binary_digits(std::string_view trimmed, std::string& out, std::string& part) {
  if (!trimmed.starts_with('{')) return false;
  boost::json::parse_options options;
  options.max_depth = base::json::kDefaultMaxDepth;
  const std::size_t keep = out.size();
  boost::json::basic_parser<BinaryMemberHandler> parser(options, part, out, keep);
  error_code error;
  const std::size_t used = parser.write_some(false, trimmed.data(), trimmed.size(), error);
  if (!error && used == trimmed.size() && parser.handler().found()) return true;
  out.resize(keep);
  return false;
}

std::string binary_cell_text(std::string_view text, std::string& part) {
  if (core::is_binary_cell_text(text)) return std::string(text);
  std::string out(core::binary_cell_prefix);
  const std::string_view trimmed = base::trim_white_space(text);
  if (append_json_binary_digits(trimmed, out, part)) return out;
  if (trimmed.starts_with("0x") || trimmed.starts_with("0X") || trimmed.starts_with("\\x")) {
    if (is_even_hex(trimmed.substr(2))) {
      append_lowered(out, trimmed.substr(2));
      return out;
    }
  }
  out.reserve(out.size() + 2 * text.size());
  boost::algorithm::hex_lower(text.begin(), text.end(), std::back_inserter(out));
  return out;
}

// The everyday form of a checked class, told in the row check itself
// without a call per cell: digits for a whole number, digits with one
// decimal point and no leading zero for a number, "true" and "false" for
// yes or no. A text in that form passes the cell check as it is; any other
// text goes to the check.
enum class PlainForm : std::uint8_t { None, Digits, Decimal, Bool };

PlainForm plain_form(core::ValueClass value_class) {
  switch (value_class) {
    case core::ValueClass::Integer: return PlainForm::Digits;
    case core::ValueClass::Numeric: return PlainForm::Decimal;
    case core::ValueClass::Bool: return PlainForm::Bool;
    default: return PlainForm::None;
  }
}

// Where the digits from `at` on end.
std::size_t digits_end(std::string_view text, std::size_t at) {
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
  return at;
}

bool plainly_passes_bytewise(PlainForm form, std::string_view text) {
  switch (form) {
    case PlainForm::Digits: return !text.empty() && digits_end(text, 0) == text.size();
    case PlainForm::Decimal: {
      const std::size_t whole = digits_end(text, 0);
      if (whole == 0 || (whole > 1 && text.front() == '0')) return false;
      if (whole == text.size()) return true;
      return text[whole] == '.' && whole + 1 < text.size() && digits_end(text, whole + 1) == text.size();
    }
    case PlainForm::Bool: return text == "true" || text == "false";
    case PlainForm::None: return false;
  }
  return false;
}

constexpr std::uint64_t each_byte(std::uint8_t byte) { return 0x0101010101010101ull * byte; }
constexpr std::uint64_t high_bits = each_byte(0x80);

// The high bit of each byte of `word` that is zero.
constexpr std::uint64_t zero_bytes(std::uint64_t word) {
  return ~(((word & ~high_bits) + ~high_bits) | word) & high_bits;
}

// The high bit of each byte of `word` that is not an ASCII digit.
constexpr std::uint64_t non_digit_bytes(std::uint64_t word) {
  const std::uint64_t offset = word ^ each_byte('0');  // a digit is now 0 to 9
  return (((offset & ~high_bits) + each_byte(0x80 - 10)) | offset) & high_bits;
}

constexpr std::uint64_t word_of(std::string_view text) {
  std::uint64_t word = 0;
  for (std::size_t i = text.size(); i-- > 0;) word = word << 8 | static_cast<std::uint8_t>(text[i]);
  return word;
}

// A text of one to eight bytes, first byte lowest, the bytes above it zero.
[[gnu::always_inline]] inline bool plainly_passes_word(PlainForm form, std::uint64_t word, std::size_t size) {
  const std::uint64_t lanes = high_bits >> (8 * (8 - size));
  const std::uint64_t others = non_digit_bytes(word) & lanes;
  const std::uint64_t points = zero_bytes(word ^ each_byte('.')) & lanes;
  const bool leading_zero = (word & 0xFF) == '0';
  switch (form) {
    case PlainForm::Digits: return others == 0;
    case PlainForm::Decimal: {
      if (others == 0) return !leading_zero || size == 1;
      // One point, neither first nor last; a leading zero stands alone before it.
      const std::uint64_t last = 0x80ull << (8 * (size - 1));
      return others == points && (points & (points - 1)) == 0 && (points & (0x80 | last)) == 0 &&
             (!leading_zero || points == 0x8000);
    }
    case PlainForm::Bool:
      return (size == 4 && word == word_of("true")) || (size == 5 && word == word_of("false"));
    case PlainForm::None: return false;
  }
  return false;
}

// Whether `text`, a view into `row_texts`, is in the everyday form. Most
// such texts are short, and their bytes are told together, one word at a
// time: a walk over them byte by byte stops at a place that differs from
// cell to cell, and the processor guesses that wrong about once a cell.
// The row's texts lie back to back, so the eight bytes that hold a short
// text are read within them wherever it sits, once they reach eight bytes.
[[gnu::always_inline]] inline bool plainly_passes(PlainForm form, std::string_view text, std::string_view row_texts) {
  if constexpr (std::endian::native == std::endian::little) {
    if (text.size() - 1 < 8 && row_texts.size() >= 8) {
      const char* const from = std::min(text.data(), row_texts.data() + row_texts.size() - 8);
      std::uint64_t word;
      std::memcpy(&word, from, sizeof word);
      word >>= 8 * static_cast<std::size_t>(text.data() - from);
      if (text.size() < 8) word &= ~0ull >> (8 * (8 - text.size()));
      return plainly_passes_word(form, word, text.size());
    }
  }
  return plainly_passes_bytewise(form, text);
}

// What the row check needs of each column it writes, worked out once so
// that a cell costs no lookup by name or type, nor a read of the column.
struct ColumnPlan {
  const ImportColumn* column = nullptr;
  bool from_source = false;  // else NULL
  std::uint32_t source = 0;
  bool binary = false;
  bool checked = false;                        // the cell check reads its texts
  PlainForm plain = PlainForm::None;           // the form that passes without the check
  core::ValueClass value_class = core::ValueClass::Text;
  bool nul_refused = false;                    // PostgreSQL text
  std::optional<std::string_view> null_refusal;  // what a NULL gets
};

// What the cell check lets through for these classes is digits, signs,
// words and white space, never NUL; only the others need the search.
bool may_pass_with_nul(core::ValueClass value_class) {
  switch (value_class) {
    case core::ValueClass::Integer:
    case core::ValueClass::Numeric:
    case core::ValueClass::Bool:
    case core::ValueClass::Uuid: return false;
    default: return true;
  }
}

// Generated columns and those left to their default get no plan.
std::vector<ColumnPlan> plan_columns(const std::vector<ImportColumn>& columns, const std::vector<MappingEntry>& mapping,
                                     core::EngineKind engine, bool refuse_nul) {
  std::vector<ColumnPlan> plans;
  plans.reserve(columns.size());
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const ImportColumn& column = columns[i];
    if (column.generated || mapping[i].kind == MappingEntry::Kind::Default) continue;
    core::GridColumn grid;
    grid.data_type = column.type_name;
    grid.value_class = column.value_class;
    ColumnPlan plan;
    plan.column = &column;
    plan.from_source = mapping[i].kind == MappingEntry::Kind::Source;
    plan.source = mapping[i].column;
    plan.binary = core::is_binary_or_spatial_type(engine, grid);
    plan.checked = core::cell_text_is_checked(column.value_class);
    plan.plain = plan.checked ? plain_form(column.value_class) : PlainForm::None;
    plan.value_class = column.value_class;
    // A binary column's value is a binary cell text, which may hold NUL.
    plan.nul_refused = refuse_nul && !plan.binary && may_pass_with_nul(column.value_class);
    plan.null_refusal = core::validate_cell_input(column.nullable, column.value_class, std::nullopt);
    plans.push_back(plan);
  }
  return plans;
}

// A row that failed, with the column it failed on. The messages are the
// checks' own constant sentences.
struct RowFailure {
  const ImportColumn* column = nullptr;  // none when a mapped cell is missing
  std::string_view message;
  bool nul = false;  // the row's values pass but PostgreSQL cannot store one
};

constexpr std::string_view missing_source_column = "A mapped source column is missing";
constexpr std::string_view nul_text_refused = "PostgreSQL text cannot hold a NUL character";

// A row holds its texts back to back after its offsets and kinds, the first
// cell's text first: together they are one view.
std::string_view joined_texts(const core::ImportSourceRow& row) {
  if (row.empty()) return {};
  return {row[0].text.data(), row.text_bytes()};
}

// Checks one row in one pass over its cells, handing each value that passes
// to `sink`: `keep(plan, cell)` for a value written as its cell's text (no
// cell for NULL), `change(plan, text)` for one written in another form.
// With `pad`, a cell past the row's end reads as Absent (the check's own
// rows); without, it is the missing-column error. `part` is scratch reused
// from row to row.
template <class Sink>
std::optional<RowFailure> check_row(const core::ImportSourceRow& row, std::span<const ColumnPlan> plans, bool pad,
                                    std::string& part, Sink& sink) {
  const ImportColumn* nul_column = nullptr;
  // Most rows hold no NUL at all; one search of the row's texts spares them
  // the searches of each cell below.
  const std::string_view row_texts = joined_texts(row);
  const bool holds_nul = row_texts.find('\0') != std::string_view::npos;
  for (std::uint32_t p = 0; p < plans.size(); ++p) {
    const ColumnPlan& plan = plans[p];
    const ImportColumn& column = *plan.column;
    Cell source_cell;
    const Cell* cell = nullptr;
    if (plan.from_source) {
      if (plan.source >= row.size()) {
        if (!pad) return RowFailure{nullptr, missing_source_column};
        continue;
      }
      source_cell = row[plan.source];
      cell = &source_cell;
      if (cell->kind == Cell::Kind::Absent) continue;
      if (cell->kind == Cell::Kind::Null) cell = nullptr;
    }
    if (cell == nullptr) {
      if (plan.null_refusal) return RowFailure{&column, *plan.null_refusal};
      sink.keep(p, nullptr);
      continue;
    }
    if (plan.binary) {
      if (core::is_binary_cell_text(cell->text)) {
        sink.keep(p, cell);
      } else {
        sink.change(p, binary_cell_text(cell->text, part));
      }
      continue;
    }
    // A file's text is the value itself: one that begins with NUL goes on
    // in its marked form, so it is never read as one of the markers.
    if (holds_nul && cell->text.starts_with('\0')) {
      std::string marked = core::marked_text(std::string(cell->text));
      if (auto refusal = core::validate_cell_text(plan.value_class, marked)) return RowFailure{&column, *refusal};
      if (plan.nul_refused && nul_column == nullptr) nul_column = &column;
      sink.change(p, std::move(marked));
      continue;
    }
    if (plan.checked && !plainly_passes(plan.plain, cell->text, row_texts)) {
      if (auto refusal = core::validate_cell_text(plan.value_class, cell->text)) return RowFailure{&column, *refusal};
    }
    if (holds_nul && plan.nul_refused && nul_column == nullptr && cell->text.find('\0') != std::string_view::npos) {
      nul_column = &column;
    }
    sink.keep(p, cell);
  }
  if (nul_column != nullptr) return RowFailure{nul_column, nul_text_refused, true};
  return std::nullopt;
}

// Builds the row's cells, for the callers that want them as values.
struct MappedRowSink {
  std::span<const ColumnPlan> plans;
  MappedRow out;

  void keep(std::uint32_t plan, const Cell* cell) {
    if (cell == nullptr) {
      out.emplace_back(plans[plan].column->name, std::nullopt);
    } else {
      out.emplace_back(plans[plan].column->name, std::string(cell->text));
    }
  }
  void change(std::uint32_t plan, std::string text) { out.emplace_back(plans[plan].column->name, std::move(text)); }
};

std::expected<MappedRow, RowFailure> map_row(const core::ImportSourceRow& row, std::span<const ColumnPlan> plans,
                                             bool pad, std::string& part) {
  MappedRowSink sink{plans, {}};
  sink.out.reserve(plans.size());
  if (auto failure = check_row(row, plans, pad, part, sink)) return std::unexpected(*failure);
  return std::move(sink.out);
}

// Keeps only the values written in another form than their text; the set's
// columns are the plans, one for one.
struct ChangedValueSink {
  std::vector<core::ChangedImportValue>& changed;
  std::uint64_t row = 0;

  void keep(std::uint32_t, const Cell*) {}
  void change(std::uint32_t plan, std::string text) { changed.push_back({row, plan, std::move(text)}); }
};

VeskError row_error(std::size_t position, const RowFailure& failure) {
  if (failure.column == nullptr) return VeskError::other(std::string(failure.message));
  return VeskError::other(fmt::format("Row {}, {}: {}", position + 1, failure.column->name, failure.message));
}

ImportProblem row_problem(std::uint64_t row_number, const RowFailure& failure) {
  ImportProblem problem;
  problem.row = row_number;
  if (failure.column != nullptr) problem.column = failure.column->name;
  problem.message = core::truncate_with_ellipsis(failure.message, import_problem_chars);
  return problem;
}

bool mapping_fits(const ImportSource& source, const std::vector<ImportColumn>& columns,
                  const std::vector<MappingEntry>& mapping, VeskError& error) {
  if (mapping.size() != columns.size()) {
    error = VeskError::other("Column mapping does not match the table");
    return false;
  }
  for (const MappingEntry& entry : mapping) {
    if (entry.kind == MappingEntry::Kind::Source && entry.column >= source.headers.size()) {
      error = VeskError::other("A mapped source column is missing");
      return false;
    }
  }
  return true;
}

}  // namespace

core::Result<MappedRow> map_source_row(const core::ImportSourceRow& row, std::size_t position,
                                       const std::vector<ImportColumn>& columns,
                                       const std::vector<MappingEntry>& mapping, core::EngineKind engine) {
  if (mapping.size() != columns.size()) return core::fail(VeskError::other("Column mapping does not match the table"));
  const std::vector<ColumnPlan> plans = plan_columns(columns, mapping, engine, false);
  std::string part;
  auto mapped = map_row(row, plans, false, part);
  if (!mapped) return core::fail(row_error(position, mapped.error()));
  return std::move(*mapped);
}

core::Result<std::vector<MappedRow>> map_source_rows(std::span<const core::ImportSourceRow> rows,
                                                     const std::vector<ImportColumn>& columns,
                                                     const std::vector<MappingEntry>& mapping,
                                                     core::EngineKind engine) {
  if (mapping.size() != columns.size()) return core::fail(VeskError::other("Column mapping does not match the table"));
  const std::vector<ColumnPlan> plans = plan_columns(columns, mapping, engine, false);
  std::string part;
  std::vector<MappedRow> out;
  out.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto mapped = map_row(rows[i], plans, false, part);
    if (!mapped) return core::fail(row_error(i, mapped.error()));
    out.push_back(std::move(*mapped));
  }
  return out;
}

core::Result<ImportRowCheck> check_import_rows(const SharedImportSource& source, const std::vector<ImportColumn>& columns,
                                               const std::vector<MappingEntry>& mapping, core::EngineKind engine) {
  VeskError unfit = VeskError::other("");
  if (!mapping_fits(*source, columns, mapping, unfit)) return core::fail(std::move(unfit));
  const std::vector<ColumnPlan> plans = plan_columns(columns, mapping, engine, engine == core::EngineKind::Postgres);

  ImportRowCheck check;
  core::ImportRowSet& rows = check.rows;
  rows.source = std::shared_ptr<const std::vector<core::ImportSourceRow>>(source, &source->rows);
  for (const ColumnPlan& plan : plans) {
    rows.columns.push_back(plan.column->name);
    rows.feeds.push_back(plan.from_source ? std::optional<std::uint32_t>(plan.source) : std::nullopt);
  }
  // Refused values are kept ahead of NUL rows under the cap, so the NUL
  // problems wait apart until every row is read.
  std::vector<ImportProblem> nul_problems;
  bool nul_truncated = false;
  std::string part;
  ChangedValueSink sink{rows.changed};
  const std::size_t count = source->rows.size();
  constexpr std::size_t rows_ahead = 8;
  for (std::size_t next = 0; next < count; ++next) {
    if (next + rows_ahead < count) source->rows[next + rows_ahead].prefetch();
    const std::size_t changed_before = rows.changed.size();
    sink.row = next;
    const std::optional<RowFailure> failure = check_row(source->rows[next], plans, true, part, sink);
    if (!failure) continue;
    rows.skipped.push_back(next);
    rows.changed.resize(changed_before);
    std::vector<ImportProblem>& problems = failure->nul ? nul_problems : check.problems;
    if (problems.size() >= import_row_problem_cap) {
      (failure->nul ? nul_truncated : check.truncated) = true;
      continue;
    }
    problems.push_back(row_problem(next + 1, *failure));
  }
  for (ImportProblem& problem : nul_problems) {
    if (check.problems.size() >= import_row_problem_cap) {
      check.truncated = true;
      break;
    }
    check.problems.push_back(std::move(problem));
  }
  if (nul_truncated) check.truncated = true;
  return check;
}

}  // namespace vesk::engine
