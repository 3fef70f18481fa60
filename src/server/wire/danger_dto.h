#pragma once
// What is risky about a statement that waits for the owner's word, and the
// environment word of a connection, as reply records carry them: a holder
// declares `std::vector<DangerDto>` under "dangers" and
// `engine::Environment` under "env".

#include <string>
#include <variant>

#include "engine/connections/environment.h"
#include "server/wire/encode/reply_type.h"

namespace vesk::server {

// A data change without a row bound on `table`.
struct UnboundedDanger {
  std::string command;
  std::string table;
  friend bool operator==(const UnboundedDanger&, const UnboundedDanger&) = default;
};

// A command that destroys `target` or its data.
struct DestructiveDanger {
  std::string command;
  std::string target;
  friend bool operator==(const DestructiveDanger&, const DestructiveDanger&) = default;
};

// A command whose effect cannot be told in advance.
struct OpaqueDanger {
  std::string command;
  friend bool operator==(const OpaqueDanger&, const OpaqueDanger&) = default;
};

// Written tagged by "kind": "unbounded", "destructive", "opaque".
using DangerDto = std::variant<UnboundedDanger, DestructiveDanger, OpaqueDanger>;

VESK_REPLY_TYPE(DangerDto);
VESK_REPLY_TYPE(engine::Environment);

}  // namespace vesk::server
