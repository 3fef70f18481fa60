/*
 * Works out which columns of a query result can be written back, to which table, and why the
 * others cannot. Result columns are first matched to table columns, then each table in use is
 * classified, then the editable tables get their places in the row key. The column entries and the
 * plan-wide answers on deleting and adding rows are derived from those steps, so their order
 * matters. Table indexes are the same in the input, the sources and the plan.
 */
#include "engine/runs/result_edit_plan.h"

#include <algorithm>
#include <array>
#include <set>
#include <string_view>
#include <utility>

#include "core/dialect/cell_checks.h"

namespace vesk::engine {

namespace {

std::string with_name(std::string_view format_head, std::string_view name, std::string_view tail) {
  std::string text(format_head);
  text += name;
  text += tail;
  return text;
}

// Only ASCII letters change; bytes of other characters pass through, whatever the locale.
std::string upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && upper_ascii(a) == upper_ascii(b);
}

// The value class a computed column's type name suggests: the first word of
// the list the upper-cased name contains, as a plain substring.
core::ValueClass class_of_type_name(std::string_view type_name) {
  struct Word {
    std::string_view text;
    core::ValueClass value_class;
  };
  static constexpr std::array<Word, 18> words{{{"BOOL", core::ValueClass::Bool},
                                               {"INT", core::ValueClass::Integer},
                                               {"SERIAL", core::ValueClass::Integer},
                                               {"NUMERIC", core::ValueClass::Numeric},
                                               {"DECIMAL", core::ValueClass::Numeric},
                                               {"FLOAT", core::ValueClass::Numeric},
                                               {"DOUBLE", core::ValueClass::Numeric},
                                               {"REAL", core::ValueClass::Numeric},
                                               {"MONEY", core::ValueClass::Numeric},
                                               {"TIMESTAMP", core::ValueClass::DateTime},
                                               {"DATE", core::ValueClass::DateTime},
                                               {"TIME", core::ValueClass::DateTime},
                                               {"UUID", core::ValueClass::Uuid},
                                               {"JSON", core::ValueClass::Json},
                                               {"CHAR", core::ValueClass::Text},
                                               {"TEXT", core::ValueClass::Text},
                                               {"CLOB", core::ValueClass::Text},
                                               {"NAME", core::ValueClass::Text}}};
  // The order of the list decides, not the place in the name: "datetime" matches DATE before TIME
  // is tried, and "varchar" falls through to CHAR and becomes Text.
  const std::string upper = upper_ascii(type_name);
  for (const Word& word : words) {
    if (upper.find(word.text) != std::string::npos) return word.value_class;
  }
  return core::ValueClass::Other;
}

}  // namespace

// Gives each column a key of its own, since edits name their columns by key. The columns "id",
// "id", "id (2)" become "id", "id (3)", "id (2)": the second "id" tries " (2)" first, finds that a
// real column has that name, and moves on.
std::vector<std::string> unique_column_keys(std::span<const core::ResultColumn> columns) {
  // All real names are gathered up front so that a made-up key cannot take the name of a later
  // column.
  std::set<std::string, std::less<>> names;
  for (const core::ResultColumn& column : columns) names.insert(column.name);
  std::map<std::string, std::size_t, std::less<>> uses;
  std::set<std::string, std::less<>> taken;
  std::vector<std::string> keys;
  keys.reserve(columns.size());
  for (const core::ResultColumn& column : columns) {
    const std::size_t count = ++uses[column.name];
    std::string key = column.name;
    if (count > 1 || taken.contains(key)) {
      std::size_t n = std::max<std::size_t>(count, 2);
      for (;; ++n) {
        key = column.name + " (" + std::to_string(n) + ")";
        if (!names.contains(key) && !taken.contains(key)) break;
      }
    }
    taken.insert(key);
    keys.push_back(std::move(key));
  }
  return keys;
}

