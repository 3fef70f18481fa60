#pragma once
// The reading table of a clearable setting (engine `NullablePatch`, an
// optional of an optional): absent leaves it unset, null sets it to an
// empty value ("clear"), a value sets both. The plain optional's table
// would fold null into absent, which would turn a "clear" into "unchanged".

#include <optional>

#include "server/params/type_ops.h"

namespace vesk::server::params {

template <class T>
struct TypeOf<std::optional<std::optional<T>>> {
  static const TypeOps& ops() {
    static const ThreeStateType type(
        &TypeOf<T>::ops, [](void* f) { static_cast<std::optional<std::optional<T>>*>(f)->emplace(); },
        [](void* f) -> void* { return &static_cast<std::optional<std::optional<T>>*>(f)->emplace().emplace(); });
    return type.ops;
  }
};

}  // namespace vesk::server::params
