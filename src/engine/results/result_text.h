#pragma once
// Result rows as text: csv (any delimiter), tsv, a JSON array, a Markdown
// table or INSERT statements. Copy and export both render through here.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/engine_kind.h"
#include "core/engine/statement_outcome.h"

namespace vesk::engine {

enum class ResultTextForm : std::uint8_t { Csv, Tsv, Json, Markdown, Insert };

struct TextOptions {
  std::string null_text;
  bool neutralize_formulas = false;
  bool bom = false;
};

struct ResultTextInput {
  ResultTextForm form = ResultTextForm::Csv;
  std::string_view delimiter = ",";  // one character; csv only
  core::EngineKind engine = core::EngineKind::Postgres;  // insert only
  std::string_view table;                                 // insert only
  // Insert only: the columns left out (read from a generated column of
  // their table), none when null; and whether the others are written with
  // OVERRIDING SYSTEM VALUE on PostgreSQL.
  const std::vector<bool>* left_out = nullptr;
  bool override_identity = false;
  const std::vector<std::string>* columns = nullptr;
  const std::vector<core::Row>* rows = nullptr;
  TextOptions options;
  // The header line (the two header lines of Markdown) before the rows;
  // without it, a later chunk of the same file.
  bool header = true;
};

std::string render_result_text(const ResultTextInput& input);
// The same text appended to `out`, so that a caller writing many chunks
// can keep one buffer.
void append_result_text(std::string& out, const ResultTextInput& input);

// Wrapped in double quotes (inner ones doubled) when it holds the
// delimiter, a double quote, LF or CR; an empty text stays empty.
std::string quote_result_field(std::string_view text, std::string_view delimiter);
// The same wrapping whatever the text holds.
std::string quote_result_field_always(std::string_view text);
// Backslashes doubled, then tab, LF and CR as \t, \n and \r.
std::string escape_tsv_field(std::string_view text);
// Backslashes doubled, then "|" as \|, then CR and LF as one space each.
std::string escape_markdown_cell(std::string_view text);

}  // namespace vesk::engine
