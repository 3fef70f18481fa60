#include "engine/tables/kept_drafts.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include "base/json/read.h"
#include "base/json/writer.h"
#include "engine/sessions/open_handles.h"
#include "engine/sessions/sessions_registry.h"
#include "engine/state/engine_state.h"
#include "engine/store/store.h"
#include "engine/store/sqlite_statement.h"
#include "engine/store/store_lock.h"
#include "engine/store/ui_state.h"
#include "engine/tables/table_states.h"

namespace vesk::engine {

namespace json = base::json;

namespace {

constexpr char unit_separator = '\x1f';

constexpr std::array<std::string_view, 9> kind_names = {"text", "int",  "numeric", "bool", "timestamp",
                                                        "uuid", "json", "enum",    "other"};

KeptDrafts& kept_of(const EngineState& engine) { return engine.tables->kept_drafts(); }

void write_cells(json::Writer& w, const RowValues& values) {
  w.begin_array();
  for (const Cell& cell : values) {
    if (cell) {
      w.string(*cell);
    } else {
      w.null();
    }
  }
  w.end_array();
}

void write_key(json::Writer& w, const RowKey& key) {
  w.begin_array();
  for (const std::string& text : key) w.string(text);
  w.end_array();
}

void write_kept_draft(json::Writer& w, const KeptDraft& kept) {
  w.begin_object().key("columns").begin_array();
  for (const TableColumn& column : kept.columns) {
    w.begin_object().key("name").string(column.name).key("kind").string(value_kind_name(column.value_class));
    w.key("type_name").string(column.data_type).key("pk_ordinal");
    if (column.pk_ordinal) {
      w.integer(*column.pk_ordinal);
    } else {
      w.null();
    }
    w.key("nullable").boolean(column.nullable).key("generated").boolean(column.generated).end_object();
  }
  w.end_array().key("updates").begin_array();
  for (const auto& [key, row] : kept.draft.updates) {
    w.begin_object().key("key");
    write_key(w, key);
    w.key("original");
    write_cells(w, row.original);
    w.key("values");
    write_cells(w, row.values);
    w.end_object();
  }
  w.end_array().key("inserts").begin_array();
  for (const NewRow& row : kept.draft.inserts) {
    w.begin_object().key("id").integer(row.id).key("cells").begin_array();
    for (const InsertCell& cell : row.cells) {
      switch (cell.kind) {
        case InsertCell::Kind::Default: w.string("Default"); break;
        case InsertCell::Kind::Null: w.string("Null"); break;
        case InsertCell::Kind::Value: w.begin_object().key("Value").string(cell.text).end_object(); break;
      }
    }
    w.end_array().end_object();
  }
  w.end_array().key("deletes").begin_array();
  for (const auto& [key, row] : kept.draft.deletes) {
    w.begin_object().key("key");
    write_key(w, key);
    w.key("row");
    write_cells(w, row);
    w.end_object();
  }
  w.end_array().end_object();
}

// ---- Reading "ui.drafts" ----

struct Bad {
  std::string what;
};

const json::Array& list_at(const json::Object& object, std::string_view key) {
  static const json::Array none;
  const json::Value* value = object.find(key);
  if (!value || value->is_null()) return none;
  if (!value->is_array()) throw Bad{fmt::format("\"{}\" is not a list", key)};
  return value->as_array();
}

std::string text_of(const json::Value& value, std::string_view what) {
  if (!value.is_string()) throw Bad{fmt::format("{} is not a text", what)};
  return std::string(value.as_string());
}

RowValues cells_of(const json::Array& array) {
  RowValues out;
  out.reserve(array.size());
  for (const json::Value& value : array) {
    if (value.is_null()) {
      out.emplace_back();
    } else {
      out.emplace_back(text_of(value, "a cell"));
    }
  }
  return out;
}

RowKey key_of(const json::Object& object) {
  RowKey key;
  for (const json::Value& value : list_at(object, "key")) key.push_back(text_of(value, "a key text"));
  return key;
}

const json::Object& object_of(const json::Value& value, std::string_view what) {
  if (!value.is_object()) throw Bad{fmt::format("{} is not an object", what)};
  return value.as_object();
}

bool flag_of(const json::Object& object, std::string_view key) {
  const json::Value* value = object.find(key);
  if (!value || !value->is_bool()) throw Bad{fmt::format("\"{}\" is not true or false", key)};
  return value->as_bool();
}

template <class T>
T number_of(const json::Value& value, std::string_view what) {
  if (auto n = json::read_integer<T>(value, "integer")) return *n;
  throw Bad{fmt::format("{} is not a number in range", what)};
}

KeptDraft read_kept_draft(const json::Value& value) {
  const json::Object& object = object_of(value, "a kept draft");
  KeptDraft kept;
  for (const json::Value& entry : list_at(object, "columns")) {
    const json::Object& column = object_of(entry, "a column");
    TableColumn out;
    const json::Value* name = column.find("name");
    out.name = name ? text_of(*name, "a column name") : throw Bad{"a column has no name"};
    const json::Value* kind = column.find("kind");
    out.value_class = kind && kind->is_string() ? value_kind_from_name(kind->as_string()) : ValueKind::Other;
    const json::Value* type_name = column.find("type_name");
    out.data_type = type_name ? text_of(*type_name, "a type name") : std::string();
    if (const json::Value* ordinal = column.find("pk_ordinal"); ordinal && !ordinal->is_null()) {
      out.pk_ordinal = number_of<std::uint16_t>(*ordinal, "a key ordinal");
    }
    out.nullable = flag_of(column, "nullable");
    out.generated = flag_of(column, "generated");
    kept.columns.push_back(std::move(out));
  }
  for (const json::Value& entry : list_at(object, "updates")) {
    const json::Object& row = object_of(entry, "an update");
    kept.draft.updates.insert_or_assign(key_of(row),
                                        StagedRow{cells_of(list_at(row, "original")), cells_of(list_at(row, "values"))});
  }
  for (const json::Value& entry : list_at(object, "inserts")) {
    const json::Object& row = object_of(entry, "a new row");
    const json::Value* id = row.find("id");
    NewRow out{id ? number_of<std::uint64_t>(*id, "a new row's id") : throw Bad{"a new row has no id"}, {}};
    for (const json::Value& cell : list_at(row, "cells")) {
      if (cell.is_string() && cell.as_string() == "Default") {
        out.cells.push_back(InsertCell::default_cell());
      } else if (cell.is_string() && cell.as_string() == "Null") {
        out.cells.push_back(InsertCell::null_cell());
      } else if (const json::Object* tagged = cell.if_object(); tagged && tagged->size() == 1 && tagged->find("Value")) {
        out.cells.push_back(InsertCell::value(text_of(*tagged->find("Value"), "a new row's value")));
      } else {
        throw Bad{"a new row's cell is not Default, Null or a Value"};
      }
    }
    kept.draft.inserts.push_back(std::move(out));
  }
  for (const json::Value& entry : list_at(object, "deletes")) {
    const json::Object& row = object_of(entry, "a delete");
    kept.draft.deletes.insert_or_assign(key_of(row), cells_of(list_at(row, "row")));
  }
  // Written only when set; drafts kept before it existed have none.
  if (const json::Value* sent = object.find("save_sent"); sent && !sent->is_null()) {
    kept.save_sent = flag_of(object, "save_sent");
  }
  return kept;
}

}  // namespace

void KeptDrafts::set_write_gate(std::function<bool()> gate) {
  std::lock_guard guard(gate_mutex_);
  gate_ = std::move(gate);
}

bool KeptDrafts::write_allowed() const {
  std::function<bool()> gate;
  {
    std::lock_guard guard(gate_mutex_);
    gate = gate_;
  }
  return !gate || gate();
}

std::string_view value_kind_name(ValueKind kind) {
  const auto index = static_cast<std::size_t>(kind);
  return index < kind_names.size() ? kind_names[index] : "other";
}

ValueKind value_kind_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kind_names.size(); ++i) {
    if (kind_names[i] == name) return static_cast<ValueKind>(i);
  }
  return ValueKind::Other;
}

