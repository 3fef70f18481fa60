/*
 * Writes rows into the caller's string in one of five forms, chosen by append_result_text;
 * render_result_text does the same on a new string. Comma csv and INSERT hand the core encoders a
 * view of each cell, while csv with another delimiter, tsv and Markdown take a display copy and
 * quote or escape it here. JSON reads the cells itself. No state is kept between calls, so a
 * caller writing chunks clears `header` after the first one; only csv, tsv and Markdown read that
 * flag.
 */
#include "engine/results/result_text.h"

#include <algorithm>
#include <set>
#include <utility>

#include "core/catalog/engine_records.h"
#include "core/dialect/cell_texts.h"
#include "core/dialect/quoting.h"
#include "core/transfer/encode/cell_encoders.h"

namespace vesk::engine {

namespace {

// A cell as the export encoders read it, a view into the row: large
// exports render every cell once, without a copy of its text.
core::ExportCellView export_cell_view(const core::Cell& cell) {
  if (!cell) return {};
  // Binary is tested before text, and the digits go out without a prefix, leaving the encoder to
  // write them in its own form.
  if (auto digits = core::binary_cell_hex(*cell)) return {core::ExportCell::Kind::Hex, *digits};
  return {core::ExportCell::Kind::Text, core::unmarked_text(*cell)};
}

// A cell as csv with another delimiter, tsv and markdown read it: binary
// values in their display form.
std::optional<std::string> display_cell(const core::Cell& cell) {
  // NULL stays apart from an empty text here, so that each caller can put its null text in place.
  // Binary digits 0aff come back as 0x0aff.
  if (!cell) return std::nullopt;
  if (auto digits = core::binary_cell_hex(*cell)) return "0x" + std::string(*digits);
  return std::string(core::unmarked_text(*cell));
}

void render_csv(std::string& out, const ResultTextInput& in) {
  const auto& o = in.options;
  const bool comma = in.delimiter == ",";
  auto field = [&](std::string_view text) { return comma ? core::csv_quote(text) : quote_result_field(text, in.delimiter); };
  // The byte order mark follows `bom` alone, not `header`, so a caller writing a later chunk of
  // the same file has to clear it too.
  if (o.bom) out += "\xEF\xBB\xBF";
  if (in.header) {
    for (std::size_t i = 0; i < in.columns->size(); ++i) {
      if (i) out += in.delimiter;
      out += field((*in.columns)[i]);
    }
    out += '\n';
  }
  const core::ExportOptions export_options{o.null_text, o.neutralize_formulas, false};
  for (const auto& row : *in.rows) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i) out += in.delimiter;
      if (comma) {
        core::append_csv_cell(out, export_cell_view(row[i]), export_options);
        continue;
      }
      auto text = display_cell(row[i]);
      if (!text) {
        out += field(o.null_text);
      } else if (text->empty() && o.null_text.empty()) {
        // With an empty null text a NULL is written as nothing, so an empty text needs the quotes
        // to differ: NULL and an empty text with delimiter ";" give ;"".
        out += "\"\"";
      } else {
        // Neutralizing comes first because the checks below must see the text as it will be
        // written.
        const std::string written = o.neutralize_formulas ? core::neutralize_formula(*text) : *text;
        // As the comma form: a text equal to the null text or beginning with
        // a backslash is quoted, so an import reads it back as the text.
        if (written.starts_with('\\') || (!o.null_text.empty() && written == o.null_text)) {
          out += quote_result_field_always(written);
        } else {
          out += field(written);
        }
      }
    }
    out += '\n';
  }
}

void render_tsv(std::string& out, const ResultTextInput& in) {
  if (in.header) {
    for (std::size_t i = 0; i < in.columns->size(); ++i) {
      if (i) out += '\t';
      out += escape_tsv_field((*in.columns)[i]);
    }
    out += '\n';
  }
  for (const auto& row : *in.rows) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i) out += '\t';
      auto text = display_cell(row[i]);
      // The null text is escaped like a cell, so a tab or LF in the output is only ever a
      // separator.
      out += escape_tsv_field(text ? *text : in.options.null_text);
    }
    out += '\n';
  }
}

void render_markdown(std::string& out, const ResultTextInput& in) {
  if (in.header) {
    out += "| ";
    for (std::size_t i = 0; i < in.columns->size(); ++i) {
      if (i) out += " | ";
      out += escape_markdown_cell((*in.columns)[i]);
    }
    // Closes the header line and opens the rule line: two columns give "| --- | --- |".
    out += " |\n|";
    for (std::size_t i = 0; i < in.columns->size(); ++i) out += " --- |";
    out += '\n';
  }
  for (const auto& row : *in.rows) {
    out += "| ";
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i) out += " | ";
      auto text = display_cell(row[i]);
      out += escape_markdown_cell(text ? *text : in.options.null_text);
    }
    out += " |\n";
  }
}

// JSON keys for the columns, since many readers keep just one value of a repeated key. The suffix
// counts up until the key is free, also against names given by the query: a, a_2, a become a, a_2,
// a_3, and a, a, a_2 become a, a_2, a_2_2.
std::vector<std::string> unique_keys(const std::vector<std::string>& columns) {
  std::vector<std::string> keys;
  std::set<std::string, std::less<>> taken;
  for (const auto& name : columns) {
    std::string key = name;
    for (std::uint64_t n = 2; taken.contains(key); ++n) key = name + "_" + std::to_string(n);
    taken.insert(key);
    keys.push_back(std::move(key));
  }
  return keys;
}

