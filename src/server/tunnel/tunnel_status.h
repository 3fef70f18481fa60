#pragma once
// What each started tunnel is doing, as the tunnel service reports it: one
// record per tunnel from its start until it is stopped, written by the
// tunnel's task and copied out for every reply.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::server {

struct TunnelStatus {
  std::string id;
  std::string state;  // "connecting", "connected" or "failed"
  std::optional<std::string> error;
  bool needs_sign_in = false;
  std::optional<std::string> note;
  bool can_use_outside = false;

  friend bool operator==(const TunnelStatus&, const TunnelStatus&) = default;
};

inline constexpr std::string_view kTunnelConnecting = "connecting";
inline constexpr std::string_view kTunnelConnected = "connected";
inline constexpr std::string_view kTunnelFailed = "failed";

// Shared by the runtime and every tunnel task. The mutex is held only for
// one replacement, removal or copy, never across a wait.
class TunnelStatusTable {
 public:
  void set(TunnelStatus status);
  void remove(const std::string& id);
  void clear();
  std::vector<TunnelStatus> snapshot() const;
  std::optional<TunnelStatus> find(const std::string& id) const;

  // Blocks a plain thread until `test` holds for the tunnel's record (none
  // when it has no record), or `limit` passed; gives the last record seen.
  // For watchers outside the runtime, such as a test's own thread.
  std::optional<TunnelStatus> wait_for(const std::string& id,
                                       const std::function<bool(const std::optional<TunnelStatus>&)>& test,
                                       std::chrono::steady_clock::duration limit) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<std::string, TunnelStatus> entries_;
};

// Replaces the tunnel's record with one made of these values.
void set_tunnel_status(TunnelStatusTable& statuses, const std::string& id, std::string_view state,
                       std::optional<std::string> error, bool needs_sign_in, std::optional<std::string> note,
                       bool can_use_outside);

}  // namespace vesk::server
