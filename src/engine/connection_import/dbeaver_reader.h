#pragma once

#include <string>
#include <string_view>

#include "engine/connection_import/import_reading.h"

namespace vesk::engine::connection_import {

// One DBeaver "data-sources*.json" file of a project. `label` names the
// file in each candidate's source key (see `dbeaver_source_label`). Only
// what the file holds in plain is read: DBeaver's encrypted credentials
// are never opened, and the commands it runs around a connection are
// neither imported nor run.
ImportFileOutcome read_dbeaver_data_sources(std::string_view text, std::string_view label);

// The label of a data-sources file from its path: the project folder (the
// one holding ".dbeaver"), with "/" and the name of a named file.
std::string dbeaver_source_label(std::string_view path);

}  // namespace vesk::engine::connection_import
