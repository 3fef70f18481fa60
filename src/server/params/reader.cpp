/*
 * Walks a JSON value alongside a type's ops table and fills the record behind an untyped pointer.
 * read_root sets up a Reader, and read_value dispatches to the read function for the type's shape,
 * which calls read_value again for what is nested inside. A false result means the Reader already
 * holds the failure, so callers just return it. Entries that can't be placed yet, for a flattened
 * group or a variant, are collected as pointers and read later under a HeldScope. The constructors
 * at the end tie each type description to its read functions.
 */
#include "server/params/reader.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <utility>

#include "server/params/reader_messages.h"
#include "server/params/record_types.h"
#include "server/params/type_ops.h"

namespace vesk::server::params {

namespace json = base::json;

namespace {

// A request that announces a huge array must not make the reader reserve
// memory it never fills: reservations stop at 1 MiB of elements, and the
// list grows past that only as elements arrive.
constexpr std::size_t kReserveBytes = std::size_t{1} << 20;

// For 8-byte elements the cap is 1048576 / 8 = 131072, however large the count. The max keeps an
// element size of 0 from dividing by zero.
std::size_t reservation(std::size_t count, std::size_t element_size) {
  return std::min(count, kReserveBytes / std::max<std::size_t>(element_size, 1));
}

// Records keep which fields were seen in one word; declarations refuse more.
constexpr std::size_t kMaxFields = 64;

// These two overloads let one template walk both an object's members and a span of pointers to
// held members.
json::Member& member_ref(json::Member& m) { return m; }
json::Member& member_ref(json::Member* m) { return *m; }

bool fail_type(Reader& reader, const json::Value& found, std::string_view expected) {
  return reader.fail(invalid_type(json::describe_found(found, reader.route()), expected));
}

// Returns the number of fields when the key is unknown, so callers must compare the result with
// size() before indexing.
std::size_t find_field(const RecordType& type, std::string_view key) {
  for (std::size_t i = 0; i < type.fields.size(); ++i) {
    if (type.fields[i].key == key) return i;
  }
  return type.fields.size();
}

std::size_t find_word(const std::vector<std::string_view>& words, std::string_view word) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] == word) return i;
  }
  return words.size();
}

// Call only when type.group is set. The group is read into its own part of the same record, and
// the scope ends on return, so later steps are recorded again.
bool read_group(Reader& reader, const RecordType& type, std::span<json::Member* const> held, void* out) {
  const TypeOps& ops = type.group->ops();
  Reader::HeldScope scope(reader);
  return ops.read_group(reader, held, type.group->at(out), ops.detail);
}

// After the last entry: absent fields in declaration order, with the
// flattened group read at its place among them.
bool settle(Reader& reader, const RecordType& type, const std::array<bool, kMaxFields>& seen, void* out,
            std::span<json::Member* const> held) {
  // The loop runs one past the last field because a group declared last has group_position equal
  // to n. With two fields and then a group, i = 2 reads the group and breaks before seen[2] is
  // used as a field.
  const std::size_t n = type.fields.size();
  for (std::size_t i = 0; i <= n; ++i) {
    if (type.group && type.group_position == i && !read_group(reader, type, held, out)) return false;
    if (i == n) break;
    // Only Required fields fail here; an absent field of another kind keeps the value the record
    // was built with.
    if (!seen[i] && type.fields[i].presence == Presence::Required) return reader.fail(missing_field(type.fields[i].key));
  }
  return true;
}

// The object form, from the object itself or from held entries. A plain
// record read as another record's group sees only its own keys, whatever
// its policy: the rest belong to the record around it.
template <class Members>
bool read_record_members(Reader& reader, Members& members, void* out, const RecordType& type, bool as_group) {
  std::array<bool, kMaxFields> seen{};
  std::vector<json::Member*> held;
  if (type.group) held.reserve(reservation(std::size(members), sizeof(json::Member*)));
  for (auto&& entry : members) {
    json::Member& member = member_ref(entry);
    const std::string_view key = member.key();
    const std::size_t i = find_field(type, key);
    // The record's own fields are matched first, so a key that both it and its group declare never
    // reaches the group.
    if (i < type.fields.size()) {
      Reader::Step step(reader, key);
      if (!read_value(reader, member.value, type.fields[i].ops(), type.fields[i].at(out))) return false;
      seen[i] = true;
    } else if (type.group) {
      // The pointers refer into the caller's members, which must not be added to or removed before
      // settle has read the group.
      held.push_back(&member);
    } else if (type.unknown == UnknownKeys::Reject && !as_group) {
      // The step puts the rejected key itself at the end of the failing path.
      Reader::Step step(reader, key);
      return reader.fail(unknown_field(key, type.field_list));
    }
  }
  return settle(reader, type, seen, out, held);
}

