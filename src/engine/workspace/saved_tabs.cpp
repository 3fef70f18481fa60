/*
 * Turns the open tabs into the stored JSON text and back. On saving, saved_tabs_of reduces each
 * live tab through SavedTab::from_tab and write_saved_tabs builds the document from the result; on
 * loading, read_saved_tabs parses the text and read_tab rebuilds each tab. Reading is all or
 * nothing: a helper that fails returns none, and its callers pass that up until the whole document
 * is refused. Keys it does not know are ignored, but a repeated key is not. Key names, kind words
 * and filter operator names are written in one half and matched in the other, so the two must
 * change together.
 */
#include "engine/workspace/saved_tabs.h"

#include "base/json/parse.h"
#include "base/json/read.h"
#include "base/json/value.h"
#include "base/json/writer.h"
#include "core/dialect/filter_op_name.h"

namespace vesk::engine {

namespace json = base::json;

namespace {

// None is written as an explicit null, which read_optional_text takes the same way as a missing
// key.
json::Value optional_text(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value(nullptr);
}

json::Value optional_count(const std::optional<std::uint64_t>& count) {
  return count ? json::Value(*count) : json::Value(nullptr);
}

// Kinds without data become a bare word, kinds with data an object whose single key names the
// kind: a search for abc gives {"Search":{"text":"abc"}}. read_kind accepts exactly these shapes.
json::Value kind_value(const SavedKind& kind) {
  struct Write {
    json::Value operator()(const SavedKind::Table&) const { return "Table"; }
    json::Value operator()(const SavedKind::Objects&) const { return "Objects"; }
    json::Value operator()(const SavedKind::ServerTools&) const { return "ServerTools"; }
    json::Value operator()(const SavedKind::Search& s) const {
      return json::Object{{"Search", json::Object{{"text", s.text}}}};
    }
    json::Value operator()(const SavedKind::Query& q) const {
      json::Object fields{{"title", q.title}, {"sql", q.sql}, {"saved_id", optional_text(q.saved_id)}};
      // Left out when unset, while saved_id is written as null. Both read back as none, which for
      // opened_sql means the text equals `sql`.
      if (q.opened_sql) fields.set("opened_sql", *q.opened_sql);
      return json::Object{{"Query", std::move(fields)}};
    }
  };
  return std::visit(Write{}, kind.value);
}

json::Value filters_value(const std::vector<Filter>& filters) {
  json::Array list;
  list.reserve(filters.size());
  for (const Filter& filter : filters) {
    // The operator is stored by name, so renumbering the enum does not change what a stored filter
    // means; renaming an operator does.
    list.push_back(json::Object{
        {"column", filter.column}, {"op", core::filter_op_name(filter.op)}, {"value", filter.value}});
  }
  return list;
}

json::Value tab_value(const SavedTab& tab) {
  json::Object object{{"kind", kind_value(tab.kind)},
                      {"connection_id", tab.connection_id},
                      {"schema", tab.schema},
                      {"name", tab.name},
                      {"pinned", tab.pinned}};
  // An empty list is still written, as [], and so stays distinct from a tab with no filters entry
  // at all.
  if (tab.related_filters) object.set("related_filters", filters_value(*tab.related_filters));
  if (tab.database) object.set("database", *tab.database);
  return object;
}

// Reading: every helper gives none as soon as a part does not read, and the
// whole document is then refused.

const json::Object* as_record(const json::Value& value) {
  // With a repeated key it would be unclear which value counts, so the object is refused at
  // whatever level it stands.
  if (!value.is_object() || value.as_object().has_repeated_key()) return nullptr;
  return &value.as_object();
}

// A text member: absent gives `missing`, anything but a string fails.
std::optional<std::string> text_member(const json::Object& object, std::string_view key,
                                       std::optional<std::string> missing) {
  const json::Value* value = object.find(key);
  // `missing` decides whether the key is required: callers pass none to make absence fail just
  // like a wrong type, or an empty string to let the key be left out. A null is not a string and
  // fails either way.
  if (value == nullptr) return missing;
  if (!value->is_string()) return std::nullopt;
  return std::string(value->as_string());
}

// An optional text member: absent and null both give none.
bool read_optional_text(const json::Object& object, std::string_view key, std::optional<std::string>& out) {
  const json::Value* value = object.find(key);
  // The returned bool says whether the member could be read, not whether it was there. `out` is
  // left untouched for absent and null, so it must come in empty.
  if (value == nullptr || value->is_null()) return true;
  if (!value->is_string()) return false;
  out = std::string(value->as_string());
  return true;
}

bool read_optional_count(const json::Object& object, std::string_view key, std::optional<std::uint64_t>& out) {
  const json::Value* value = object.find(key);
  if (value == nullptr || value->is_null()) return true;
  auto count = json::read_u64(*value);
  if (!count) return false;
  // The number is not compared with the count of tabs here; restore_workspace deals with one out
  // of range. An active of 9 with three tabs is read as 9, and the restore then activates the
  // first tab it kept.
  out = *count;
  return true;
}

std::optional<SavedKind> read_kind(const json::Value* value) {
  // A tab stored without a kind counts as a table tab.
  if (value == nullptr) return SavedKind{SavedKind::Table{}};
  if (value->is_string()) {
    const std::string_view word = value->as_string();
    if (word == "Table") return SavedKind{SavedKind::Table{}};
    if (word == "Objects") return SavedKind{SavedKind::Objects{}};
    if (word == "ServerTools") return SavedKind{SavedKind::ServerTools{}};
    // This also refuses "Search" and "Query" as bare words, since those kinds need their fields.
    return std::nullopt;
  }
  const json::Object* outer = as_record(*value);
  // Exactly one member is required, which also makes reading the first one below valid: {} and an
  // object with two kinds are both refused.
  if (outer == nullptr || outer->size() != 1) return std::nullopt;
  const json::Member& variant = *outer->begin();
  const json::Object* fields = as_record(variant.value);
  if (fields == nullptr) return std::nullopt;
  if (variant.key() == "Search") {
    // A search without text reads as an empty search, while a query below must have both its title
    // and its sql.
    auto text = text_member(*fields, "text", std::string());
    if (!text) return std::nullopt;
    return SavedKind{SavedKind::Search{std::move(*text)}};
  }
  if (variant.key() == "Query") {
    auto title = text_member(*fields, "title", std::nullopt);
    auto sql = text_member(*fields, "sql", std::nullopt);
    if (!title || !sql) return std::nullopt;
    // The values are positional: title, sql, saved_id, opened_sql, in the order SavedKind::Query
    // declares them. The last three can all take a string, so reordering the fields there would
    // mix them up here without an error.
    SavedKind::Query query{std::move(*title), std::move(*sql), std::nullopt, std::nullopt};
    if (!read_optional_text(*fields, "saved_id", query.saved_id)) return std::nullopt;
    if (!read_optional_text(*fields, "opened_sql", query.opened_sql)) return std::nullopt;
    return SavedKind{std::move(query)};
  }
  return std::nullopt;
}

std::optional<std::vector<Filter>> read_filters(const json::Value& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<Filter> filters;
  for (const json::Value& item : value.as_array()) {
    const json::Object* object = as_record(item);
    if (object == nullptr) return std::nullopt;
    auto column = text_member(*object, "column", std::nullopt);
    auto op = text_member(*object, "op", std::nullopt);
    auto text = text_member(*object, "value", std::nullopt);
    if (!column || !op || !text) return std::nullopt;
    const auto parsed_op = core::filter_op_from_name(*op);
    // An unknown operator refuses the document; dropping just that filter would show the tab with
    // more rows than it was saved with.
    if (!parsed_op) return std::nullopt;
    filters.push_back(Filter{std::move(*column), *parsed_op, std::move(*text)});
  }
  return filters;
}

std::optional<SavedTab> read_tab(const json::Value& value) {
  const json::Object* object = as_record(value);
  if (object == nullptr) return std::nullopt;
  SavedTab tab;
  auto kind = read_kind(object->find("kind"));
  auto connection_id = text_member(*object, "connection_id", std::nullopt);
  auto schema = text_member(*object, "schema", std::string());
  auto name = text_member(*object, "name", std::string());
  // Only the connection is required among the texts. Schema and name fall back to empty, as they
  // are for tabs that are not tables.
  if (!kind || !connection_id || !schema || !name) return std::nullopt;
  tab.kind = std::move(*kind);
  tab.connection_id = std::move(*connection_id);
  tab.schema = std::move(*schema);
  tab.name = std::move(*name);
  if (const json::Value* pinned = object->find("pinned")) {
    // Absent keeps the default of false, but null is refused here, unlike for the optional texts.
    if (!pinned->is_bool()) return std::nullopt;
    tab.pinned = pinned->as_bool();
  }
  if (const json::Value* filters = object->find("related_filters"); filters != nullptr && !filters->is_null()) {
    tab.related_filters = read_filters(*filters);
    // Absent and null were handled above, so none at this point can only mean that the list did
    // not read.
    if (!tab.related_filters) return std::nullopt;
  }
  if (!read_optional_text(*object, "database", tab.database)) return std::nullopt;
  return tab;
}

}  // namespace

std::optional<SavedTab> SavedTab::from_tab(const Tab& tab,
                                           const std::map<std::uint64_t, std::vector<Filter>>& related_filters) {
  SavedTab saved;
  saved.connection_id = tab.connection_id;
  saved.database = tab.database;
  saved.pinned = tab.pinned;
  if (const auto* table = tab.kind.as<TabKind::Table>()) {
    saved.kind = SavedKind{SavedKind::Table{}};
    saved.schema = table->schema;
    saved.name = table->name;
    // The filters are kept by tab id in the workspace, and the saved form has no id, so they are
    // copied into the tab itself.
    if (const auto filters = related_filters.find(tab.id); filters != related_filters.end()) {
      saved.related_filters = filters->second;
    }
  } else if (const auto* query = tab.kind.as<TabKind::Query>()) {
    std::optional<std::string> opened;
    // Stored only when the query was edited, so an unedited text is not written twice;
    // restored_kind fills the gap from `sql`.
    if (query->opened_sql != query->sql) opened = query->opened_sql;
    saved.kind = SavedKind{SavedKind::Query{query->title, query->sql, query->saved_id, std::move(opened)}};
  } else if (const auto* search = tab.kind.as<TabKind::Search>()) {
    saved.kind = SavedKind{SavedKind::Search{search->text}};
  } else if (tab.kind.as<TabKind::Objects>()) {
    saved.kind = SavedKind{SavedKind::Objects{}};
  } else if (tab.kind.as<TabKind::ServerTools>()) {
    saved.kind = SavedKind{SavedKind::ServerTools{}};
  } else {
    return std::nullopt;
  }
  return saved;
}

SavedTabs saved_tabs_of(const Workspace& workspace) {
  SavedTabs saved;
  saved.tabs.reserve(workspace.tabs.size());
  for (std::size_t i = 0; i < workspace.tabs.size(); ++i) {
    const Tab& tab = workspace.tabs[i];
    // A result tab that is active hands its position to the next saved tab.
    if (workspace.active == i) saved.active = saved.tabs.size();
    // The workspace holds the preview as a tab id but the active tab as an index, hence the
    // different comparison. Both positions are taken before the push, so they count the saved tabs
    // to the left: with a table, an active result and a query, active becomes 1, the query.
    if (workspace.preview == tab.id && !saved.preview) saved.preview = saved.tabs.size();
    if (auto form = SavedTab::from_tab(tab, workspace.related_filters)) saved.tabs.push_back(std::move(*form));
  }
  return saved;
}

std::string write_saved_tabs(const SavedTabs& saved) {
  json::Array tabs;
  tabs.reserve(saved.tabs.size());
  for (const SavedTab& tab : saved.tabs) tabs.push_back(tab_value(tab));
  const json::Value document = json::Object{
      {"tabs", std::move(tabs)}, {"active", optional_count(saved.active)}, {"preview", optional_count(saved.preview)}};
  return json::to_string(document);
}

std::optional<SavedTabs> read_saved_tabs(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return std::nullopt;
  const json::Object* root = as_record(*parsed);
  if (root == nullptr) return std::nullopt;
  const json::Value* tabs = root->find("tabs");
  if (tabs == nullptr || !tabs->is_array()) return std::nullopt;
  SavedTabs saved;
  saved.tabs.reserve(tabs->as_array().size());
  for (const json::Value& item : tabs->as_array()) {
    auto tab = read_tab(item);
    // One bad tab refuses the document. Skipping it would shift the tabs after it, and the active
    // and preview positions would point at the wrong ones.
    if (!tab) return std::nullopt;
    saved.tabs.push_back(std::move(*tab));
  }
  if (!read_optional_count(*root, "active", saved.active)) return std::nullopt;
  if (!read_optional_count(*root, "preview", saved.preview)) return std::nullopt;
  return saved;
}

}  // namespace vesk::engine
