#include "server/params/engine_kind_word.h"

#include "server/params/record_types.h"

namespace vesk::server::params {

// The words stand in the order of the kind's codes.
static_assert(static_cast<int>(core::EngineKind::Postgres) == 0 && static_cast<int>(core::EngineKind::MySql) == 1 &&
              static_cast<int>(core::EngineKind::Sqlite) == 2);

const TypeOps& TypeOf<core::EngineKind>::ops() {
  static const WordType type({"postgres", "mysql", "sqlite"}, &set_word<core::EngineKind>);
  return type.ops;
}

}  // namespace vesk::server::params