// The array form: the elements are the fields in order.
bool read_record_elements(Reader& reader, std::span<json::Value> items, void* out, const RecordType& type) {
  const std::size_t n = type.fields.size();
  for (std::size_t i = 0; i < n; ++i) {
    const FieldSpec& field = type.fields[i];
    if (i < items.size()) {
      Reader::Step step(reader, i);
      if (!read_value(reader, items[i], field.ops(), field.at(out))) return false;
    } else if (field.presence != Presence::Defaulted) {
      // Stricter than the object form: only Defaulted fields may be left off the end. For SortDto,
      // ["name"] stops at i = 1 and fails with length 1, as dir is required.
      return reader.fail(invalid_length(i, type.expected_with_count));
    }
  }
  // Checked after the fields are read, so a bad element is reported ahead of a surplus one.
  if (items.size() > n) {
    return reader.fail(invalid_length(items.size(), reader.held() ? elements_in_sequence(n) : "fewer elements in array"));
  }
  return true;
}

bool read_record(Reader& reader, json::Value& value, void* out, const void* detail) {
  const auto& type = *static_cast<const RecordType*>(detail);
  if (json::Object* object = value.if_object()) return read_record_members(reader, *object, out, type, false);
  // A record with a group has no array form, since the group's members have keys but no positions;
  // such an array falls through to the type failure.
  if (json::Array* array = value.if_array(); array && !type.group) {
    return read_record_elements(reader, std::span(array->begin(), array->size()), out, type);
  }
  return fail_type(reader, value, type.expected);
}

bool read_record_group(Reader& reader, std::span<json::Member* const> entries, void* out, const void* detail) {
  return read_record_members(reader, entries, out, *static_cast<const RecordType*>(detail), true);
}

// The value naming a tagged choice's variant. Held, it may also be the
// variant's position.
bool read_tag(Reader& reader, const json::Value& value, const TaggedType& type, std::size_t& position) {
  if (value.is_string()) {
    position = find_word(type.words, value.as_string());
    if (position < type.words.size()) return true;
    return reader.fail(unknown_variant(value.as_string(), type.word_list));
  }
  if (reader.held() && value.is_number()) {
    const json::HeldNumber n = json::classify_number(value.number_text());
    // With three variants a held 0, 1 or 2 picks one, and 3 fails naming the index range. Numbers
    // not classed as Unsigned fall through to the type failure below.
    if (n.number_class == json::HeldNumber::Class::Unsigned) {
      if (n.u < type.variants.size()) {
        position = static_cast<std::size_t>(n.u);
        return true;
      }
      return reader.fail(invalid_value(json::describe_found(value, json::Route::Held), type.index_range));
    }
  }
  return fail_type(reader, value, "variant identifier");
}

bool read_variant_members(Reader& reader, std::span<json::Member* const> held, void* out, const TaggedType& type,
                          std::size_t position) {
  const VariantSpec& variant = type.variants[position];
  // The variant must be made current before its fields are read, since emplace returns the address
  // they are written to. A variant without fields ignores the held entries.
  void* alt = variant.emplace(out);
  if (!variant.fields) return true;
  Reader::HeldScope scope(reader);
  // Passing false keeps the variant's own unknown-key policy in force, even when the choice is
  // itself a flattened group. A rejecting variant then also refuses keys left over from the record
  // around it.
  return read_record_members(reader, held, alt, *variant.fields, false);
}

template <class Members>
bool read_tagged_members(Reader& reader, Members& members, void* out, const TaggedType& type) {
  std::vector<json::Member*> held;
  held.reserve(reservation(std::size(members), sizeof(json::Member*)));
  std::optional<std::size_t> position;
  for (auto&& entry : members) {
    json::Member& member = member_ref(entry);
    // The tag may come after the fields it governs, so the other members wait in held until the
    // loop ends. If the tag is repeated, each one must be valid and the last decides.
    if (member.key() == type.tag) {
      Reader::Step step(reader, member.key());
      std::size_t p = 0;
      if (!read_tag(reader, member.value, type, p)) return false;
      position = p;
    } else {
      held.push_back(&member);
    }
  }
  if (!position) return reader.fail(missing_field(type.tag));
  return read_variant_members(reader, held, out, type, *position);
}

