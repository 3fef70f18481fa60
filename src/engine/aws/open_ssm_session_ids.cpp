#include "engine/aws/open_ssm_session_ids.h"

#include <mutex>

namespace vesk::engine {

namespace {

struct SourceSlot {
  std::mutex mutex;
  OpenSsmSessionIdsSource source;
};

SourceSlot& slot() {
  static SourceSlot instance;
  return instance;
}

}  // namespace

void set_open_ssm_session_ids_source(OpenSsmSessionIdsSource source) {
  auto& s = slot();
  std::lock_guard lock(s.mutex);
  s.source = std::move(source);
}

std::vector<std::string> open_ssm_session_ids() {
  OpenSsmSessionIdsSource source;
  {
    auto& s = slot();
    std::lock_guard lock(s.mutex);
    source = s.source;
  }
  // Called outside the slot's lock: the source takes the registry's own.
  if (!source) return {};
  return source();
}

}  // namespace vesk::engine
