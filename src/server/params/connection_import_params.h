#pragma once
// The params of importing saved connections from other tools: where to look
// (none: the usual places under the home folder), and which of the found
// candidates to import, each by its key and with an optional environment
// word. The import checks the words, counts and lengths; the readers take
// any text.

#include <optional>
#include <vector>

#include "server/params/params_type.h"
#include "server/params/text.h"

namespace vesk::server::params {

// "importableConnections".
struct ImportableConnectionsParams {
  std::optional<Text> path;

  friend bool operator==(const ImportableConnectionsParams&, const ImportableConnectionsParams&) = default;
};

// One chosen candidate; `env` none keeps the candidate's own environment.
struct ImportItemDto {
  Text key;
  std::optional<Text> env;

  friend bool operator==(const ImportItemDto&, const ImportItemDto&) = default;
};

// "importConnections": the items in the order sent.
struct ImportConnectionsParams {
  std::vector<ImportItemDto> items;
  std::optional<Text> path;

  friend bool operator==(const ImportConnectionsParams&, const ImportConnectionsParams&) = default;
};

VESK_PARAMS_TYPE(ImportableConnectionsParams);
VESK_PARAMS_TYPE(ImportItemDto);
VESK_PARAMS_TYPE(ImportConnectionsParams);

}  // namespace vesk::server::params