namespace {

struct KeyPrefix {
  std::string text;  // connection id, U+001F, database, U+001F
  bool sqlite = false;
};

// Read under the sessions-registry lock, released before the caller goes on.
std::optional<KeyPrefix> kept_key_prefix(const EngineState& engine, std::uint64_t handle) {
  KeyPrefix prefix;
  auto& table = engine.sessions->handles();
  std::lock_guard guard(table.mutex);
  auto it = table.records.find(handle);
  if (it == table.records.end()) return std::nullopt;
  const OpenHandle& record = it->second;
  prefix.sqlite = record.settings.engine == core::EngineKind::Sqlite;
  prefix.text.append(record.connection_id).push_back(unit_separator);
  if (record.database) {
    prefix.text.append(*record.database);
  } else if (!prefix.sqlite && record.settings.database) {
    prefix.text.append(*record.settings.database);
  }
  prefix.text.push_back(unit_separator);
  return prefix;
}

}  // namespace

std::optional<std::string> kept_draft_key(const EngineState& engine, std::uint64_t handle, std::string_view schema,
                                          std::string_view name) {
  if (is_pseudo_table_schema(schema)) return std::nullopt;
  std::optional<KeyPrefix> prefix = kept_key_prefix(engine, handle);
  if (!prefix) return std::nullopt;
  // SQLite tables live in "main"; a caller that leaves the schema empty
  // means it, and must find the same draft.
  if (prefix->sqlite && schema.empty()) schema = "main";
  std::string key = std::move(prefix->text);
  key.append(schema).push_back(unit_separator);
  key.append(name);
  return key;
}