ResultEditPlan build_result_edit_plan(core::EngineKind engine, std::span<const core::ResultColumn> columns,
                                      std::span<const ResultSourceTable> tables, bool read_only) {
  ResultEditPlan plan;
  plan.engine = engine;
  plan.read_only = read_only;
  const std::vector<std::string> keys = unique_column_keys(columns);

  // Each result column's table column, when both the table and the column
  // are found.
  std::vector<std::optional<ResultColumnSource>> sources(columns.size());
  // A read-only result leaves every source empty, so no table below counts as used and every
  // column takes the path without a source.
  if (!read_only) {
    for (std::size_t i = 0; i < columns.size(); ++i) {
      const auto& origin = columns[i].source;
      if (!origin) continue;
      for (std::size_t t = 0; t < tables.size(); ++t) {
        // Schema and name must match exactly, case included, and the search stops at the first
        // such table whether or not it has the column.
        if (tables[t].schema != origin->schema || tables[t].name != origin->table) continue;
        if (tables[t].columns &&
            std::ranges::any_of(*tables[t].columns, [&](const core::GridColumn& c) { return c.name == origin->column; })) {
          sources[i] = ResultColumnSource{t, origin->column};
        }
        break;
      }
    }
  }

  // Classification of every table some column comes from.
  std::vector<std::optional<std::string>> blocked(tables.size());
  std::vector<bool> used(tables.size(), false);
  for (const auto& source : sources) {
    if (source) used[source->table] = true;
  }
  for (std::size_t t = 0; t < tables.size(); ++t) {
    // Unused tables get an entry too, which keeps `plan.tables` at the same indexes as `tables`.
    ResultEditTable& entry = plan.tables.emplace_back();
    entry.schema = tables[t].schema;
    entry.name = tables[t].name;
    if (!used[t]) continue;
    const ResultSourceTable& table = tables[t];
    const std::string& name = table.name;
    // How often each column of this table appears in the result. A count above one, as when a
    // table is joined to itself, means a row may show two different rows of the table.
    std::map<std::string, std::size_t, std::less<>> shown;
    for (const auto& source : sources) {
      if (source && source->table == t) ++shown[source->column];
    }
    // The first test that holds gives the reason shown to the user, and the tests that read
    // `columns` come after the one for its absence.
    if (table.view) {
      blocked[t] = with_name("", name, " is a view");
    } else if (!table.columns) {
      blocked[t] = with_name("", name, " could not be read");
    } else if (std::ranges::any_of(shown, [](const auto& entry) { return entry.second > 1; })) {
      blocked[t] = with_name("", name, " appears twice in the result");
    } else if (table.read_more_than_once) {
      blocked[t] = with_name("The query reads ", name, " more than once, so its rows cannot be told apart");
    } else if (std::ranges::none_of(*table.columns, [](const core::GridColumn& c) { return c.pk_ordinal.has_value(); })) {
      blocked[t] = with_name("", name, " has no primary key");
    } else if (std::ranges::any_of(*table.columns, [&](const core::GridColumn& c) {
                 return c.pk_ordinal && !shown.contains(c.name);
               })) {
      blocked[t] = with_name("No primary key of ", name, " in the result");
    } else {
      entry.editable = true;
    }
  }

  // Key positions, table by table in the order the columns first use them.
  std::map<std::pair<std::size_t, std::string>, std::size_t> key_position;
  // Positions run on across tables. If the first column comes from a table keyed by (id) and a
  // later one from a table keyed by (order_id, line_no), the row key is (id, order_id, line_no) at
  // positions 0, 1 and 2.
  std::size_t next_position = 0;
  for (const auto& source : sources) {
    if (!source || !plan.tables[source->table].editable) continue;
    ResultEditTable& entry = plan.tables[source->table];
    // An editable table has at least one key column, so filled positions mean an earlier column
    // has already numbered this table.
    if (!entry.key_positions.empty()) continue;
    std::vector<const core::GridColumn*> key_columns;
    for (const core::GridColumn& c : *tables[source->table].columns) {
      if (c.pk_ordinal) key_columns.push_back(&c);
    }
    // Key columns follow the table's key order, not the order in which the result shows them.
    std::ranges::stable_sort(key_columns, {}, [](const core::GridColumn* c) { return *c->pk_ordinal; });
    for (const core::GridColumn* c : key_columns) {
      key_position[{source->table, c->name}] = next_position;
      entry.key_positions.push_back(next_position++);
      entry.key_columns.push_back(c->name);
      if (c->data_type == "ROWID") entry.keyed_by_rowid = true;
    }
  }

  for (std::size_t i = 0; i < columns.size(); ++i) {
    ResultEditColumn& out = plan.columns.emplace_back();
    out.column.name = keys[i];
    out.source = sources[i];
    if (const auto& source = sources[i]) {
      const ResultSourceTable& table = tables[source->table];
      // The find cannot miss: a source is set only after its column was seen in this table.
      const core::GridColumn& column =
          *std::ranges::find(*table.columns, source->column, &core::GridColumn::name);
      out.column.data_type = column.data_type;
      out.column.value_class = column.value_class;
      out.column.nullable = column.nullable;
      if (auto labels = table.enum_labels.find(column.name); labels != table.enum_labels.end()) {
        out.enum_labels = labels->second;
      }
      const auto position = key_position.find({source->table, source->column});
      const bool key_column = position != key_position.end();
      // This ordinal is the place in the whole result's row key, counted from 1, not the one in
      // the table: position 2 becomes 3, even for the first key column of its table.
      if (key_column) out.column.pk_ordinal = static_cast<std::uint16_t>(position->second + 1);
      // A reason that blocks the whole table goes before those of the single column, and the first
      // match wins.
      if (blocked[source->table]) {
        out.blocked_why = blocked[source->table];
      } else if (engine == core::EngineKind::MySql && equals_ignoring_ascii_case(column.data_type, "bit")) {
        out.blocked_why = "Binary data cannot be edited here";
      } else if (key_column) {
        out.blocked_why = "The primary key cannot be changed";
      } else if (column.generated) {
        out.blocked_why = "This value is generated by the database";
      } else if (core::column_is_binary(engine, column)) {
        out.blocked_why = "Binary data cannot be edited here";
      }
      // A blocked column is marked as generated so that it reads as not writable, except a key
      // column, which keeps the table's own flag.
      out.column.generated = (key_column || !out.blocked_why) ? column.generated : true;
      continue;
    }
    // Without a matched table column, the type is known only from the result header, and the value
    // class is guessed from the type's name.
    const core::ResultColumn& header = columns[i];
    out.column.data_type = header.type_name;
    out.column.value_class = class_of_type_name(header.type_name);
    out.column.generated = true;
    if (read_only) {
      out.blocked_why = std::string(own_tab_read_only_message);
    } else if (!header.source) {
      out.blocked_why = std::string(computed_column_message);
    } else if (header.read_only_source) {
      out.blocked_why = with_name("", header.source->table, " is a view");
    } else {
      out.blocked_why = with_name("", header.source->table, " could not be read");
    }
  }

  auto editable_source = [&](std::size_t i) -> std::optional<std::size_t> {
    if (sources[i] && plan.tables[sources[i]->table].editable) return sources[i]->table;
    return std::nullopt;
  };
  // The first column with an editable source picks the table that row deletes go to, so column
  // order decides in a join.
  for (std::size_t i = 0; i < columns.size() && !plan.row_table; ++i) plan.row_table = editable_source(i);

  if (read_only) {
    plan.reason = std::string(own_tab_read_only_message);
  } else if (!plan.row_table) {
    // A computed column says little about why the whole result is read-only, so the first other
    // reason is preferred: with a computed column followed by one from a view, the view is named.
    for (const ResultEditColumn& column : plan.columns) {
      if (column.blocked_why && *column.blocked_why != computed_column_message) {
        plan.reason = column.blocked_why;
        break;
      }
    }
    if (!plan.reason) plan.reason = std::string(nothing_from_a_table_message);
  }

  // Adding rows needs every column to come from one editable table; a single computed column or a
  // second table rules it out. A result without columns has no first source and fails as well.
  const std::optional<std::size_t> first = columns.empty() ? std::nullopt : editable_source(0);
  plan.single_source = first && std::ranges::all_of(sources, [&](const auto& source) {
                         return source && source->table == *first;
                       });
  if (plan.single_source) {
    plan.insert_table = first;
  } else if (std::ranges::any_of(sources, [](const auto& source) { return !source.has_value(); })) {
    plan.add_blocked = "Rows can only be added to a result that has no computed columns";
  } else {
    plan.add_blocked = "Rows can only be added to a result that shows the columns of one table";
  }
  return plan;
}

// Withdraws every right to write from a finished plan. Reasons already set on a column or the plan
// stay, since they are more specific, but the one for adding rows is replaced. Sources and key
// positions remain, and `resolve_result_column` then refuses changes because no table is editable.
void make_plan_read_only(ResultEditPlan& plan, const std::string& reason) {
  for (ResultEditTable& table : plan.tables) table.editable = false;
  for (ResultEditColumn& column : plan.columns) {
    if (!column.blocked_why) column.blocked_why = reason;
    // Key columns keep their flag, as they do when the plan is built.
    if (!column.column.pk_ordinal) column.column.generated = true;
  }
  plan.row_table.reset();
  plan.insert_table.reset();
  plan.single_source = false;
  plan.add_blocked = reason;
  if (!plan.reason) plan.reason = reason;
}

}  // namespace vesk::engine