// Writes a whole array on each call, so the output of two calls does not join into one array.
void render_json(std::string& out, const ResultTextInput& in) {
  if (in.rows->empty()) {
    out += "[]";
    return;
  }
  const auto keys = unique_keys(*in.columns);
  out += "[\n";
  for (std::size_t r = 0; r < in.rows->size(); ++r) {
    const auto& row = (*in.rows)[r];
    // Cells without a key and keys without a cell are dropped, which keeps both index reads below
    // in range.
    const std::size_t n = std::min(row.size(), keys.size());
    if (n == 0) {
      out += "  {}";
    } else {
      out += "  {\n";
      for (std::size_t i = 0; i < n; ++i) {
        out += "    ";
        core::append_json_string(out, keys[i]);
        out += ": ";
        if (!row[i]) {
          out += "null";
        } else if (auto digits = core::binary_cell_hex(*row[i])) {
          // The wrapping object tells a binary value from a text that happens to hold the same hex
          // digits.
          out += "{\n      \"$binary\": ";
          core::append_json_string(out, *digits);
          out += "\n    }";
        } else {
          core::append_json_string(out, core::unmarked_text(*row[i]));
        }
        out += i + 1 < n ? ",\n" : "\n";
      }
      out += "  }";
    }
    out += r + 1 < in.rows->size() ? ",\n" : "\n";
  }
  out += ']';
}

// Splits at the first dot: sales.orders becomes two quoted names, and a.b.c becomes a and b.c. A
// name holding a backtick or double quote is quoted whole as one identifier.
std::string insert_table(core::EngineKind engine, std::string_view table) {
  const auto dot = table.find('.');
  if (dot != std::string_view::npos && table.find_first_of("`\"") == std::string_view::npos) {
    return core::quote_ident(engine, table.substr(0, dot)) + "." + core::quote_ident(engine, table.substr(dot + 1));
  }
  return core::quote_ident(engine, table);
}

void render_insert(std::string& out, const ResultTextInput& in) {
  // The same test picks the names and the values, so both lists skip the same positions. A column
  // past the end of `left_out` is kept.
  const auto kept = [&in](std::size_t i) { return !in.left_out || i >= in.left_out->size() || !(*in.left_out)[i]; };
  std::string names;
  for (std::size_t i = 0; i < in.columns->size(); ++i) {
    if (!kept(i)) continue;
    if (!names.empty()) names += ", ";
    names += core::quote_ident(in.engine, (*in.columns)[i]);
  }
  std::string head = "INSERT INTO " + insert_table(in.engine, in.table);
  // With no column to name, each row still gets its own statement, so the number of rows is
  // preserved. MySQL has no DEFAULT VALUES form and PostgreSQL takes no empty lists.
  if (names.empty()) {
    head += in.engine == core::EngineKind::MySql ? " () VALUES ()" : " DEFAULT VALUES";
    for (std::size_t r = 0; r < in.rows->size(); ++r) out += head + ";\n";
    return;
  }
  head += " (" + names + ")";
  if (in.engine == core::EngineKind::Postgres && in.override_identity) head += " OVERRIDING SYSTEM VALUE";
  head += " VALUES (";
  for (const auto& row : *in.rows) {
    out += head;
    bool first = true;
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (!kept(i)) continue;
      // The comma depends on the first value written, not on `i`, because column 0 may be left
      // out.
      if (!std::exchange(first, false)) out += ", ";
      core::append_sql_literal(out, in.engine, export_cell_view(row[i]));
    }
    out += ");\n";
  }
}

}  // namespace

std::string quote_result_field(std::string_view text, std::string_view delimiter) {
  // An empty delimiter is ruled out first: find gives 0 for an empty text, which would wrap every
  // field.
  const bool wrap = (!delimiter.empty() && text.find(delimiter) != std::string_view::npos) ||
                    text.find_first_of("\"\n\r") != std::string_view::npos;
  if (!wrap) return std::string(text);
  return quote_result_field_always(text);
}

std::string quote_result_field_always(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string escape_tsv_field(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // One pass over the input, so added backslashes are not escaped again: a tab becomes \t, while
    // a backslash followed by t becomes \\t.
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

std::string escape_markdown_cell(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '|': out += "\\|"; break;
      case '\n':
      // A line break would end the table row; CR followed by LF leaves two spaces.
      case '\r': out += ' '; break;
      default: out += c;
    }
  }
  return out;
}

std::string render_result_text(const ResultTextInput& input) {
  std::string out;
  append_result_text(out, input);
  return out;
}

void append_result_text(std::string& out, const ResultTextInput& input) {
  static const std::vector<std::string> no_columns;
  static const std::vector<core::Row> no_rows;
  // Works on a copy so that missing lists can point at the empty static ones; the renderers
  // dereference both pointers unchecked. The copy holds pointers to the rows, not the rows.
  ResultTextInput in = input;
  if (!in.columns) in.columns = &no_columns;
  if (!in.rows) in.rows = &no_rows;
  switch (in.form) {
    case ResultTextForm::Csv: render_csv(out, in); break;
    case ResultTextForm::Tsv: render_tsv(out, in); break;
    case ResultTextForm::Json: render_json(out, in); break;
    case ResultTextForm::Markdown: render_markdown(out, in); break;
    case ResultTextForm::Insert: render_insert(out, in); break;
  }
}

}  // namespace vesk::engine
