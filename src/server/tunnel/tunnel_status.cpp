#include "server/tunnel/tunnel_status.h"

#include <utility>

namespace vesk::server {

void TunnelStatusTable::set(TunnelStatus status) {
  std::lock_guard lock(mutex_);
  auto id = status.id;
  entries_.insert_or_assign(std::move(id), std::move(status));
  changed_.notify_all();
}

void TunnelStatusTable::remove(const std::string& id) {
  std::lock_guard lock(mutex_);
  entries_.erase(id);
  changed_.notify_all();
}

void TunnelStatusTable::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
  changed_.notify_all();
}

std::vector<TunnelStatus> TunnelStatusTable::snapshot() const {
  std::lock_guard lock(mutex_);
  std::vector<TunnelStatus> copy;
  copy.reserve(entries_.size());
  for (const auto& [id, status] : entries_) copy.push_back(status);
  return copy;
}

std::optional<TunnelStatus> TunnelStatusTable::find(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

std::optional<TunnelStatus> TunnelStatusTable::wait_for(
    const std::string& id, const std::function<bool(const std::optional<TunnelStatus>&)>& test,
    std::chrono::steady_clock::duration limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock lock(mutex_);
  auto current = [&]() -> std::optional<TunnelStatus> {
    auto it = entries_.find(id);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
  };
  changed_.wait_until(lock, deadline, [&] { return test(current()); });
  return current();
}

void set_tunnel_status(TunnelStatusTable& statuses, const std::string& id, std::string_view state,
                       std::optional<std::string> error, bool needs_sign_in, std::optional<std::string> note,
                       bool can_use_outside) {
  statuses.set(TunnelStatus{id, std::string(state), std::move(error), needs_sign_in, std::move(note), can_use_outside});
}

}  // namespace vesk::server
