#pragma once
// How a reply record is declared for writing: its keys in table order, each
// with its presence (always; optional values null when absent; or left out
// when absent), and the tables of the built-in value kinds. One engine
// (reply_types.cpp) writes every declared record into any ReplySink:
//
//   const ReplyOps& ReplyOf<CountResult>::ops() {
//     static const ReplyRecordType type({reply_field<&CountResult::count>("count")});
//     return type.ops;
//   }

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/json/value.h"
#include "server/params/member_of.h"
#include "server/wire/encode/reply_sink.h"
#include "server/wire/encode/reply_type.h"

namespace vesk::server {

struct ReplyOps {
  void (*write)(ReplySink& sink, const void* value, const void* detail) = nullptr;
  const void* detail = nullptr;
  // Optional values only: whether the value is absent.
  bool (*absent)(const void* value, const void* detail) = nullptr;
};

VESK_REPLY_TYPE(bool);
VESK_REPLY_TYPE(std::string);
VESK_REPLY_TYPE(std::uint8_t);
VESK_REPLY_TYPE(std::uint16_t);
VESK_REPLY_TYPE(std::uint32_t);
VESK_REPLY_TYPE(std::uint64_t);
VESK_REPLY_TYPE(std::int8_t);
VESK_REPLY_TYPE(std::int16_t);
VESK_REPLY_TYPE(std::int32_t);
VESK_REPLY_TYPE(std::int64_t);
VESK_REPLY_TYPE(float);
VESK_REPLY_TYPE(double);
VESK_REPLY_TYPE(base::json::Value);

struct ReplyListType {
  ReplyListType(const ReplyOps& (*element)(), std::size_t (*size)(const void*), const void* (*at)(const void*, std::size_t));
  ReplyListType(const ReplyListType&) = delete;
  ReplyOps ops;
  const ReplyOps& (*element)();
  std::size_t (*size)(const void* list);
  const void* (*at)(const void* list, std::size_t i);
};

struct ReplyOptionalType {
  ReplyOptionalType(const ReplyOps& (*inner)(), const void* (*get)(const void*));
  ReplyOptionalType(const ReplyOptionalType&) = delete;
  ReplyOps ops;
  const ReplyOps& (*inner)();
  const void* (*get)(const void* optional);  // null when absent
};

// A map keyed by text, written in its order of iteration (byte order for
// std::map<std::string, ...>).
struct ReplyMapType {
  using Visit = void (*)(const void* map, void* context, void (*each)(void*, std::string_view, const void*));
  ReplyMapType(const ReplyOps& (*inner)(), std::size_t (*size)(const void*), Visit visit);
  ReplyMapType(const ReplyMapType&) = delete;
  ReplyOps ops;
  const ReplyOps& (*inner)();
  std::size_t (*size)(const void* map);
  Visit visit;
};

template <class T>
struct ReplyOf<std::vector<T>> {
  static const ReplyOps& ops() {
    static const ReplyListType type(
        &ReplyOf<T>::ops, [](const void* l) { return static_cast<const std::vector<T>*>(l)->size(); },
        [](const void* l, std::size_t i) -> const void* { return &(*static_cast<const std::vector<T>*>(l))[i]; });
    return type.ops;
  }
};

// Rows of texts and nulls (a page, a held result) and lists of texts (the
// rows' keys) go to the sink whole.
template <>
struct ReplyOf<std::vector<base::json::TextRow>> {
  static const ReplyOps& ops();
};
template <>
struct ReplyOf<std::vector<std::optional<std::vector<std::string>>>> {
  static const ReplyOps& ops();
};

template <class T>
struct ReplyOf<std::optional<T>> {
  static const ReplyOps& ops() {
    static const ReplyOptionalType type(&ReplyOf<T>::ops, [](const void* o) -> const void* {
      const auto* optional = static_cast<const std::optional<T>*>(o);
      return optional->has_value() ? &**optional : nullptr;
    });
    return type.ops;
  }
};

template <class T, class Less>
struct ReplyOf<std::map<std::string, T, Less>> {
  using Map = std::map<std::string, T, Less>;
  static const ReplyOps& ops() {
    static const ReplyMapType type(
        &ReplyOf<T>::ops, [](const void* m) { return static_cast<const Map*>(m)->size(); },
        [](const void* m, void* context, void (*each)(void*, std::string_view, const void*)) {
          for (const auto& [k, v] : *static_cast<const Map*>(m)) each(context, k, &v);
        });
    return type.ops;
  }
};

struct ReplyFieldSpec {
  std::string_view key;
  bool left_out_when_absent = false;
  const void* (*at)(const void* record) = nullptr;
  const ReplyOps& (*ops)() = nullptr;
};

namespace reply_detail {

using server::detail::MemberOf;

template <auto Member>
const void* member_at(const void* record) {
  using R = typename MemberOf<decltype(Member)>::Record;
  return &(static_cast<const R*>(record)->*Member);
}

template <class>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

}  // namespace reply_detail

// Written on every reply; an optional value that is absent is written null.
template <auto Member>
ReplyFieldSpec reply_field(std::string_view key) {
  using M = typename reply_detail::MemberOf<decltype(Member)>::Type;
  return ReplyFieldSpec{key, false, &reply_detail::member_at<Member>, &ReplyOf<M>::ops};
}

// An optional value whose key is not written at all while it is absent.
template <auto Member>
ReplyFieldSpec omitted_when_absent(std::string_view key) {
  using M = typename reply_detail::MemberOf<decltype(Member)>::Type;
  static_assert(reply_detail::kIsOptional<M>, "only an optional value can be left out");
  return ReplyFieldSpec{key, true, &reply_detail::member_at<Member>, &ReplyOf<M>::ops};
}

// A flag whose key is written, as true, only while it is set.
const ReplyOps& true_flag_ops();
template <auto Member>
ReplyFieldSpec written_when_true(std::string_view key) {
  static_assert(std::is_same_v<typename reply_detail::MemberOf<decltype(Member)>::Type, bool>);
  return ReplyFieldSpec{key, true, &reply_detail::member_at<Member>, &true_flag_ops};
}

// Written by `ops` instead of the member type's own table (a std::variant
// written as one of several choices).
template <auto Member>
ReplyFieldSpec reply_field_as(std::string_view key, const ReplyOps& (*ops)()) {
  return ReplyFieldSpec{key, false, &reply_detail::member_at<Member>, ops};
}

// A record written as an object, keys in the order given.
class ReplyRecordType {
 public:
  explicit ReplyRecordType(std::initializer_list<ReplyFieldSpec> fields);
  explicit ReplyRecordType(std::vector<ReplyFieldSpec> fields);
  ReplyRecordType(const ReplyRecordType&) = delete;
  ReplyRecordType& operator=(const ReplyRecordType&) = delete;

