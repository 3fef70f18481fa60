#pragma once

#include <memory>

#include "base/async/async.h"

namespace vesk::core {

// What asks a database to stop the statement running on one session. Shared
// by the session's holder and whoever waits for the statement; one call of
// `cancel` makes one attempt and never reports how it went: whether the
// statement stopped shows in the statement's own outcome.
class CancelTarget {
 public:
  virtual ~CancelTarget() = default;
  virtual base::Async<void> cancel() = 0;
};

using SharedCancelTarget = std::shared_ptr<CancelTarget>;

}  // namespace vesk::core
