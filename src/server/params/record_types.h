#pragma once
// How a params record is declared: its name as messages show it, its fields
// in order (wire key, type, presence), its shape and its unknown-key policy.
// A record's .cpp file holds one declaration; the reading engine does the
// rest. For example:
//
//   const TypeOps& TypeOf<SortDto>::ops() {
//     static const RecordType type("SortDto", UnknownKeys::Ignore,
//                                  {required_field<&SortDto::column>("column"),
//                                   required_field<&SortDto::dir>("dir")});
//     return type.ops;
//   }

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "server/params/member_of.h"
#include "server/params/type_ops.h"

namespace vesk::server::params {

// Required: an absent key fails (a std::optional member still takes null).
// Optional: absent or null is none; the array form must still reach it.
// Defaulted: absent keeps the member's initial value, and the array form may
// end before it; on a std::optional member that is "optional, defaulted to
// none", on a ThreeState member absent is "not given".
enum class Presence : std::uint8_t { Required, Optional, Defaulted };

enum class UnknownKeys : std::uint8_t { Ignore, Reject };

struct FieldSpec {
  std::string_view key;  // empty for a flattened group
  Presence presence = Presence::Required;
  bool group = false;
  void* (*at)(void* record) = nullptr;
  const TypeOps& (*ops)() = nullptr;
};

namespace detail {

using server::detail::MemberOf;

template <auto Member>
void* member_at(void* record) {
  using R = typename MemberOf<decltype(Member)>::Record;
  return &(static_cast<R*>(record)->*Member);
}

template <class>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;
template <class>
inline constexpr bool kIsThreeState = false;
template <class T>
inline constexpr bool kIsThreeState<ThreeState<T>> = true;

template <auto Member>
FieldSpec make_field(std::string_view key, Presence presence) {
  using M = typename MemberOf<decltype(Member)>::Type;
  return FieldSpec{key, presence, false, &member_at<Member>, &TypeOf<M>::ops};
}

}  // namespace detail

template <auto Member>
FieldSpec required_field(std::string_view key) {
  static_assert(!detail::kIsThreeState<typename detail::MemberOf<decltype(Member)>::Type>,
                "a three-state field is declared defaulted");
  return detail::make_field<Member>(key, Presence::Required);
}

template <auto Member>
FieldSpec optional_field(std::string_view key) {
  static_assert(detail::kIsOptional<typename detail::MemberOf<decltype(Member)>::Type>,
                "an optional field is a std::optional");
  return detail::make_field<Member>(key, Presence::Optional);
}

template <auto Member>
FieldSpec defaulted_field(std::string_view key) {
  return detail::make_field<Member>(key, Presence::Defaulted);
}

// The keys of another record (a plain record or a tagged choice) embedded in
// this record's own object; read from the keys this record does not claim.
template <auto Member>
FieldSpec flattened_group() {
  FieldSpec spec = detail::make_field<Member>({}, Presence::Required);
  spec.group = true;
  return spec;
}

// A plain record, or one with a flattened group. `name` is the type name
// messages show after "struct " ("TableParams"; "variant FillSourceDto::Value"
// for the fields of a tagged choice's variant).
class RecordType {
 public:
  RecordType(std::string_view name, UnknownKeys unknown, std::initializer_list<FieldSpec> fields);
  RecordType(const RecordType&) = delete;
  RecordType& operator=(const RecordType&) = delete;

  TypeOps ops;
  std::string expected;             // "struct Name"
  std::string expected_with_count;  // "struct Name with N elements"
  UnknownKeys unknown;
  std::vector<FieldSpec> fields;  // own fields, in order
  std::optional<FieldSpec> group;
  std::size_t group_position = 0;  // the group is read before own field `group_position` is settled
  std::string field_list;          // the own keys in the list form of messages
};

struct VariantSpec {
  std::string_view word;
  void* (*emplace)(void* choice) = nullptr;  // makes this variant current, gives its fields' object
  const RecordType* fields = nullptr;        // none for a variant without fields
};

// A variant of the std::variant `Choice` whose alternative `Alt` has no fields.
template <class Choice, class Alt>
VariantSpec unit_variant(std::string_view word) {
  return VariantSpec{word, [](void* c) -> void* { return &static_cast<Choice*>(c)->template emplace<Alt>(); }, nullptr};
}

// A variant whose alternative `Alt` is read by `fields` (declared on `Alt`).
template <class Choice, class Alt>
VariantSpec record_variant(std::string_view word, const RecordType& fields) {
  return VariantSpec{word, [](void* c) -> void* { return &static_cast<Choice*>(c)->template emplace<Alt>(); },
                     &fields};
}

// A tagged choice: the value of `tag` names the variant; the other keys (or
// the array's further elements) are the variant's fields. The variants are
// the alternatives of a std::variant, in declaration order.
class TaggedType {
 public:
  TaggedType(std::string_view name, std::string_view tag, std::initializer_list<VariantSpec> variants);
  TaggedType(const TaggedType&) = delete;
  TaggedType& operator=(const TaggedType&) = delete;

  TypeOps ops;
  std::string expected;  // "internally tagged enum Name"
  std::string_view tag;
  std::vector<VariantSpec> variants;
  std::vector<std::string_view> words;
  std::string word_list;
  std::string index_range;  // "variant index 0 <= i < N"
};

// A word choice: one of a fixed list of words, read into an enum whose
// values are the words' positions.
class WordType {
 public:
  WordType(std::initializer_list<std::string_view> words, void (*set)(void* out, std::size_t position));
  WordType(const WordType&) = delete;
  WordType& operator=(const WordType&) = delete;

  TypeOps ops;
  std::vector<std::string_view> words;
  std::string word_list;
  void (*set)(void* out, std::size_t position);
};

template <class E>
void set_word(void* out, std::size_t position) {
  *static_cast<E*>(out) = static_cast<E>(position);
}

}  // namespace vesk::server::params
