/*
 * Turns a parsed JSON document into kept drafts, strictly and all or nothing. read_kept_drafts
 * hands each member to read_draft, which runs one reader per list, and those build on small
 * helpers that check a single shape. The first failure travels back up as a text and ends the
 * whole read, so no partly read map gets out. Texts are copied on the way, so the result does not
 * depend on the document staying alive.
 */
#include "engine/tables/kept_draft.h"

#include <fmt/format.h>

#include "base/json/read.h"

namespace vesk::engine {

namespace json = base::json;

namespace {

// Every reader gives the first reason a part does not read.
using Failure = std::unexpected<std::string>;

// Gives a pointer into value, not a copy, so value must outlive its use. Refusing repeated keys
// here means a later find has one possible answer.
std::expected<const json::Object*, std::string> record(const json::Value& value, std::string_view what) {
  if (!value.is_object()) return Failure(fmt::format("{} is not an object", what));
  if (value.as_object().has_repeated_key()) return Failure(fmt::format("{} has a key given twice", what));
  return &value.as_object();
}

// Tests presence only: a member that is null is found, and the reader applied next decides whether
// null is allowed.
std::expected<const json::Value*, std::string> required(const json::Object& object, std::string_view key,
                                                        std::string_view what) {
  const json::Value* value = object.find(key);
  if (value == nullptr) return Failure(fmt::format("{} has no {}", what, key));
  return value;
}

std::expected<std::string, std::string> text(const json::Value& value, std::string_view what) {
  if (!value.is_string()) return Failure(fmt::format("{} is not a text", what));
  return std::string(value.as_string());
}

std::expected<bool, std::string> flag(const json::Value& value, std::string_view what) {
  if (!value.is_bool()) return Failure(fmt::format("{} is not true or false", what));
  return value.as_bool();
}

// Unlike cells, this refuses a null item, so a row key cannot hold SQL NULL.
std::expected<std::vector<std::string>, std::string> texts(const json::Value& value, std::string_view what) {
  if (!value.is_array()) return Failure(fmt::format("{} is not a list", what));
  std::vector<std::string> out;
  for (const json::Value& item : value.as_array()) {
    auto one = text(item, what);
    if (!one) return Failure(one.error());
    out.push_back(std::move(*one));
  }
  return out;
}

std::expected<std::vector<std::optional<std::string>>, std::string> cells(const json::Value& value,
                                                                          std::string_view what) {
  if (!value.is_array()) return Failure(fmt::format("{} is not a list", what));
  std::vector<std::optional<std::string>> out;
  for (const json::Value& item : value.as_array()) {
    // An absent optional stands for SQL NULL and keeps its place in the list, so later cells do
    // not shift. An empty text stays a text: ["", null] gives two different cells.
    if (item.is_null()) {
      out.emplace_back();
      continue;
    }
    auto one = text(item, what);
    if (!one) return Failure(one.error());
    out.emplace_back(std::move(*one));
  }
  return out;
}

// A list member that reads as empty when absent.
template <class T, class Read>
std::expected<std::vector<T>, std::string> list(const json::Object& object, std::string_view key, bool needed,
                                                Read read) {
  const json::Value* value = object.find(key);
  // Only an absent member can read as empty. One that is present but null goes on to the array
  // test and fails there, even when it is not needed.
  if (value == nullptr) {
    if (needed) return Failure(fmt::format("a kept draft has no {}", key));
    return std::vector<T>{};
  }
  if (!value->is_array()) return Failure(fmt::format("{} is not a list", key));
  std::vector<T> out;
  for (const json::Value& item : value->as_array()) {
    std::expected<T, std::string> one = read(item);
    if (!one) return Failure(one.error());
    out.push_back(std::move(*one));
  }
  return out;
}

std::expected<KeptColumn, std::string> read_column(const json::Value& value) {
  auto object = record(value, "a kept column");
  if (!object) return Failure(object.error());
  // The first star opens the expected, the second follows the pointer it holds; the failure test
  // above must come before both.
  const json::Object& o = **object;
  KeptColumn column;
  // Each JSON name is paired with the address of the field it fills, so the three texts share one
  // path. The name also serves as the subject of a type error, as in "kind is not a text".
  for (auto [key, out] : {std::pair{"name", &column.name}, {"kind", &column.kind}, {"type_name", &column.type_name}}) {
    auto found = required(o, key, "a kept column");
    if (!found) return Failure(found.error());
    auto read = text(**found, key);
    if (!read) return Failure(read.error());
    *out = std::move(*read);
  }
  for (auto [key, out] : {std::pair{"nullable", &column.nullable}, {"generated", &column.generated}}) {
    auto found = required(o, key, "a kept column");
    if (!found) return Failure(found.error());
    auto read = flag(**found, key);
    if (!read) return Failure(read.error());
    *out = *read;
  }
  // Absent and null both leave the column without a key ordinal. Anything else must read as a
  // 16-bit number, or the column fails.
  if (const json::Value* ordinal = o.find("pk_ordinal"); ordinal != nullptr && !ordinal->is_null()) {
    auto read = json::read_u16(*ordinal);
    if (!read) return Failure("pk_ordinal: " + read.error().message());
    column.pk_ordinal = *read;
  }
  return column;
}

std::expected<KeptRow, std::string> read_row(const json::Value& value) {
  auto object = record(value, "a kept row");
  if (!object) return Failure(object.error());
  auto key = required(**object, "key", "a kept row");
  auto original = required(**object, "original", "a kept row");
  auto values = required(**object, "values", "a kept row");
  // All three lookups are done before this test, and the error given is the first in the order
  // key, original, values. The pointers may be followed only after it.
  if (!key || !original || !values) return Failure(!key ? key.error() : !original ? original.error() : values.error());
  auto k = texts(**key, "key");
  auto o = cells(**original, "original");
  auto v = cells(**values, "values");
  if (!k || !o || !v) return Failure(!k ? k.error() : !o ? o.error() : v.error());
  return KeptRow{std::move(*k), std::move(*o), std::move(*v)};
}

// A text typed by the user is wrapped as {"Value": "Null"}, which keeps it apart from the bare
// "Null" that means SQL NULL. Bare strings other than the two names, such as "null", fall through
// to the failure at the end.
std::expected<KeptCell, std::string> read_cell(const json::Value& value) {
  if (value.is_string()) {
    if (value.as_string() == "Default") return KeptCell{KeptCell::Default{}};
    if (value.as_string() == "Null") return KeptCell{KeptCell::Null{}};
  } else if (auto object = record(value, "a kept cell"); object && (*object)->size() == 1) {
    // {"Value": null} is refused, since SQL NULL has its own form, while {"Value": ""} gives an
    // empty text. The size test before this also refuses an object with a second member.
    if (const json::Value* held = (*object)->find("Value"); held != nullptr && held->is_string()) {
      return KeptCell{KeptCell::Value{std::string(held->as_string())}};
    }
  }
  return Failure(std::string("a kept cell is not \"Default\", \"Null\" or {\"Value\": text}"));
}

std::expected<KeptInsert, std::string> read_insert(const json::Value& value) {
  auto object = record(value, "a kept insert");
  if (!object) return Failure(object.error());
  auto id = required(**object, "id", "a kept insert");
  if (!id) return Failure(id.error());
  // The id must read as an unsigned 64-bit number; the reader's own message is passed on behind
  // "id: ".
  auto number = json::read_u64(**id);
  if (!number) return Failure("id: " + number.error().message());
  auto read = list<KeptCell>(**object, "cells", true, read_cell);
  if (!read) return Failure(read.error());
  return KeptInsert{*number, std::move(*read)};
}

std::expected<KeptDelete, std::string> read_delete(const json::Value& value) {
  auto object = record(value, "a kept delete");
  if (!object) return Failure(object.error());
  auto key = required(**object, "key", "a kept delete");
  auto row = required(**object, "row", "a kept delete");
  // Same order of tests as in read_row: both members must be present before either is read, and a
  // fault in key is reported before one in row.
  if (!key || !row) return Failure(!key ? key.error() : row.error());
  auto k = texts(**key, "key");
  auto r = cells(**row, "row");
  if (!k || !r) return Failure(!k ? k.error() : r.error());
  return KeptDelete{std::move(*k), std::move(*r)};
}

// Only columns must be present; a draft without updates, inserts or deletes reads with those lists
// empty. Members with other names are passed over without an error.
std::expected<KeptDraft, std::string> read_draft(const json::Value& value) {
  auto object = record(value, "a kept draft");
  if (!object) return Failure(object.error());
  const json::Object& o = **object;
  auto columns = list<KeptColumn>(o, "columns", true, read_column);
  if (!columns) return Failure(columns.error());
  auto updates = list<KeptRow>(o, "updates", false, read_row);
  if (!updates) return Failure(updates.error());
  auto inserts = list<KeptInsert>(o, "inserts", false, read_insert);
  if (!inserts) return Failure(inserts.error());
  auto deletes = list<KeptDelete>(o, "deletes", false, read_delete);
  if (!deletes) return Failure(deletes.error());
  return KeptDraft{std::move(*columns), std::move(*updates), std::move(*inserts), std::move(*deletes)};
}

}  // namespace

std::expected<KeptDrafts, std::string> read_kept_drafts(const json::Value& document) {
  // Repeated keys are not refused at this level, unlike in record, so the object is tested
  // directly. An empty object gives an empty map.
  if (!document.is_object()) return Failure(std::string("the kept drafts are not an object"));
  KeptDrafts drafts;
  for (const json::Member& member : document.as_object()) {
    auto draft = read_draft(member.value);
    if (!draft) return Failure(draft.error());
    // With a repeated key the later draft replaces the earlier one, where a plain insert would
    // keep the first. The earlier one must still read, or the whole document fails.
    drafts.insert_or_assign(std::string(member.key()), std::move(*draft));
  }
  return drafts;
}

}  // namespace vesk::engine
