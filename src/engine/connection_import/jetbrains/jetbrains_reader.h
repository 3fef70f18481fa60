#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/connection_import/import_reading.h"

namespace vesk::engine::connection_import {

// The three files of a JetBrains project's data sources: "dataSources.xml"
// with the addresses, and what the IDE keeps beside it per machine
// ("dataSources.local.xml") and its named SSH configurations
// ("sshConfigs.xml"). Local entries are matched to the main ones by uuid.
struct JetBrainsTexts {
  std::string_view main;
  std::optional<std::string_view> local;
  std::optional<std::string_view> ssh_configs;
};

// Reads the data sources. `project` and `home` resolve "$PROJECT_DIR$" and
// "$USER_HOME$"; a path needing a missing one flags its data source. The
// IDE's password store is never read.
ImportFileOutcome read_jetbrains_data_sources(const JetBrainsTexts& texts, const std::optional<std::string>& project,
                                              const std::optional<std::string>& home);

// A sibling of the chosen file by name, as text; none when it is missing
// or cannot be read. The caller reads the folder; this module never does.
using JetBrainsSiblingReader = std::function<std::optional<std::string>(std::string_view file_name)>;

// Whichever of the three files was chosen, finds the other two through
// `sibling` and reads them together. Choosing a file that is not
// "dataSources.xml" needs that file next to it.
ImportFileOutcome read_jetbrains_source(std::string_view chosen_name, std::string_view chosen_text,
                                        const JetBrainsSiblingReader& sibling,
                                        const std::optional<std::string>& project,
                                        const std::optional<std::string>& home);

}  // namespace vesk::engine::connection_import
