#pragma once
// The params of the connection tools: a connection by its id ("refreshTables",
// "copyConnectionUrl", "restartConnection"), SSH host keys, AWS sign-in,
// identity and session termination, taking a connection URL apart and an
// environment's default read-only rule. All but the one-id record skip
// keys they do not know.

#include <cstdint>
#include <optional>

#include "server/params/env_kind_word.h"
#include "server/params/params_type.h"
#include "server/params/text.h"

namespace vesk::server::params {

// "refreshTables", "copyConnectionUrl".
struct ConnectionIdParams {
  Text id;
  friend bool operator==(const ConnectionIdParams&, const ConnectionIdParams&) = default;
};

struct RestartConnectionParams {
  Text id;
  std::optional<bool> force;
  friend bool operator==(const RestartConnectionParams&, const RestartConnectionParams&) = default;
};

struct ForgetHostKeyParams {
  Text host;
  std::uint16_t port = 0;
  friend bool operator==(const ForgetHostKeyParams&, const ForgetHostKeyParams&) = default;
};

struct TrustHostKeyParams {
  Text id;  // the connection whose waiting host key is trusted
  Text fingerprint;
  std::optional<bool> after_forget;
  friend bool operator==(const TrustHostKeyParams&, const TrustHostKeyParams&) = default;
};

struct AwsSignInParams {
  std::optional<Text> profile;
  friend bool operator==(const AwsSignInParams&, const AwsSignInParams&) = default;
};

struct AwsWhoAmIParams {
  std::optional<Text> profile;
  std::optional<Text> region;
  friend bool operator==(const AwsWhoAmIParams&, const AwsWhoAmIParams&) = default;
};

// `sessionId` comes last and is required, so the array form holds all three.
struct AwsTerminateParams {
  std::optional<Text> profile;
  std::optional<Text> region;
  Text session_id;
  friend bool operator==(const AwsTerminateParams&, const AwsTerminateParams&) = default;
};

// "parseConnectionUrl"; the URL may hold a password, and a failure shows
// only the path, never the value.
struct ParseConnectionUrlParams {
  Text url;
  friend bool operator==(const ParseConnectionUrlParams&, const ParseConnectionUrlParams&) = default;
};

struct DefaultReadOnlyParams {
  EnvKind env{};
  friend bool operator==(const DefaultReadOnlyParams&, const DefaultReadOnlyParams&) = default;
};

VESK_PARAMS_TYPE(ConnectionIdParams);
VESK_PARAMS_TYPE(RestartConnectionParams);
VESK_PARAMS_TYPE(ForgetHostKeyParams);
VESK_PARAMS_TYPE(TrustHostKeyParams);
VESK_PARAMS_TYPE(AwsSignInParams);
VESK_PARAMS_TYPE(AwsWhoAmIParams);
VESK_PARAMS_TYPE(AwsTerminateParams);
VESK_PARAMS_TYPE(ParseConnectionUrlParams);
VESK_PARAMS_TYPE(DefaultReadOnlyParams);

}  // namespace vesk::server::params
