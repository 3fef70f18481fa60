#pragma once
// Finds the SSH server processes that serve this process's connection to
// the server, through the socket tables of /proc, so that a test can end
// that one session the hard way without touching other tests' sessions.

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace vesk::test {

namespace detail {

struct TcpEntry {
  std::uint16_t local_port = 0;
  std::uint16_t remote_port = 0;
  std::string inode;
  bool established = false;
};

inline std::vector<TcpEntry> tcp_table() {
  std::vector<TcpEntry> entries;
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);  // heading
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    const auto port_of = [](const std::string& address) {
      return static_cast<std::uint16_t>(std::stoul(address.substr(address.find(':') + 1), nullptr, 16));
    };
    entries.push_back({port_of(local), port_of(remote), inode, state == "01"});
  }
  return entries;
}

inline std::set<std::string> socket_inodes(const std::filesystem::path& fd_folder) {
  std::set<std::string> inodes;
  std::error_code error;
  for (const auto& fd : std::filesystem::directory_iterator(fd_folder, error)) {
    std::error_code link_error;
    const auto target = std::filesystem::read_symlink(fd.path(), link_error).string();
    if (!link_error && target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
  }
  return inodes;
}

}  // namespace detail

// Every process holding the server's end of this process's established
// connections to `server_port`. Every such connection counts, not one picked
// among them: a session of an earlier case of the same test process may
// still be closing, and reaching only that one would leave the session the
// case means untouched.
inline std::vector<pid_t> server_side_of_connection(std::uint16_t server_port) {
  const auto table = detail::tcp_table();
  const auto ours = detail::socket_inodes("/proc/self/fd");
  std::set<std::uint16_t> client_ports;
  for (const auto& entry : table) {
    if (entry.established && entry.remote_port == server_port && ours.count(entry.inode) != 0) {
      client_ports.insert(entry.local_port);
    }
  }
  std::set<std::string> server_inodes;
  for (const auto& entry : table) {
    if (entry.local_port == server_port && client_ports.count(entry.remote_port) != 0) {
      server_inodes.insert(entry.inode);
    }
  }
  std::vector<pid_t> found;
  if (server_inodes.empty()) return found;
  std::error_code error;
  for (const auto& process : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = process.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (pid == ::getpid()) continue;
    const auto held = detail::socket_inodes(process.path() / "fd");
    const bool serves_us = std::ranges::any_of(server_inodes, [&](const std::string& inode) { return held.count(inode) != 0; });
    if (serves_us) found.push_back(pid);
  }
  return found;
}

// Kills (SIGKILL) the processes of `server_side_of_connection`; the number
// of processes killed.
inline int kill_server_side_of_connection(std::uint16_t server_port) {
  int killed = 0;
  for (const pid_t pid : server_side_of_connection(server_port)) {
    if (::kill(pid, SIGKILL) == 0) ++killed;
  }
  return killed;
}

// Stops (SIGSTOP) the processes of `server_side_of_connection` for its
// life, as a server host that froze: the connection stays established and
// nothing answers on it. They go on (SIGCONT) on every way out.
class StoppedServerSide {
 public:
  explicit StoppedServerSide(std::uint16_t server_port) {
    for (const pid_t pid : server_side_of_connection(server_port)) {
      if (::kill(pid, SIGSTOP) == 0) stopped_.push_back(pid);
    }
  }
  ~StoppedServerSide() { resume(); }
  StoppedServerSide(const StoppedServerSide&) = delete;
  StoppedServerSide& operator=(const StoppedServerSide&) = delete;

  std::size_t count() const { return stopped_.size(); }
  void resume() {
    for (const pid_t pid : stopped_) ::kill(pid, SIGCONT);
    stopped_.clear();
  }

 private:
  std::vector<pid_t> stopped_;
};

}  // namespace vesk::test
