/*
 * Turns a table's foreign keys, in both directions, into links, and for a given row works out
 * which rows of the other table each link selects. The loader checks the row against the open
 * view, awaits the structure, gathers a context from the session and the listed catalog, and then
 * resolves every link from that context alone. A link that cannot be followed carries a sentence
 * instead of a target, so one bad key does not spoil the rest. Row cells are matched to columns by
 * position, which is why the row's width is checked first.
 */
#include "engine/references/row_references.h"

#include <algorithm>
#include <utility>

#include "core/dialect/cell_texts.h"
#include "engine/catalog_views/table_structure_view.h"
#include "engine/runs/run_context.h"
#include "engine/sessions/open_handles.h"
#include "engine/sessions/sessions_registry.h"
#include "engine/tables/open_table_views.h"
#include "engine/tables/row_keys.h"

namespace vesk::engine {

namespace {

// Folds only A to Z, so bytes outside ASCII must match exactly and the locale plays no part.
bool same_ascii_caseless(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += ", ";
    text += names[i];
  }
  return text;
}

// The match is exact, case included, and the first of two equal names wins. The position found
// also indexes the row's cells.
std::optional<std::size_t> column_position(const std::vector<std::string>& columns, std::string_view name) {
  auto found = std::ranges::find(columns, name);
  if (found == columns.end()) return std::nullopt;
  return static_cast<std::size_t>(found - columns.begin());
}

// The reason the link cannot be followed from the row, or its target.
std::variant<LinkTarget, std::string> link_target(const ReferenceContext& context, const RelationshipLink& link) {
  // Needs a context with a row: the caller returns before this when there is none.
  const RowValues& row = *context.row;
  if (link.columns.empty()) return std::string("This relationship no longer matches the table. Refresh the structure.");
  std::vector<const Cell*> values;
  for (const std::string& column : link.columns) {
    const auto position = column_position(context.columns, column);
    if (!position) return std::string("This relationship no longer matches the table. Refresh the structure.");
    // A row shorter than the column list gives a null pointer here. The two checks below skip it,
    // and the last loop reports it as a row no longer available.
    values.push_back(*position < row.size() ? &row[*position] : nullptr);
  }
  std::vector<std::string> empty;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // The pointer tells whether the cell exists, the optional inside whether it is NULL. An empty
    // string is a value and passes.
    if (values[i] && !*values[i]) empty.push_back(link.columns[i]);
  }
  // One NULL is enough to stop a key of several columns, since equality with NULL matches no row.
  // For columns (a, b) holding (5, NULL) the reason names only b.
  if (!empty.empty()) {
    return joined(empty) + (link.direction == LinkDirection::Outgoing ? " is empty on this row, so it points to no row."
                                                                      : " is empty on this row, so no row points here.");
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    // A cut cell does not hold the whole value, so an equality filter built from it would look for
    // the wrong text.
    if (values[i] && core::parse_cut_marker(**values[i])) {
      return "The value of " + link.columns[i] + " is too long to follow from the grid.";
    }
  }
  std::string schema = link.other_schema;
  std::string name = link.other_name;
  if (context.tables) {
    const auto& tables = *context.tables;
    auto found = std::ranges::find_if(tables, [&](const core::TableEntry& t) {
      return t.schema == schema && t.name == name;
    });
    // SQLite ignores ASCII case in table names, so a key may spell "Orders" where the catalog has
    // "orders". The exact match is tried first, and the other engines get no second try.
    if (found == tables.end() && context.engine == core::EngineKind::Sqlite) {
      found = std::ranges::find_if(tables, [&](const core::TableEntry& t) {
        return same_ascii_caseless(t.schema, schema) && same_ascii_caseless(t.name, name);
      });
    }
    if (found == tables.end()) return "The table " + link.other_label + " is not in this database. Refresh the table list.";
    // From here the catalog's spelling is used, so the target names the table as it is listed.
    schema = found->schema;
    name = found->name;
  }
  // Columns are paired by position, so unequal lists would make the loop below read past the end
  // of the other side.
  if (link.columns.size() != link.other_columns.size()) {
    return std::string("This relationship's key metadata is incomplete");
  }
  LinkTarget target{std::move(schema), std::move(name), {}};
  for (std::size_t i = 0; i < link.columns.size(); ++i) {
    const auto position = column_position(context.columns, link.columns[i]);
    if (!position) return std::string("The row's columns no longer match this relationship");
    if (*position >= row.size()) return std::string("The row is no longer available");
    if (is_binary_marker(row[*position])) return std::string("Binary references cannot be followed safely in the data browser");
    // NULL cells have already returned above, so the fallback is not reached. With columns (a, b),
    // other columns (x, y) and cells 5 and 7, the filters are x = 5 and y = 7.
    target.filters.push_back({link.other_columns[i], row[*position].value_or(std::string())});
  }
  return target;
}

}  // namespace

