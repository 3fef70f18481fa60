#pragma once
// A tab's transaction as the run replies, the run-state push and the plan
// replies carry it.

#include "server/wire/job_payload.h"

namespace vesk::engine {
struct TabTransaction;
}

namespace vesk::server {

TabTransactionDto tab_transaction_dto(const engine::TabTransaction& state);

}  // namespace vesk::server
