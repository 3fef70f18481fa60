#pragma once
// The reading table of a type a params record can hold, and the tables of
// the built-in types and containers. A table is plain data plus function
// pointers, so the one reading engine (reader.cpp) serves every record
// without being a template, and a record costs its .cpp file a few small
// functions.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.h"
#include "server/params/params_type.h"
#include "server/params/text.h"

namespace vesk::server::params {

class Reader;

struct TypeOps {
  // Reads `value` into the object at `out`, taking over what it keeps (a
  // string moves out of the value). False after a failure, which `reader`
  // holds.
  bool (*read)(Reader& reader, base::json::Value& value, void* out, const void* detail) = nullptr;
  const void* detail = nullptr;
  // Records and tagged choices only: reads the entries another record held
  // back for its flattened group, as if they were an object of their own.
  bool (*read_group)(Reader& reader, std::span<base::json::Member* const> entries, void* out,
                     const void* detail) = nullptr;
};

// An unsigned 64-bit count that messages name "usize".
struct Usize {
  std::uint64_t value = 0;
  operator std::uint64_t() const noexcept { return value; }
  friend bool operator==(const Usize&, const Usize&) = default;
};

// A field that tells absent, null and a value apart.
template <class T>
struct ThreeState {
  enum class State : std::uint8_t { NotGiven, Null, Given };
  State state = State::NotGiven;
  T value{};

  bool given() const noexcept { return state == State::Given; }
  friend bool operator==(const ThreeState&, const ThreeState&) = default;
};

VESK_PARAMS_TYPE(Text);
VESK_PARAMS_TYPE(std::string);
VESK_PARAMS_TYPE(bool);
VESK_PARAMS_TYPE(std::uint8_t);
VESK_PARAMS_TYPE(std::uint16_t);
VESK_PARAMS_TYPE(std::uint32_t);
VESK_PARAMS_TYPE(std::uint64_t);
VESK_PARAMS_TYPE(Usize);
VESK_PARAMS_TYPE(std::int8_t);
VESK_PARAMS_TYPE(std::int16_t);
VESK_PARAMS_TYPE(std::int32_t);
VESK_PARAMS_TYPE(std::int64_t);
VESK_PARAMS_TYPE(float);
VESK_PARAMS_TYPE(double);
VESK_PARAMS_TYPE(base::json::Value);  // any JSON value, taken unchanged

// Container tables: built once per element type from the element's table.
struct ListType {
  ListType(const TypeOps& (*element)(), std::size_t element_size, void (*reserve)(void*, std::size_t),
           void* (*emplace)(void*));
  ListType(const ListType&) = delete;
  TypeOps ops;
  const TypeOps& (*element)();
  std::size_t element_size;
  void (*reserve)(void* list, std::size_t count);
  void* (*emplace)(void* list);
};

struct OptionalType {
  OptionalType(const TypeOps& (*inner)(), void (*reset)(void*), void* (*emplace)(void*));
  OptionalType(const OptionalType&) = delete;
  TypeOps ops;
  const TypeOps& (*inner)();
  void (*reset)(void* optional);
  void* (*emplace)(void* optional);
};

struct ThreeStateType {
  ThreeStateType(const TypeOps& (*inner)(), void (*set_null)(void*), void* (*set_given)(void*));
  ThreeStateType(const ThreeStateType&) = delete;
  TypeOps ops;
  const TypeOps& (*inner)();
  void (*set_null)(void* field);
  void* (*set_given)(void* field);
};

struct MapType {
  MapType(const TypeOps& (*inner)(), void* (*emplace)(void*, std::string_view));
  MapType(const MapType&) = delete;
  TypeOps ops;
  const TypeOps& (*inner)();
  void* (*emplace)(void* map, std::string_view key);
};

template <class T>
struct TypeOf<std::vector<T>> {
  static const TypeOps& ops() {
    static const ListType type(
        &TypeOf<T>::ops, sizeof(T), [](void* l, std::size_t n) { static_cast<std::vector<T>*>(l)->reserve(n); },
        [](void* l) -> void* { return &static_cast<std::vector<T>*>(l)->emplace_back(); });
    return type.ops;
  }
};

template <class T>
struct TypeOf<std::optional<T>> {
  static const TypeOps& ops() {
    static const OptionalType type(
        &TypeOf<T>::ops, [](void* o) { static_cast<std::optional<T>*>(o)->reset(); },
        [](void* o) -> void* { return &static_cast<std::optional<T>*>(o)->emplace(); });
    return type.ops;
  }
};

template <class T>
struct TypeOf<ThreeState<T>> {
  static const TypeOps& ops() {
    static const ThreeStateType type(
        &TypeOf<T>::ops,
        [](void* f) { static_cast<ThreeState<T>*>(f)->state = ThreeState<T>::State::Null; },
        [](void* f) -> void* {
          auto* field = static_cast<ThreeState<T>*>(f);
          field->state = ThreeState<T>::State::Given;
          return &field->value;
        });
    return type.ops;
  }
};

template <class T>
struct TypeOf<std::map<std::string, T, std::less<>>> {
  static const TypeOps& ops() {
    static const MapType type(&TypeOf<T>::ops, [](void* m, std::string_view key) -> void* {
      return &static_cast<std::map<std::string, T, std::less<>>*>(m)->insert_or_assign(std::string(key), T{}).first->second;
    });
    return type.ops;
  }
};

}  // namespace vesk::server::params
