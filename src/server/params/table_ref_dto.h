#pragma once
// A table named by schema and name inside params and inside job payloads
// read back: one strict reader for the object form, the array form and
// held values alike.

#include "server/params/params_type.h"
#include "server/params/text.h"

namespace vesk::server::params {

struct TableRefDto {
  Text schema;
  Text name;

  friend bool operator==(const TableRefDto&, const TableRefDto&) = default;
};

VESK_PARAMS_TYPE(TableRefDto);

}  // namespace vesk::server::params
