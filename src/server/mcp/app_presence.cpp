/*
 * Decides whether the owner's app is running on a data folder. running_app reads the discovery
 * file for a pid and port, probes that process, then looks in the kernel's socket tables for who
 * listens on the port. A failure at any step gives none, so the caller gets a record only when all
 * of them agree.
 */
#include "server/mcp/app_presence.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "base/fs/read_whole_file.h"

namespace vesk::server {

namespace {

// The words are views into `line`, so the text behind it must outlive them.
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t start = line.find_first_not_of(" \t", at);
    if (start == std::string_view::npos) break;
    std::size_t end = line.find_first_of(" \t", start);
    if (end == std::string_view::npos) end = line.size();
    out.push_back(line.substr(start, end - start));
    at = end;
  }
  return out;
}

template <class T>
std::optional<T> hex_number(std::string_view text) {
  T out{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out, 16);
  // The whole text must be digits that fit T. For a 16-bit T, "1F90" gives 8080, while "1F90x", an
  // empty text and "12345" give none.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return out;
}

// The kernel prints an IPv4 address as one 32-bit word in host order, and
// an IPv6 address as four of them.
bool lands_on_loopback(std::string_view address) {
  if (address.size() == 8) {
    const auto word = hex_number<std::uint32_t>(address);
    return word && (*word == 0 || *word == htonl(INADDR_LOOPBACK));
  }
  if (address.size() == 32) {
    if (address == std::string_view("00000000000000000000000000000000")) return true;
    // ::ffff:127.0.0.1
    const auto third = hex_number<std::uint32_t>(address.substr(16, 8));
    const auto fourth = hex_number<std::uint32_t>(address.substr(24, 8));
    return address.substr(0, 16) == std::string_view("0000000000000000") && third &&
           *third == htonl(0x0000FFFFU) && fourth && *fourth == htonl(INADDR_LOOPBACK);
  }
  return false;
}

}  // namespace

std::optional<Discovery> read_discovery_file(const std::filesystem::path& data_dir) {
  auto bytes = base::read_own_file(data_dir / std::string(discovery_file_name));
  if (!bytes) return std::nullopt;
  auto record = read_discovery(*bytes);
  if (!record) return std::nullopt;
  // The bytes are taken as unsigned, since a signed char of 0x80 or more would be negative and
  // count as a control character.
  for (const unsigned char c : record->token) {
    if (c < 0x20 || c == 0x7F) return std::nullopt;
  }
  return std::move(*record);
}

PidState probe_pid(std::int32_t pid, int (*send)(pid_t, int)) {
  // To kill(2), zero and negative numbers mean process groups, so they must not reach it.
  if (pid < 1) return PidState::Gone;
  if (send == nullptr) send = &::kill;
  if (send(static_cast<pid_t>(pid), 0) == 0) return PidState::Alive;
  return errno == EPERM ? PidState::OtherOwner : PidState::Gone;
}

std::vector<uid_t> loopback_listener_uids(std::string_view table, std::uint16_t port) {
  constexpr std::string_view listening = "0A";
  std::vector<uid_t> uids;
  bool header = true;
  while (!table.empty()) {
    const std::size_t end = table.find('\n');
    // When no newline is left, `end` is npos and substr takes the rest, so a last line without one
    // is still read.
    const std::string_view line = table.substr(0, end);
    table = end == std::string_view::npos ? std::string_view() : table.substr(end + 1);
    // The first line holds the column headings.
    if (std::exchange(header, false)) continue;
    // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
    const auto fields = words(line);
    if (fields.size() < 8 || fields[3] != listening) continue;
    const std::string_view local = fields[1];
    const std::size_t colon = local.find(':');
    if (colon == std::string_view::npos) continue;
    // In "0100007F:1F90" the port is a plain hex number, 8080; unlike the address it needs no
    // change of byte order.
    const auto local_port = hex_number<std::uint16_t>(local.substr(colon + 1));
    if (!local_port || *local_port != port || !lands_on_loopback(local.substr(0, colon))) continue;
    std::uint32_t uid = 0;
    // The uid is printed in decimal, unlike the address and port.
    const auto [uid_end, error] = std::from_chars(fields[7].data(), fields[7].data() + fields[7].size(), uid);
    if (error != std::errc() || uid_end != fields[7].data() + fields[7].size()) continue;
    uids.push_back(static_cast<uid_t>(uid));
  }
  return uids;
}

bool listener_belongs_to(std::uint16_t port, uid_t uid) {
  std::vector<uid_t> uids;
  // Both tables are needed, because a listener on an IPv6 socket that also takes IPv4 connections
  // is listed only in tcp6.
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    auto text = base::read_whole_file(table);
    if (!text) continue;
    const auto found = loopback_listener_uids(*text, port);
    uids.insert(uids.end(), found.begin(), found.end());
  }
  // Without this test the loop below would pass for a port nobody listens on.
  if (uids.empty()) return false;
  for (const uid_t owner : uids) {
    // One listener of another user is enough to refuse, since nothing here tells which socket
    // would get the connection.
    if (owner != uid) return false;
  }
  return true;
}

std::optional<Discovery> running_app(const std::filesystem::path& data_dir) {
  auto record = read_discovery_file(data_dir);
  // The upper bound keeps the cast to a signed pid below from turning negative.
  if (!record || record->pid < 1 || record->pid > static_cast<std::uint32_t>(INT_MAX)) return std::nullopt;
  // A process of another user is not the owner's app, and only a listener
  // of the owner may be handed the agent token.
  if (probe_pid(static_cast<std::int32_t>(record->pid)) != PidState::Alive) return std::nullopt;
  if (!listener_belongs_to(record->port, ::getuid())) return std::nullopt;
  return record;
}

}  // namespace vesk::server
