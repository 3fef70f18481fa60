#pragma once
// A saved connection as the connection form sends it ("saveConnection",
// "suggestDraft"), one database's environment label, and the params of
// "saveConnection": the draft, what to do with its two stored secrets and
// the labels of some of its databases. The secrets travel beside the draft,
// never in it. How many labels one save may carry is the method's check.

#include <optional>
#include <vector>

#include "server/params/connection_settings_dto.h"
#include "server/params/env_kind_word.h"
#include "server/params/kept_secret.h"
#include "server/params/params_type.h"
#include "server/params/text.h"

namespace vesk::server::params {

struct ConnectionDraftDto {
  std::optional<Text> id;  // none: a new connection
  Text name;
  std::optional<Text> label;
  EnvKind env{};
  std::optional<Text> group_id;
  ConnectionSpecDto spec;

  friend bool operator==(const ConnectionDraftDto&, const ConnectionDraftDto&) = default;
};

struct DatabaseLabelDto {
  Text name;
  std::optional<EnvKind> env;

  friend bool operator==(const DatabaseLabelDto&, const DatabaseLabelDto&) = default;
};

struct SaveConnectionParams {
  ConnectionDraftDto connection;
  std::optional<Strict> password;
  std::optional<Strict> ssh_secret;
  std::optional<std::vector<DatabaseLabelDto>> database_labels;

  friend bool operator==(const SaveConnectionParams&, const SaveConnectionParams&) = default;
};

VESK_PARAMS_TYPE(ConnectionDraftDto);
VESK_PARAMS_TYPE(DatabaseLabelDto);
VESK_PARAMS_TYPE(SaveConnectionParams);

}  // namespace vesk::server::params
