#pragma once
// The params of "patchSettings", read straight into the engine's patch
// record (engine/store/settings_patch.h): six strict sections, each an
// object or an array that may end early. The three clearable settings keep
// absent and null apart; every other field takes null as absent.

#include "server/params/params_type.h"

namespace vesk::engine {
struct SettingsPatchDto;
}  // namespace vesk::engine

namespace vesk::server::params {

VESK_PARAMS_TYPE(engine::SettingsPatchDto);

}  // namespace vesk::server::params
