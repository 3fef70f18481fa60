#pragma once
// Where the panel sits ("bottom", "right"), read straight into the kept
// preferences' value (engine/connections/ui_prefs.h), declared here by its
// codes alone; the wire spells the words in lower case, unlike the stored
// names.

#include <cstdint>

#include "server/params/params_type.h"

namespace vesk::engine {
enum class PanelPlace : std::uint8_t;
}  // namespace vesk::engine

namespace vesk::server::params {

using PanelPlace = engine::PanelPlace;

VESK_PARAMS_TYPE(PanelPlace);

}  // namespace vesk::server::params
