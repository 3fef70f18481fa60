#pragma once
// "patchPrefs" before the engine sees it: the bounds of the sizes and lists,
// then the patch as an object of the stored preference keys.

#include <optional>
#include <string>

#include "base/json/value.h"
#include "server/params/prefs_patch_dto.h"

namespace vesk::server {

// The first bound the patch breaks, or none. The right panel may be as
// narrow as 80 here; the panel-layout request has its own bounds.
std::optional<std::string> check_prefs_patch(const params::PrefsPatchDto& patch);

// One member per given field, in the stored document's order and keys.
base::json::Object prefs_patch_to_json(const params::PrefsPatchDto& patch);

}  // namespace vesk::server