std::optional<std::string> kept_draft_key_of(std::string_view connection_key, std::string_view database,
                                             std::string_view schema, std::string_view name) {
  if (is_pseudo_table_schema(schema)) return std::nullopt;
  std::string key(connection_key);
  key.push_back(unit_separator);
  key.append(database).push_back(unit_separator);
  key.append(schema).push_back(unit_separator);
  key.append(name);
  return key;
}

std::string kept_drafts_text(const KeptMap& kept) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  for (const auto& [key, draft] : kept) {
    w.key(key);
    write_kept_draft(w, draft);
  }
  w.end_object();
  return out;
}

std::string kept_marks_text(const KeptMap& kept) {
  std::string out;
  json::Writer w(out);
  w.begin_array();
  for (const auto& [key, draft] : kept) {
    if (draft.save_sent) w.string(key);
  }
  w.end_array();
  return out;
}

bool read_kept_marks(const json::Value& value, KeptMap& kept) {
  if (!value.is_array()) return false;
  for (const json::Value& key : value.as_array()) {
    if (!key.is_string()) return false;
  }
  for (const json::Value& key : value.as_array()) {
    if (auto found = kept.find(key.as_string()); found != kept.end()) found->second.save_sent = true;
  }
  return true;
}

std::optional<KeptMap> read_kept_drafts(const json::Value& value, std::string& error) {
  if (!value.is_object()) {
    error = "the kept drafts are not an object";
    return std::nullopt;
  }
  KeptMap out;
  for (const json::Member& member : value.as_object()) {
    try {
      out.insert_or_assign(std::string(member.key()), read_kept_draft(member.value));
    } catch (const Bad& bad) {
      error = fmt::format("the draft of {}: {}", json::to_string(json::Value(member.key())), bad.what);
      return std::nullopt;
    }
  }
  return out;
}

void load_kept_drafts(const EngineState& engine) {
  auto stored = ui_state_get(*engine.store, kept_drafts_key);
  if (!stored) {
    fmt::print(stderr, "vesk: could not read the kept table drafts: {}\n", stored.error().what());
    return;
  }
  if (!*stored) return;
  std::string error;
  auto read = read_kept_drafts(**stored, error);
  if (!read) {
    fmt::print(stderr, "vesk: could not read the kept table drafts: {}\n", error);
    return;
  }
  // Drafts kept before the marks had a value of their own carry theirs in
  // the draft, and only a whole write moves it.
  const bool marks_inside = std::ranges::any_of(*read, [](const auto& entry) { return entry.second.save_sent; });
  auto marks = ui_state_get(*engine.store, kept_marks_key);
  if (!marks || (*marks && !read_kept_marks(**marks, *read))) {
    // Which saves were out is not known: each draft is taken as one whose
    // save may have been written, so none is saved again before its rows
    // are read.
    fmt::print(stderr, "vesk: could not read the kept table drafts: their save marks: {}\n",
               marks ? std::string("not a list of keys") : marks.error().what());
    for (auto& [key, draft] : *read) draft.save_sent = true;
  }
  KeptDrafts& kept = kept_of(engine);
  std::lock_guard guard(kept.mutex);
  kept.map = std::move(*read);
  kept.body_behind = marks_inside;
}

