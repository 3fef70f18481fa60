/*
 * Defines plain value structs and, for the params reader, a description of how each is read from a
 * request. The structs compare by value, so a test can check a whole record at once. Each
 * registered type gets a specialization of `TypeOf`, whose `ops()` builds a static description on
 * its first call and returns a reference into it from then on. The registrations have to stand
 * before the `ops()` definitions, which define members of those specializations. Names in a
 * request come from the descriptions and not from the struct members, so the two must be changed
 * together.
 */
#pragma once
// Small records that exercise every presence, shape and unknown-key policy
// of the params reader, for the reader's own tests and its fuzz target.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "server/params/record_types.h"
#include "server/params/table_params.h"

namespace vesk::server::params::samples {

// Two required texts, unknown keys skipped.
struct Pair {
  Text first;
  Text second;
  friend bool operator==(const Pair&, const Pair&) = default;
};

// Every presence; unknown keys refused.
struct Presences {
  std::optional<Text> nullable;  // required, null allowed
  std::optional<Text> optional;  // optional, the array form must reach it
  // The default is not empty, so a field that kept it can be told from one that was read as an
  // empty text.
  Text defaulted = "d";
  std::optional<std::uint32_t> later;  // optional, defaulted to none
  ThreeState<Text> tri;
  friend bool operator==(const Presences&, const Presences&) = default;
};

// One field of each number type.
struct Numbers {
  std::uint16_t port = 0;
  // The one signed integer here, with a range of -128 to 127, so 128 is already too large although
  // it would fit an unsigned byte.
  std::int8_t contrast = 0;
  float scale = 0;
  double ratio = 0;
  Usize count;
  friend bool operator==(const Numbers&, const Numbers&) = default;
};

// The order must match the word list in `ops()` for this type. The words there carry no
// enumerators, so "sql" stands for the first and "csv" for the second by position alone.
enum class Format : std::uint8_t { Sql, Csv };

struct Circle {
  std::uint16_t radius = 0;
  friend bool operator==(const Circle&, const Circle&) = default;
};
struct Square {
  std::uint16_t side = 0;
  Text label;
  Format format = Format::Sql;
  friend bool operator==(const Square&, const Square&) = default;
};
// It has no members, so any two are equal and only the choice of this alternative carries meaning.
struct Dot {
  friend bool operator==(const Dot&, const Dot&) = default;
};
using Shape = std::variant<Circle, Square, Dot>;

// Nested values of every kind, under shown and unshown keys.
struct Holder {
  // A variant starts as its first alternative, so an untouched holder contains a `Circle` of
  // radius 0. Reordering `Shape` would change that default.
  Shape shape;
  Format format = Format::Sql;
  std::vector<Pair> items;
  // Values stop at 65535. The transparent comparison lets a key be looked up by a string view
  // without building a string.
  std::map<std::string, std::uint16_t, std::less<>> sizes;
  std::optional<Presences> spec;
  friend bool operator==(const Holder&, const Holder&) = default;
};

// A flattened table reference after its own key.
struct OnTable {
  Text label;
  std::optional<Format> format;
  TableParams table;
  friend bool operator==(const OnTable&, const OnTable&) = default;
};

// A flattened tagged choice beside its own key.
struct WithShape {
  // The id and the shape share one object: `{"id":1,"kind":"circle","radius":5}` gives id 1 and a
  // `Circle` of radius 5.
  std::uint64_t id = 0;
  Shape shape;
  friend bool operator==(const WithShape&, const WithShape&) = default;
};

}  // namespace vesk::server::params::samples

