#pragma once
// "ssm-sessions.tsv": the SSM sessions that processes of this app started,
// each with the id of the process that started it. AWS lists every session
// of the owner's identity; this file tells which of them are the app's own.
//
// One line per entry: session id, tab, process id, tab, target, "\n". An
// entry counts only while its process lives: every pass over the file first
// drops the entries of processes that are gone. Every pass holds an
// exclusive flock on the file from its read to its rewrite, so processes of
// the app (and threads of one process, each opening the file itself) never
// lose each other's entries. Nothing here reports an error: failures leave
// fewer entries or the file unchanged.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::core {

struct OwnSsmSession {
  std::string session_id;
  std::uint32_t pid = 0;  // the app process that started the session
  std::string target;

  friend bool operator==(const OwnSsmSession&, const OwnSsmSession&) = default;
};

// The well-formed lines of the file's text, in file order; others are left
// out (and so vanish at the next rewrite).
std::vector<OwnSsmSession> parse_own_ssm_sessions(std::string_view text);

// The entries whose process is still alive. Tidies the file on the way.
// Blocking.
std::vector<OwnSsmSession> read_own_ssm_sessions();

// Adds the session with this process's id, replacing an entry with the same
// session id. Blocking.
void record_own_ssm_session(std::string_view session_id, std::string_view target);

// Removes the session's entry. Blocking.
void forget_own_ssm_session(std::string_view session_id);

}  // namespace vesk::core