namespace {

// The drafts' earlier text is freed at every write, and the system's SQLite
// zeroes every freed page: replacing the drafts of a 10,000-row save by an
// empty map wrote 2.4 MB of zeroes, ten times the rest of the write. The
// superseded text is the owner's own staged work in an owner-only file, not
// something removed to be forgotten, so these writes zero only what costs no
// extra writing; the connection's own setting comes back after.
class FreedPagesLeft {
 public:
  explicit FreedPagesLeft(sqlite3* db) : db_(db) {
    auto level = SqliteStatement::prepare(db_, "PRAGMA secure_delete");
    if (!level) return;
    auto stepped = level->step();
    if (!stepped || !*stepped) return;
    auto value = level->integer(0);
    if (!value || *value != 1) return;
    if (sqlite_exec(db_, "PRAGMA secure_delete = FAST")) restore_ = true;
  }
  ~FreedPagesLeft() {
    if (restore_) (void)sqlite_exec(db_, "PRAGMA secure_delete = ON");
  }
  FreedPagesLeft(const FreedPagesLeft&) = delete;
  FreedPagesLeft& operator=(const FreedPagesLeft&) = delete;

 private:
  sqlite3* db_;
  bool restore_ = false;
};

KeptWrite failed_write(StoreError error) {
  fmt::print(stderr, "vesk: could not keep the table drafts: {}\n", error.what());
  return {KeptWrite::Outcome::Failed, std::move(error)};
}

}  // namespace

KeptWrite save_kept_drafts(const EngineState& engine, const KeptMap& kept) {
  KeptDrafts& drafts = kept_of(engine);
  if (!drafts.write_allowed()) return {KeptWrite::Outcome::Skipped, std::nullopt};
  const std::string text = kept_drafts_text(kept);
  const std::string marks = kept_marks_text(kept);
  StoreLock held = engine.store->lock();
  const FreedPagesLeft fast(held.db());
  // One transaction: a draft and its save mark are never on disk apart.
  auto written = [&]() -> StoreResult<void> {
    if (auto begun = sqlite_exec(held.db(), "BEGIN IMMEDIATE"); !begun) return begun;
    StoreResult<int> put = ui_state_put(held, kept_drafts_key, text);
    if (put) put = ui_state_put(held, kept_marks_key, marks);
    StoreResult<void> done = put ? sqlite_exec(held.db(), "COMMIT") : store_fail(std::move(put.error()));
    if (!done) (void)sqlite_exec(held.db(), "ROLLBACK");
    return done;
  }();
  // Until a whole write succeeds the map may hold what the disk does not,
  // and a write of the marks alone would put them beside another body.
  drafts.body_behind = !written;
  if (!written) return failed_write(std::move(written.error()));
  return {};
}

KeptWrite save_kept_marks(const EngineState& engine, const KeptMap& kept) {
  KeptDrafts& drafts = kept_of(engine);
  if (drafts.body_behind) return save_kept_drafts(engine, kept);
  if (!drafts.write_allowed()) return {KeptWrite::Outcome::Skipped, std::nullopt};
  const std::string marks = kept_marks_text(kept);
  StoreLock held = engine.store->lock();
  if (auto written = ui_state_put(held, kept_marks_key, marks); !written) return failed_write(std::move(written.error()));
  return {};
}