bool read_tagged(Reader& reader, json::Value& value, void* out, const void* detail) {
  const auto& type = *static_cast<const TaggedType*>(detail);
  if (json::Object* object = value.if_object()) return read_tagged_members(reader, *object, out, type);
  if (json::Array* array = value.if_array()) {
    if (array->empty()) return reader.fail(missing_field(type.tag));
    std::size_t position = 0;
    {
      Reader::Step step(reader, std::size_t{0});
      if (!read_tag(reader, (*array)[0], type, position)) return false;
    }
    // The tag is element 0 and the fields follow. Positions and lengths in rest leave the tag out,
    // so a variant without fields given one extra element reports length 1.
    const std::span<json::Value> rest(array->begin() + 1, array->size() - 1);
    const VariantSpec& variant = type.variants[position];
    void* alt = variant.emplace(out);
    if (!variant.fields) {
      if (rest.empty()) return true;
      return reader.fail(invalid_length(rest.size(), elements_in_sequence(0)));
    }
    Reader::HeldScope scope(reader);
    return read_record_elements(reader, rest, alt, *variant.fields);
  }
  // A tagged choice reads whatever it is given as held content, so a number
  // is named by its value here.
  return reader.fail(invalid_type(json::describe_found(value, json::Route::Held), type.expected));
}

bool read_tagged_group(Reader& reader, std::span<json::Member* const> entries, void* out, const void* detail) {
  return read_tagged_members(reader, entries, out, *static_cast<const TaggedType*>(detail));
}

// Accepts "Asc" or the one-key object {"Asc": null}; held, {"Asc": {}} passes as well. Another
// value under the key fails as not a unit, with a Choice step in the path.
bool read_word(Reader& reader, json::Value& value, void* out, const void* detail) {
  const auto& type = *static_cast<const WordType*>(detail);
  if (value.is_string()) {
    const std::size_t position = find_word(type.words, value.as_string());
    if (position == type.words.size()) return reader.fail(unknown_variant(value.as_string(), type.word_list));
    type.set(out, position);
    return true;
  }
  if (json::Object* object = value.if_object()) {
    if (object->size() != 1) return reader.fail(invalid_value("map", "map with a single key"));
    json::Member& member = *object->begin();
    const std::size_t position = find_word(type.words, member.key());
    if (position == type.words.size()) return reader.fail(unknown_variant(member.key(), type.word_list));
    const json::Value& unit = member.value;
    const bool empty_object = reader.held() && unit.is_object() && unit.as_object().empty();
    if (!unit.is_null() && !empty_object) {
      Reader::Step step(reader, type.words[position], Segment::Kind::Choice);
      return fail_type(reader, unit, "unit");
    }
    type.set(out, position);
    return true;
  }
  return fail_type(reader, value, "string or map");
}

bool read_list(Reader& reader, json::Value& value, void* out, const void* detail) {
  const auto& type = *static_cast<const ListType*>(detail);
  json::Array* array = value.if_array();
  if (!array) return fail_type(reader, value, "a sequence");
  // The capped reservation comes first; emplace then supplies the place each element is read into,
  // in array order.
  type.reserve(out, reservation(array->size(), type.element_size));
  const TypeOps& element = type.element();
  for (std::size_t i = 0; i < array->size(); ++i) {
    Reader::Step step(reader, i);
    if (!read_value(reader, (*array)[i], element, type.emplace(out))) return false;
  }
  return true;
}

bool read_map(Reader& reader, json::Value& value, void* out, const void* detail) {
  const auto& type = *static_cast<const MapType*>(detail);
  json::Object* object = value.if_object();
  if (!object) return fail_type(reader, value, "a map");
  const TypeOps& inner = type.inner();
  for (json::Member& member : *object) {
    Reader::Step step(reader, member.key());
    if (!read_value(reader, member.value, inner, type.emplace(out, member.key()))) return false;
  }
  return true;
}

// Null is settled here and never reaches the inner type. No step is added, so a failure inside is
// reported at the path of the optional itself.
bool read_optional(Reader& reader, json::Value& value, void* out, const void* detail) {
  const auto& type = *static_cast<const OptionalType*>(detail);
  if (value.is_null()) {
    type.reset(out);
    return true;
  }
  return read_value(reader, value, type.inner(), type.emplace(out));
}

// An absent field never gets here and keeps its initial state, which is how it stays distinct from
// null and from a given value.
bool read_three_state(Reader& reader, json::Value& value, void* out, const void* detail) {
  const auto& type = *static_cast<const ThreeStateType*>(detail);
  if (value.is_null()) {
    type.set_null(out);
    return true;
  }
  return read_value(reader, value, type.inner(), type.set_given(out));
}

}  // namespace

