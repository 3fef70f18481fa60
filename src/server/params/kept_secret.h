#pragma once
// What a save or a test does with a connection's stored password or SSH
// secret: set it to a value, clear it, keep it, or take it from a
// connection URL. "set" and "fromUrl" refuse any key beside their one field,
// so a misspelt field never passes as a secret silently dropped.

#include <variant>

#include "server/params/params_type.h"
#include "server/params/text.h"

namespace vesk::server::params {

namespace kept_secret {

struct Set {
  Text value;
  friend bool operator==(const Set&, const Set&) = default;
};

struct Clear {
  friend bool operator==(const Clear&, const Clear&) = default;
};

struct Keep {
  friend bool operator==(const Keep&, const Keep&) = default;
};

struct FromUrl {
  Text url;  // a connection URL that holds the secret
  friend bool operator==(const FromUrl&, const FromUrl&) = default;
};

}  // namespace kept_secret

using Strict = std::variant<kept_secret::Set, kept_secret::Clear, kept_secret::Keep, kept_secret::FromUrl>;

VESK_PARAMS_TYPE(Strict);

}  // namespace vesk::server::params
