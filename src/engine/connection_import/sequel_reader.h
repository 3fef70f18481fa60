#pragma once

#include <string_view>

#include "engine/connection_import/import_reading.h"

namespace vesk::engine::connection_import {

// Sequel Ace's or Sequel Pro's "Favorites.plist" (`tool` is the display
// name used in messages): favorites in groups, followed 15 levels deep and
// at most 5,000 taken. Every favorite is a MySQL connection.
ImportFileOutcome read_sequel_favorites(std::string_view bytes, std::string_view tool);

}  // namespace vesk::engine::connection_import
