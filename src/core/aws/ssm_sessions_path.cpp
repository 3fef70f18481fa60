#include "core/aws/ssm_sessions_path.h"

#include <mutex>

namespace vesk::core {

namespace {

struct PathSlot {
  std::mutex mutex;
  std::optional<std::filesystem::path> path;
};

// Never destroyed: a clean-up thread may still forget its session while
// static destructors run at exit.
PathSlot& slot() {
  static auto* instance = new PathSlot;
  return *instance;
}

}  // namespace

void set_ssm_sessions_path(std::optional<std::filesystem::path> path) {
  auto& s = slot();
  std::lock_guard lock(s.mutex);
  s.path = std::move(path);
}

std::optional<std::filesystem::path> own_sessions_file_path() {
  auto& s = slot();
  std::lock_guard lock(s.mutex);
  return s.path;
}

}  // namespace vesk::core
