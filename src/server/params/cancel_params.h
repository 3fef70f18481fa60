#pragma once
// The job a cancel names, as the reply that started it gave it: the params
// of "cancel" and of "searchCancel", which report a failure in their own
// forms.

#include <cstdint>

#include "server/params/params_type.h"

namespace vesk::server::params {

struct CancelParams {
  std::uint64_t job_id = 0;

  friend bool operator==(const CancelParams&, const CancelParams&) = default;
};

VESK_PARAMS_TYPE(CancelParams);

}  // namespace vesk::server::params
