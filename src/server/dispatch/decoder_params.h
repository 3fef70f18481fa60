#pragma once
// The params records that only the decoder reads: small records of methods
// whose arms take their values straight from them. Declared on the params
// reading engine like every other record, so they read the same way in the
// plain and the path form and accept the array form.

#include <cstdint>
#include <optional>
#include <vector>

#include "server/params/color_name.h"
#include "server/params/filter_dto.h"
#include "server/params/params_type.h"
#include "server/params/table_params.h"
#include "server/params/text.h"

namespace vesk::server::params {

// "importTunnels".
struct TunnelImportParams {
  Text text;
  bool dry_run = false;

  friend bool operator==(const TunnelImportParams&, const TunnelImportParams&) = default;
};

// "connect": the connection key, and the host-key fingerprint the owner
// accepted, handed to the connect unchanged.
struct ConnectParams {
  Text id;
  std::optional<Text> trust;

  friend bool operator==(const ConnectParams&, const ConnectParams&) = default;
};

// "listTables".
struct ListTablesParams {
  std::uint64_t conn = 0;

  friend bool operator==(const ListTablesParams&, const ListTablesParams&) = default;
};

// "openTable".
struct OpenTableParams {
  std::uint64_t conn = 0;
  Text schema;
  Text name;

  friend bool operator==(const OpenTableParams&, const OpenTableParams&) = default;
};

// Whose value a clash keeps.
enum class ClashPick : std::uint8_t { Mine, Theirs };

// "resolveClash".
struct ResolveClashParams {
  TableParams table;
  std::vector<Text> key;
  Text column;
  ClashPick pick = ClashPick::Mine;

  friend bool operator==(const ResolveClashParams&, const ResolveClashParams&) = default;
};

// "count": filters joined by AND, and groups of them joined by OR.
struct CountParams {
  TableParams table;
  std::optional<std::vector<FilterDto>> filters;
  std::optional<std::vector<std::vector<FilterDto>>> any_of;

  friend bool operator==(const CountParams&, const CountParams&) = default;
};

// "distinct".
struct DistinctParams {
  TableParams table;
  Text column;
  std::optional<std::uint32_t> limit;

  friend bool operator==(const DistinctParams&, const DistinctParams&) = default;
};

// "setConnectionColor" (messages name it "struct Raw"): `color` must be
// given; null clears the colour.
struct SetConnectionColorRaw {
  Text id;
  std::optional<ColorName> color;

  friend bool operator==(const SetConnectionColorRaw&, const SetConnectionColorRaw&) = default;
};

// "toggleGroupFavorite".
struct ToggleGroupFavoriteParams {
  Text key;

  friend bool operator==(const ToggleGroupFavoriteParams&, const ToggleGroupFavoriteParams&) = default;
};

// "setDatabaseHidden".
struct SetDatabaseHiddenParams {
  Text id;
  Text database;
  bool hidden = false;

  friend bool operator==(const SetDatabaseHiddenParams&, const SetDatabaseHiddenParams&) = default;
};

// "installThemeExtension": a gallery extension by its namespace, name and
// version.
struct InstallThemeExtensionParams {
  Text name_space;  // "namespace"
  Text name;
  Text version;

  friend bool operator==(const InstallThemeExtensionParams&, const InstallThemeExtensionParams&) = default;
};

VESK_PARAMS_TYPE(TunnelImportParams);
VESK_PARAMS_TYPE(ConnectParams);
VESK_PARAMS_TYPE(ListTablesParams);
VESK_PARAMS_TYPE(OpenTableParams);
VESK_PARAMS_TYPE(ClashPick);
VESK_PARAMS_TYPE(ResolveClashParams);
VESK_PARAMS_TYPE(CountParams);
VESK_PARAMS_TYPE(DistinctParams);
VESK_PARAMS_TYPE(SetConnectionColorRaw);
VESK_PARAMS_TYPE(ToggleGroupFavoriteParams);
VESK_PARAMS_TYPE(SetDatabaseHiddenParams);
VESK_PARAMS_TYPE(InstallThemeExtensionParams);

}  // namespace vesk::server::params