std::string other_table_label(core::EngineKind engine, const std::optional<std::string>& database,
                              std::string_view schema, std::string_view name) {
  // In Postgres "public.orders" becomes "orders" while "sales.orders" stays whole. In MySQL the
  // schema is dropped only when it equals the known current database.
  const bool plain = engine == core::EngineKind::Sqlite || (engine == core::EngineKind::Postgres && schema == "public") ||
                     (engine == core::EngineKind::MySql && database && schema == *database);
  if (plain) return std::string(name);
  return std::string(schema) + "." + std::string(name);
}

RelationshipLink follow_relationship(const ReferenceContext& context, LinkDirection direction,
                                     const core::TableForeignKey& key) {
  RelationshipLink link;
  link.direction = direction;
  link.name = key.name;
  if (direction == LinkDirection::Outgoing) {
    link.columns = key.columns;
    link.other_schema = key.ref_schema;
    link.other_name = key.ref_table;
    link.other_columns = key.ref_columns;
  } else {
    // For an incoming key this table is the referenced side, so the two ends swap: its referenced
    // columns are ours, and the table that declares it is the other one.
    link.columns = key.ref_columns;
    link.other_schema = key.schema;
    link.other_name = key.table;
    link.other_columns = key.columns;
  }
  link.other_label = other_table_label(context.engine, context.database, link.other_schema, link.other_name);
  // Without a row both target and reason stay unset, and the link only describes the relationship.
  if (!context.row) return link;
  auto target = link_target(context, link);
  if (auto* reason = std::get_if<std::string>(&target)) {
    link.reason = std::move(*reason);
  } else {
    link.target = std::move(std::get<LinkTarget>(target));
  }
  return link;
}

base::Async<core::Result<RowReferences>> load_row_references(EngineContext engine, std::uint64_t handle,
                                                             std::string schema, std::string name,
                                                             std::optional<RowValues> row) {
  // A copy is taken, so the columns used after the await are the same ones the row was checked
  // against.
  std::optional<OpenTableView> open = copy_open_table(*engine, handle, schema, name);
  if (!open) co_return core::fail(core::VeskError(core::ErrorKind::NotFound, std::string(not_open_text)));
  if (row && row->size() != open->columns.size()) {
    co_return core::fail(core::VeskError::other(
        "The row does not have the columns this table has. Refresh the table and try again."));
  }
  auto reading = fetch_structure_from_worker(engine, handle, core::TableRef{schema, name});
  core::Result<std::shared_ptr<const core::TableStructure>> structure = co_await std::move(reading);
  if (!structure) co_return std::unexpected(std::move(structure.error()));

  ReferenceContext context;
  context.engine = engine->sessions->handle_kind(handle).value_or(core::EngineKind::Postgres);
  if (auto session = open_session_database(*engine, handle)) context.database = session->database;
  for (const TableColumn& column : open->columns) context.columns.push_back(column.name);
  context.row = std::move(row);
  if (auto key = connection_key_of_handle(*engine, handle)) {
    ConnectionState state = engine->sessions->connection_state(*key);
    // The connection may by now be open under a different handle, whose listing must not be used
    // for this one. Tables then stay unset and the key's own names are taken.
    if (const auto* opened = state.if_open(); opened && opened->handle == handle) context.tables = opened->listing;
  }

  RowReferences references;
  const auto& outgoing = (*structure)->foreign_keys;
  const auto& incoming = (*structure)->incoming_foreign_keys;
  // The limit holds for each direction separately: 130 outgoing and 5 incoming keys give 105 links
  // and set the flag.
  references.truncated = outgoing.size() > max_links_each_way || incoming.size() > max_links_each_way;
  for (std::size_t i = 0; i < outgoing.size() && i < max_links_each_way; ++i) {
    references.links.push_back(follow_relationship(context, LinkDirection::Outgoing, outgoing[i]));
  }
  for (std::size_t i = 0; i < incoming.size() && i < max_links_each_way; ++i) {
    references.links.push_back(follow_relationship(context, LinkDirection::Incoming, incoming[i]));
  }
  co_return references;
}

}  // namespace vesk::engine