  ReplyOps ops;
  std::vector<ReplyFieldSpec> fields;
};

// A word: an enum whose values are the positions of `words`.
class ReplyWordType {
 public:
  ReplyWordType(std::initializer_list<std::string_view> words, std::size_t (*position)(const void*));
  ReplyWordType(const ReplyWordType&) = delete;
  ReplyWordType& operator=(const ReplyWordType&) = delete;

  ReplyOps ops;
  std::vector<std::string_view> words;
  std::size_t (*position)(const void* value);
};

template <class E>
std::size_t word_position(const void* value) {
  return static_cast<std::size_t>(*static_cast<const E*>(value));
}

// A choice over the alternatives of a std::variant. Tagged: an object whose
// first key `tag` names the alternative, then the alternative's own keys.
// Untagged-name (empty `tag`): an alternative without fields is its name, one
// with fields an object whose single key is its name.
struct ReplyAlternative {
  std::string_view name;
  const ReplyRecordType* fields = nullptr;  // none for an alternative without fields
};

class ReplyChoiceType {
 public:
  ReplyChoiceType(std::string_view tag, std::initializer_list<ReplyAlternative> alternatives,
                  std::size_t (*index)(const void*), const void* (*get)(const void*));
  ReplyChoiceType(const ReplyChoiceType&) = delete;
  ReplyChoiceType& operator=(const ReplyChoiceType&) = delete;

  ReplyOps ops;
  std::string_view tag;
  std::vector<ReplyAlternative> alternatives;
  std::size_t (*index)(const void* choice);
  const void* (*get)(const void* choice);  // the current alternative
};

template <class V>
std::size_t choice_index(const void* choice) {
  return static_cast<const V*>(choice)->index();
}

template <class V>
const void* choice_get(const void* choice) {
  return std::visit([](const auto& alt) -> const void* { return &alt; }, *static_cast<const V*>(choice));
}

// Writes `value` by `ops`.
void write_reply(ReplySink& sink, const void* value, const ReplyOps& ops);

// The keys of `record` that `type` writes, and the members themselves into
// an object the caller opened: for records that put keys of their own
// around a declared record's.
std::size_t reply_keys_written(const ReplyRecordType& type, const void* record);
void write_reply_members(ReplySink& sink, const ReplyRecordType& type, const void* record);

}  // namespace vesk::server
