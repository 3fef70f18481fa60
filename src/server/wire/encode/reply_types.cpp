/*
 * Writes any declared reply type into a sink by walking tables of function pointers over untyped
 * values. `write_reply` calls the `write` function of a `ReplyOps` and passes it `detail`, the
 * table that holds the `ReplyOps`; records, choices, lists, optionals and maps call back into it
 * for their parts until a scalar or a whole-value write ends the descent. The types are erased to
 * `const void*`, so a table must be paired with a value of exactly the type it was built for.
 */
#include "server/wire/encode/reply_types.h"

#include <type_traits>
#include <utility>

namespace vesk::server {

namespace json = base::json;

namespace {

// Must skip the same fields as `write_members`, or the size announced to the sink would differ
// from the keys that follow.
std::size_t written_keys(const std::vector<ReplyFieldSpec>& fields, const void* record) {
  std::size_t n = 0;
  for (const ReplyFieldSpec& field : fields) {
    // The flag is tested first because `absent` is null for most kinds of value; a field may set
    // the flag only if its `ops` has that function.
    if (field.left_out_when_absent && field.ops().absent(field.at(record), field.ops().detail)) continue;
    ++n;
  }
  return n;
}

void write_members(ReplySink& sink, const std::vector<ReplyFieldSpec>& fields, const void* record) {
  for (const ReplyFieldSpec& field : fields) {
    const ReplyOps& ops = field.ops();
    const void* value = field.at(record);
    if (field.left_out_when_absent && ops.absent(value, ops.detail)) continue;
    sink.key(field.key);
    write_reply(sink, value, ops);
  }
}

void write_record(ReplySink& sink, const void* value, const void* detail) {
  const auto& type = *static_cast<const ReplyRecordType*>(detail);
  // Counting costs an extra pass over the fields, so a sink that does not reserve gets 0.
  sink.begin_object(sink.counts_members() ? written_keys(type.fields, value) : 0);
  write_members(sink, type.fields, value);
  sink.end_object();
}

void write_word(ReplySink& sink, const void* value, const void* detail) {
  const auto& type = *static_cast<const ReplyWordType*>(detail);
  // The position is not checked against the list, so each enum value needs a word.
  sink.string(type.words[type.position(value)]);
}

void write_choice(ReplySink& sink, const void* value, const void* detail) {
  const auto& type = *static_cast<const ReplyChoiceType*>(detail);
  const ReplyAlternative& alt = type.alternatives[type.index(value)];
  // Points at the alternative the variant holds now, which must be the record type that
  // `alt.fields` was declared for.
  const void* fields = type.get(value);
  // Without a tag, an alternative without fields is a bare string, and one with fields is nested
  // as {"name":{...}}.
  if (type.tag.empty()) {
    if (!alt.fields) {
      sink.string(alt.name);
      return;
    }
    sink.begin_object(1);
    sink.key(alt.name);
    write_record(sink, fields, alt.fields);
    sink.end_object();
    return;
  }
  // The 1 is the tag itself. An alternative with one written field announces 2 members to a
  // counting sink, but 1 to a sink that does not count, where the number is unused.
  sink.begin_object(1 + (alt.fields && sink.counts_members() ? written_keys(alt.fields->fields, fields) : 0));
  sink.key(type.tag);
  sink.string(alt.name);
  // Writes the members without braces of their own, so that they sit beside the tag in the same
  // object.
  if (alt.fields) write_members(sink, alt.fields->fields, fields);
  sink.end_object();
}

void write_list(ReplySink& sink, const void* value, const void* detail) {
  const auto& type = *static_cast<const ReplyListType*>(detail);
  const std::size_t n = type.size(value);
  // Looked up once for the whole list, since all elements share one type.
  const ReplyOps& element = type.element();
  sink.begin_array(n);
  for (std::size_t i = 0; i < n; ++i) write_reply(sink, type.at(value, i), element);
  sink.end_array();
}

void write_optional(ReplySink& sink, const void* value, const void* detail) {
  const auto& type = *static_cast<const ReplyOptionalType*>(detail);
  // A key declared to be left out never gets here while its value is absent, so the null is for
  // the other uses, such as `reply_field` or list elements.
  if (const void* inner = type.get(value)) {
    write_reply(sink, inner, type.inner());
  } else {
    sink.null();
  }
}

bool optional_absent(const void* value, const void* detail) {
  return static_cast<const ReplyOptionalType*>(detail)->get(value) == nullptr;
}

void write_map(ReplySink& sink, const void* value, const void* detail) {
  const auto& type = *static_cast<const ReplyMapType*>(detail);
  // `visit` takes a plain function pointer, which rules out a capturing lambda, so the sink and
  // the value table travel through the `void*` context. It lives on this stack frame and is valid
  // only during the visit.
  struct Context {
    ReplySink& sink;
    const ReplyOps& inner;
  } context{sink, type.inner()};
  sink.begin_object(type.size(value));
  type.visit(value, &context, [](void* c, std::string_view key, const void* v) {
    auto& ctx = *static_cast<Context*>(c);
    ctx.sink.key(key);
    write_reply(ctx.sink, v, ctx.inner);
  });
  sink.end_object();
}

template <class T>
void write_number(ReplySink& sink, const void* value, const void*) {
  const T n = *static_cast<const T*>(value);
  // The floating types are tested before signedness because `std::is_signed_v` is true for them
  // too, and they would otherwise be cut to integers. The integers widen to 64 bits without loss.
  if constexpr (std::is_same_v<T, float>) {
    sink.f32(n);
  } else if constexpr (std::is_same_v<T, double>) {
    sink.f64(n);
  } else if constexpr (std::is_signed_v<T>) {
    sink.signed_integer(n);
  } else {
    sink.unsigned_integer(n);
  }
}

}  // namespace

void write_reply(ReplySink& sink, const void* value, const ReplyOps& ops) { ops.write(sink, value, ops.detail); }

std::size_t reply_keys_written(const ReplyRecordType& type, const void* record) {
  return written_keys(type.fields, record);
}

// Goes to the fields directly instead of through `type.ops`, which would open a second object.
void write_reply_members(ReplySink& sink, const ReplyRecordType& type, const void* record) {
  write_members(sink, type.fields, record);
}

// This full specialisation wins over the general `std::vector<T>` one, so the rows bypass
// `write_list` and its indirect calls for each cell.
const ReplyOps& ReplyOf<std::vector<json::TextRow>>::ops() {
  static const ReplyOps ops{[](ReplySink& sink, const void* v, const void*) {
    sink.text_rows(*static_cast<const std::vector<json::TextRow>*>(v));
  }};
  return ops;
}

const ReplyOps& ReplyOf<std::vector<std::optional<std::vector<std::string>>>>::ops() {
  static const ReplyOps ops{[](ReplySink& sink, const void* v, const void*) {
    sink.text_lists(*static_cast<const std::vector<std::optional<std::vector<std::string>>>*>(v));
  }};
  return ops;
}

// Reports false as absent. Together with the flag set by `written_when_true`, that drops the key,
// so the write function then only sees true.
const ReplyOps& true_flag_ops() {
  static const ReplyOps ops{
      [](ReplySink& sink, const void* v, const void*) { sink.boolean(*static_cast<const bool*>(v)); }, nullptr,
      [](const void* v, const void*) { return !*static_cast<const bool*>(v); }};
  return ops;
}

// `ops.detail` keeps the address of this object, which is why copying is deleted and the tables
// are static locals. Only the address is stored here, so it does not matter that `fields` is
// filled after `ops`.
ReplyRecordType::ReplyRecordType(std::initializer_list<ReplyFieldSpec> list)
    : ops{&write_record, this, nullptr}, fields(list) {}

ReplyRecordType::ReplyRecordType(std::vector<ReplyFieldSpec> list)
    : ops{&write_record, this, nullptr}, fields(std::move(list)) {}

ReplyWordType::ReplyWordType(std::initializer_list<std::string_view> list, std::size_t (*position_of)(const void*))
    : ops{&write_word, this, nullptr}, words(list), position(position_of) {}

ReplyChoiceType::ReplyChoiceType(std::string_view tag_key, std::initializer_list<ReplyAlternative> list,
                                 std::size_t (*index_of)(const void*), const void* (*get_alt)(const void*))
    : ops{&write_choice, this, nullptr}, tag(tag_key), alternatives(list), index(index_of), get(get_alt) {}

// Takes the element's `ops` function, not its result, so the element's table is built only when a
// list is first written.
ReplyListType::ReplyListType(const ReplyOps& (*element_ops)(), std::size_t (*size_of)(const void*),
                             const void* (*at_fn)(const void*, std::size_t))
    : ops{&write_list, this, nullptr}, element(element_ops), size(size_of), at(at_fn) {}

// Unlike the other table constructors here, this one supplies an `absent` function, which is what
// lets `omitted_when_absent` skip the key.
ReplyOptionalType::ReplyOptionalType(const ReplyOps& (*inner_ops)(), const void* (*get_fn)(const void*))
    : ops{&write_optional, this, &optional_absent}, inner(inner_ops), get(get_fn) {}

ReplyMapType::ReplyMapType(const ReplyOps& (*inner_ops)(), std::size_t (*size_of)(const void*), Visit visit_fn)
    : ops{&write_map, this, nullptr}, inner(inner_ops), size(size_of), visit(visit_fn) {}

// No table object is needed: `detail` stays null, and `write_number<T>` ignores it.
#define VESK_REPLY_NUMBER(T)                         \
  const ReplyOps& ReplyOf<T>::ops() {                \
    static const ReplyOps ops{&write_number<T>};     \
    return ops;                                      \
  }

VESK_REPLY_NUMBER(std::uint8_t)
VESK_REPLY_NUMBER(std::uint16_t)
VESK_REPLY_NUMBER(std::uint32_t)
VESK_REPLY_NUMBER(std::uint64_t)
VESK_REPLY_NUMBER(std::int8_t)
VESK_REPLY_NUMBER(std::int16_t)
VESK_REPLY_NUMBER(std::int32_t)
VESK_REPLY_NUMBER(std::int64_t)
VESK_REPLY_NUMBER(float)
VESK_REPLY_NUMBER(double)

#undef VESK_REPLY_NUMBER

const ReplyOps& ReplyOf<bool>::ops() {
  static const ReplyOps ops{[](ReplySink& sink, const void* v, const void*) { sink.boolean(*static_cast<const bool*>(v)); }};
  return ops;
}

const ReplyOps& ReplyOf<std::string>::ops() {
  static const ReplyOps ops{
      [](ReplySink& sink, const void* v, const void*) { sink.string(*static_cast<const std::string*>(v)); }};
  return ops;
}

const ReplyOps& ReplyOf<json::Value>::ops() {
  static const ReplyOps ops{
      [](ReplySink& sink, const void* v, const void*) { sink.value(*static_cast<const json::Value*>(v)); }};
  return ops;
}

}  // namespace vesk::server
