#pragma once
// Whether the owner's app is running on a data folder: its "mcp.json", its
// process, and the listener behind the recorded port. The agent token goes
// only to a listener of the owner's own user.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "server/startup/discovery.h"

namespace vesk::server {

// The record when the app counts as running, else none.
std::optional<Discovery> running_app(const std::filesystem::path& data_dir);

// The record when the file reads and its token has no control characters.
std::optional<Discovery> read_discovery_file(const std::filesystem::path& data_dir);

enum class PidState : std::uint8_t { Alive, OtherOwner, Gone };

// A null signal to `pid`: answered, refused for lack of permission (a
// process of another user), or no such process. `send` is kill(2) unless a
// test stubs it.
PidState probe_pid(std::int32_t pid, int (*send)(pid_t, int) = nullptr);

// The uids of the sockets in `table` (the text of /proc/net/tcp or
// /proc/net/tcp6) that listen on `port` where a connection to 127.0.0.1
// lands: the loopback address itself or the wildcard.
std::vector<uid_t> loopback_listener_uids(std::string_view table, std::uint16_t port);

// Something listens there, and all of it belongs to `uid`.
bool listener_belongs_to(std::uint16_t port, uid_t uid);

}  // namespace vesk::server
