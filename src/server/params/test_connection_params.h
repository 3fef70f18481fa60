#pragma once
// The params of "testConnection": a saved connection by its id, or a spec
// (perhaps an edit of a saved one), with the secrets to try. Every field
// may be left out or null; a record with neither `id` nor `spec` is the
// method's to refuse.

#include <optional>

#include "server/params/connection_settings_dto.h"
#include "server/params/env_kind_word.h"
#include "server/params/kept_secret.h"
#include "server/params/params_type.h"
#include "server/params/text.h"

namespace vesk::server::params {

struct TestConnectionParams {
  std::optional<Text> id;
  std::optional<ConnectionSpecDto> spec;
  std::optional<EnvKind> env;
  std::optional<Text> edit_of;  // the saved connection these settings edit
  std::optional<Strict> password;
  std::optional<Strict> ssh_secret;
  std::optional<Text> trust;
  std::optional<bool> ssl_touched;
  std::optional<bool> list_databases;

  friend bool operator==(const TestConnectionParams&, const TestConnectionParams&) = default;
};

VESK_PARAMS_TYPE(TestConnectionParams);

}  // namespace vesk::server::params
