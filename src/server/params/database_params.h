#pragma once
// The params of the methods that act on one database of a connection:
// disconnecting and reconnecting, closing, switching, using and opening a
// database, a query tab's database, the default database and the
// per-database settings (environment, label, read-only). `force` is passed
// on to the method unchanged.

#include <cstdint>
#include <optional>

#include "server/params/env_kind_word.h"
#include "server/params/params_type.h"
#include "server/params/text.h"

namespace vesk::server::params {

// "disconnect", "reconnectAfterEdit", "closeDatabase"; skips keys it does
// not know.
struct DisconnectParams {
  Text id;
  std::optional<bool> force;
  friend bool operator==(const DisconnectParams&, const DisconnectParams&) = default;
};

// "switchDatabase".
struct SwitchDatabaseParams {
  Text id;
  Text database;
  std::optional<bool> force;
  friend bool operator==(const SwitchDatabaseParams&, const SwitchDatabaseParams&) = default;
};

// "useDatabase".
struct UseDatabaseParams {
  Text id;
  Text database;
  std::optional<bool> force;
  friend bool operator==(const UseDatabaseParams&, const UseDatabaseParams&) = default;
};

// "switchQueryDatabase".
struct SwitchQueryDatabaseParams {
  std::uint64_t tab = 0;
  Text database;
  friend bool operator==(const SwitchQueryDatabaseParams&, const SwitchQueryDatabaseParams&) = default;
};

// "setDefaultDatabase".
struct SetDefaultDatabaseParams {
  Text id;
  Text database;
  friend bool operator==(const SetDefaultDatabaseParams&, const SetDefaultDatabaseParams&) = default;
};

// "openDatabase".
struct OpenDatabaseParams {
  Text id;
  Text database;
  friend bool operator==(const OpenDatabaseParams&, const OpenDatabaseParams&) = default;
};

// "setDatabaseLabel": `env` must be sent, null taking the label off.
struct SetDatabaseLabelRaw {
  Text id;
  Text database;
  std::optional<EnvKind> env;
  std::optional<bool> force;
  friend bool operator==(const SetDatabaseLabelRaw&, const SetDatabaseLabelRaw&) = default;
};

// "setDatabaseLabelId": `label` none takes the label off.
struct SetDatabaseLabelIdParams {
  Text id;
  Text database;
  std::optional<Text> label;
  std::optional<bool> force;
  friend bool operator==(const SetDatabaseLabelIdParams&, const SetDatabaseLabelIdParams&) = default;
};

// "setDatabaseReadOnly": `readOnly` must be sent, null meaning the label's
// rule decides.
struct SetDatabaseReadOnlyRaw {
  Text id;
  Text database;
  std::optional<bool> read_only;
  std::optional<bool> force;
  friend bool operator==(const SetDatabaseReadOnlyRaw&, const SetDatabaseReadOnlyRaw&) = default;
};

VESK_PARAMS_TYPE(DisconnectParams);
VESK_PARAMS_TYPE(SwitchDatabaseParams);
VESK_PARAMS_TYPE(UseDatabaseParams);
VESK_PARAMS_TYPE(SwitchQueryDatabaseParams);
VESK_PARAMS_TYPE(SetDefaultDatabaseParams);
VESK_PARAMS_TYPE(OpenDatabaseParams);
VESK_PARAMS_TYPE(SetDatabaseLabelRaw);
VESK_PARAMS_TYPE(SetDatabaseLabelIdParams);
VESK_PARAMS_TYPE(SetDatabaseReadOnlyRaw);

}  // namespace vesk::server::params