KeptWrite keep_table_draft(const EngineState& engine, std::uint64_t handle, std::string_view schema, std::string_view name,
                      std::span<const TableColumn> columns, const TableDraft& draft, bool save_sent) {
  const std::optional<std::string> key = kept_draft_key(engine, handle, schema, name);
  if (!key) return {};
  const TableKey table = TableKey{std::string(schema), std::string(name), handle};
  KeptDrafts& kept = kept_of(engine);
  auto mark_kept = [&](bool ok) {
    std::lock_guard unkept(kept.unkept_mutex);
    if (ok) {
      kept.unkept.erase(table);
    } else {
      kept.unkept.insert(table);
    }
  };

  std::lock_guard guard(kept.mutex);
  // The old entry is moved aside, not copied: it only comes back when the
  // write fails.
  std::optional<KeptDraft> previous;
  if (auto it = kept.map.find(*key); it != kept.map.end()) {
    previous = std::move(it->second);
    kept.map.erase(it);
  }
  if (draft.empty()) {
    if (!previous) {
      mark_kept(true);
      return {};
    }
  } else if (previous && previous->draft == draft) {
    // Only the mark (a save of the kept draft begins or ends) or the columns
    // differ: the entry takes the kept draft itself, not a copy of a draft
    // of thousands of rows. A failed write puts back what the general case
    // below puts back.
    const bool same_columns = std::ranges::equal(previous->columns, columns);
    KeptDraft& entry =
        kept.map
            .insert_or_assign(*key, KeptDraft{std::vector<TableColumn>(columns.begin(), columns.end()),
                                              std::move(previous->draft), save_sent})
            .first->second;
    // The mark alone is a write of the marks alone, however large the draft.
    KeptWrite written = same_columns ? save_kept_marks(engine, kept.map) : save_kept_drafts(engine, kept.map);
    const bool clearing_mark = previous->save_sent && !save_sent;
    if (!written && !clearing_mark) {
      entry.columns = std::move(previous->columns);
      entry.save_sent = previous->save_sent;
    }
    mark_kept(static_cast<bool>(written));
    return written;
  } else {
    kept.map.insert_or_assign(*key,
                              KeptDraft{std::vector<TableColumn>(columns.begin(), columns.end()), draft, save_sent});
  }
  KeptWrite written = save_kept_drafts(engine, kept.map);
  if (written) {
    mark_kept(true);
    if (previous) {
      const std::size_t rows = previous->draft.rows();
      free_table_rows_later(rows, std::move(previous));
    }
    return written;
  }
  // The mark on disk says the save went out. Put back, the marked entry
  // would be written again by the next write of any table, after the save
  // it stands for was merged, and a draft that was saved could come back
  // as unsaved work. The entry as it now is goes out with the next
  // successful write instead; until then the disk keeps the mark.
  const bool clearing_mark = previous && previous->save_sent && !save_sent;
  if (clearing_mark) {
    // Already in the map as it now is (or gone, when the draft is empty).
  } else if (previous) {
    kept.map.insert_or_assign(*key, std::move(*previous));
  } else {
    kept.map.erase(*key);
  }
  mark_kept(false);
  return written;
}

void forget_table_draft(const EngineState& engine, std::uint64_t handle, std::string_view schema,
                        std::string_view name) {
  KeptDrafts& kept = kept_of(engine);
  {
    std::lock_guard guard(kept.mutex);
    std::lock_guard unkept(kept.unkept_mutex);
    kept.unkept.erase(TableKey{std::string(schema), std::string(name), handle});
  }
  const std::optional<std::string> key = kept_draft_key(engine, handle, schema, name);
  if (!key) return;
  std::lock_guard guard(kept.mutex);
  if (kept.map.erase(*key) > 0) save_kept_drafts(engine, kept.map);
}

std::vector<TableKey> kept_draft_keys_of(const EngineState& engine, std::uint64_t handle) {
  std::vector<TableKey> out;
  std::optional<KeyPrefix> found = kept_key_prefix(engine, handle);
  if (!found) return out;
  const std::string* prefix = &found->text;
  KeptDrafts& kept = kept_of(engine);
  std::lock_guard guard(kept.mutex);
  for (auto it = kept.map.lower_bound(*prefix); it != kept.map.end() && it->first.starts_with(*prefix); ++it) {
    const std::string_view rest = std::string_view(it->first).substr(prefix->size());
    const std::size_t separator = rest.find(unit_separator);
    if (separator == std::string_view::npos) continue;
    out.push_back(TableKey{std::string(rest.substr(0, separator)), std::string(rest.substr(separator + 1)), handle});
  }
  return out;
}

}  // namespace vesk::engine
