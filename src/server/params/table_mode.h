#pragma once
// The view a table tab shows.

#include <cstdint>

#include "server/params/params_type.h"

namespace vesk::server::params {

enum class TableMode : std::uint8_t { Data, Structure, Design, Relationships, Transfer };

VESK_PARAMS_TYPE(TableMode);

}  // namespace vesk::server::params