namespace vesk::server::params {

VESK_PARAMS_TYPE(samples::Pair);
VESK_PARAMS_TYPE(samples::Presences);
VESK_PARAMS_TYPE(samples::Numbers);
VESK_PARAMS_TYPE(samples::Format);
VESK_PARAMS_TYPE(samples::Shape);
VESK_PARAMS_TYPE(samples::Holder);
VESK_PARAMS_TYPE(samples::OnTable);
VESK_PARAMS_TYPE(samples::WithShape);

// The description is a function-local static, so it is built once, and the returned reference
// stays valid after the call.
inline const TypeOps& TypeOf<samples::Pair>::ops() {
  using samples::Pair;
  static const RecordType type("Pair", UnknownKeys::Ignore,
                               {required_field<&Pair::first>("first"), required_field<&Pair::second>("second")});
  return type.ops;
}

inline const TypeOps& TypeOf<samples::Presences>::ops() {
  using samples::Presences;
  // Presence follows from the helper and not from the member's type: `nullable`, `optional` and
  // `later` are all optional texts or numbers, yet each is declared with a different one. A new
  // field needs the helper that fits as well as the right type.
  static const RecordType type("Presences", UnknownKeys::Reject,
                               {required_field<&Presences::nullable>("nullable"),
                                optional_field<&Presences::optional>("optional"),
                                defaulted_field<&Presences::defaulted>("defaulted"),
                                defaulted_field<&Presences::later>("later"), defaulted_field<&Presences::tri>("tri")});
  return type.ops;
}

inline const TypeOps& TypeOf<samples::Numbers>::ops() {
  using samples::Numbers;
  static const RecordType type("Numbers", UnknownKeys::Ignore,
                               {defaulted_field<&Numbers::port>("port"), defaulted_field<&Numbers::contrast>("contrast"),
                                defaulted_field<&Numbers::scale>("scale"), defaulted_field<&Numbers::ratio>("ratio"),
                                defaulted_field<&Numbers::count>("count")});
  return type.ops;
}

inline const TypeOps& TypeOf<samples::Format>::ops() {
  // Add a word here whenever an enumerator is added, at the same position.
  static const WordType type({"sql", "csv"}, &set_word<samples::Format>);
  return type.ops;
}

inline const TypeOps& TypeOf<samples::Shape>::ops() {
  using namespace samples;
  // The name appears in messages after "expected struct", so the "variant" prefix makes it read
  // "struct variant Shape::Circle". A circle skips unknown keys while a square refuses them, which
  // gives both policies under one tag.
  static const RecordType circle("variant Shape::Circle", UnknownKeys::Ignore,
                                 {required_field<&Circle::radius>("radius")});
  static const RecordType square("variant Shape::Square", UnknownKeys::Reject,
                                 {required_field<&Square::side>("side"), defaulted_field<&Square::label>("label"),
                                  defaulted_field<&Square::format>("format")});
  // The value under `kind` selects the record that reads the other keys:
  // `{"kind":"square","side":2}` gives a `Square` with side 2, an empty label and the format
  // `Sql`. The two records are static as well and are declared first, so they outlive this
  // description.
  static const TaggedType type("Shape", "kind",
                               {record_variant<Shape, Circle>("circle", circle),
                                record_variant<Shape, Square>("square", square), unit_variant<Shape, Dot>("dot")});
  return type.ops;
}

inline const TypeOps& TypeOf<samples::Holder>::ops() {
  using samples::Holder;
  // The member `shape` is read from the key `change`. The refusal of unknown keys applies to this
  // record alone: a `Pair` inside `items` still skips them.
  static const RecordType type("Holder", UnknownKeys::Reject,
                               {defaulted_field<&Holder::shape>("change"), defaulted_field<&Holder::format>("format"),
                                defaulted_field<&Holder::items>("items"), defaulted_field<&Holder::sizes>("sizes"),
                                defaulted_field<&Holder::spec>("spec")});
  return type.ops;
}

inline const TypeOps& TypeOf<samples::OnTable>::ops() {
  using samples::OnTable;
  // The table takes no key name because its own keys are read from the same object as `label` and
  // `format`.
  static const RecordType type("OnTable", UnknownKeys::Ignore,
                               {required_field<&OnTable::label>("label"), defaulted_field<&OnTable::format>("format"),
                                flattened_group<&OnTable::table>()});
  return type.ops;
}

inline const TypeOps& TypeOf<samples::WithShape>::ops() {
  using samples::WithShape;
  static const RecordType type("WithShape", UnknownKeys::Ignore,
                               {required_field<&WithShape::id>("id"), flattened_group<&WithShape::shape>()});
  return type.ops;
}

}  // namespace vesk::server::params
