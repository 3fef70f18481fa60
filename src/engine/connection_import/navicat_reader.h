#pragma once

#include <string_view>

#include "engine/connection_import/import_reading.h"

namespace vesk::engine::connection_import {

// A Navicat ".ncx" export: a `Connections` root with one `Connection`
// element per connection, keyed "#1", "#2" … by position. Navicat's
// encrypted passwords are never decrypted; the candidate says so instead.
ImportFileOutcome read_navicat_export(std::string_view bytes);

}  // namespace vesk::engine::connection_import
