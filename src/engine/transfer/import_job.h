#pragma once
// importStart and the import job: a validated draft becomes a background
// job that writes its rows in one transaction (creating a new table first
// when asked), reports progress, and either removes the draft or keeps it,
// retargeted to the table it created, so the owner can try again.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/async/async.h"
#include "core/error/vesk_error.h"
#include "engine/state/engine_state.h"

namespace vesk::engine {

// The job's id; answers once the job is registered and running.
base::Async<core::Result<std::uint64_t>> start_import(EngineContext engine, std::uint64_t draft_id);

// "The table {name} was created and is empty; the import now targets it."
std::string import_retarget_message(std::string_view table_name);
// "The table {name} was created; the import now targets it.": what an
// import whose outcome is unknown may say of the table it created.
std::string import_created_message(std::string_view table_name);

}  // namespace vesk::engine
