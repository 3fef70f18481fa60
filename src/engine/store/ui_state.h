#pragma once

#include <string_view>

#include "engine/store/store_error.h"

namespace vesk::engine {

class StoreLock;

// The upsert of one "ui_state" document on a connection the caller holds (or
// inside its open transaction). Gives the number of rows changed.
StoreResult<int> ui_state_put(StoreLock& held, std::string_view key, std::string_view text);

}  // namespace vesk::engine
