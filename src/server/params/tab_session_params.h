#pragma once
// One query tab's SQL session: the params of the transaction and session
// methods of a tab ("beginTx", "commit", "rollback", "closeSession",
// "transactionState", "stopRun", "runState").

#include <cstdint>

#include "server/params/params_type.h"

namespace vesk::server::params {

struct TabSessionParams {
  std::uint64_t conn = 0;
  std::uint64_t tab = 0;

  friend bool operator==(const TabSessionParams&, const TabSessionParams&) = default;
};

VESK_PARAMS_TYPE(TabSessionParams);

}  // namespace vesk::server::params