// The path must be copied now, because the Step destructors pop the frames as the false result
// travels outward. Keys become owned strings, since the frames only view them.
bool Reader::fail(std::string message) {
  if (failed_) return false;
  failed_ = true;
  failure_.message = std::move(message);
  if (record_path_) {
    failure_.path.reserve(frames_.size());
    for (const Frame& f : frames_) failure_.path.push_back(Segment{f.kind, std::string(f.key), f.index});
  }
  return false;
}

// The frame stores a view, so the key must outlive the step. pushed_ makes the destructor pop only
// what this step added.
Reader::Step::Step(Reader& reader, std::string_view key, Segment::Kind kind) : reader_(reader) {
  if (reader.record_path_ && !reader.held_) {
    reader.frames_.push_back(Frame{kind, key, 0});
    pushed_ = true;
  }
}

Reader::Step::Step(Reader& reader, std::size_t index) : reader_(reader) {
  if (reader.record_path_ && !reader.held_) {
    reader.frames_.push_back(Frame{Segment::Kind::Index, {}, index});
    pushed_ = true;
  }
}

bool read_value(Reader& reader, json::Value& value, const TypeOps& ops, void* out) {
  return ops.read(reader, value, out, ops.detail);
}

std::optional<Failure> read_root(const TypeOps& ops, json::Value& value, bool record_path, void* out,
                                 json::Route route) {
  // The reader is declared before the scope, so the scope is destroyed first and can still restore
  // held_. On failure `out` may be partly filled, and the caller has to discard it.
  Reader reader(record_path);
  std::optional<Reader::HeldScope> held;
  if (route == json::Route::Held) held.emplace(reader);
  if (read_value(reader, value, ops, out)) return std::nullopt;
  return reader.take_failure();
}

RecordType::RecordType(std::string_view name, UnknownKeys unknown_keys, std::initializer_list<FieldSpec> list)
    : expected("struct " + std::string(name)), unknown(unknown_keys) {
  std::vector<std::string_view> keys;
  for (const FieldSpec& field : list) {
    if (field.group) {
      assert(!group && "one flattened group a record");
      group = field;
      // Counts the fields declared before the group, which is the index at which settle reads it.
      group_position = fields.size();
      assert(field.ops().read_group && "a flattened group is a record or a tagged choice");
    } else {
      fields.push_back(field);
      keys.push_back(field.key);
    }
  }
  assert(fields.size() <= kMaxFields);
  expected_with_count = struct_with_count(expected, fields.size());
  field_list = name_list(keys);
  // ops stores this object's address as its detail, so a type description must not be moved or
  // copied once built.
  ops = TypeOps{&read_record, this, &read_record_group};
}

TaggedType::TaggedType(std::string_view name, std::string_view tag_key, std::initializer_list<VariantSpec> list)
    : expected("internally tagged enum " + std::string(name)), tag(tag_key), variants(list) {
  // words runs parallel to variants, so a position found by find_word indexes both.
  for (const VariantSpec& v : variants) words.push_back(v.word);
  word_list = name_list(words);
  index_range = "variant index 0 <= i < " + std::to_string(variants.size());
  ops = TypeOps{&read_tagged, this, &read_tagged_group};
}

// name_list reads the member words, which must therefore be declared ahead of word_list in the
// class. The null group reader means a word can't be flattened into a record.
WordType::WordType(std::initializer_list<std::string_view> list, void (*set_position)(void*, std::size_t))
    : words(list), word_list(name_list(words)), set(set_position) {
  ops = TypeOps{&read_word, this, nullptr};
}

// The element's ops function is stored, not called, so building a list type doesn't build its
// element type; read_list asks for it when a list is read.
ListType::ListType(const TypeOps& (*element_ops)(), std::size_t size, void (*reserve_fn)(void*, std::size_t),
                   void* (*emplace_fn)(void*))
    : ops{&read_list, this, nullptr}, element(element_ops), element_size(size), reserve(reserve_fn), emplace(emplace_fn) {}

OptionalType::OptionalType(const TypeOps& (*inner_ops)(), void (*reset_fn)(void*), void* (*emplace_fn)(void*))
    : ops{&read_optional, this, nullptr}, inner(inner_ops), reset(reset_fn), emplace(emplace_fn) {}

ThreeStateType::ThreeStateType(const TypeOps& (*inner_ops)(), void (*null_fn)(void*), void* (*given_fn)(void*))
    : ops{&read_three_state, this, nullptr}, inner(inner_ops), set_null(null_fn), set_given(given_fn) {}

MapType::MapType(const TypeOps& (*inner_ops)(), void* (*emplace_fn)(void*, std::string_view))
    : ops{&read_map, this, nullptr}, inner(inner_ops), emplace(emplace_fn) {}

}  // namespace vesk::server::params
