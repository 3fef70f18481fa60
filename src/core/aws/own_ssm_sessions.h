#pragma once
// "ssm-sessions.tsv": the SSM sessions that processes of this app started,
// each with the id of the process that started it. AWS lists every session
// of the owner's identity; this file tells which of them are the app's own.
//
// One line per entry: session id, tab, process id, tab, target, "\n". An
// entry counts only while its process lives: every pass over the file first
// drops the entries of processes that are gone (a forward's entry only once
// what it names is ended, see below). Every pass holds an
// exclusive flock on the file from its read to its rewrite, so processes of
// the app (and threads of one process, each opening the file itself) never
// lose each other's entries. Nothing here reports an error: failures leave
// fewer entries or the file unchanged.

//
// A forward's entry also names the `aws` run that holds it (fields 4 to 9:
// its pid, start time and executable, the tool's path, the profile and the
// region), so that when the process that started it dies, the next pass of
// any process of the app ends that run's whole tree, once it has checked
// that the pid still names that run, and ends the session at AWS before the
// entry goes. Lines with three fields (older files) are read as before.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/process/process_tree.h"

namespace vesk::core {

// The `aws` run of a forward, as recorded with its session.
struct SsmForwardRun {
  std::uint32_t pid = 0;
  base::ProcessIdentity identity;
  std::string aws_path;  // the tool that ends the session
  std::string profile;   // empty: none was given
  std::string region;    // empty: none was given

  friend bool operator==(const SsmForwardRun&, const SsmForwardRun&) = default;
};

struct OwnSsmSession {
  std::string session_id;
  std::uint32_t pid = 0;  // the app process that started the session
  std::string target;
  std::optional<SsmForwardRun> run = std::nullopt;  // none in older lines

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
void record_own_ssm_session(std::string_view session_id, std::string_view target,
                            std::optional<SsmForwardRun> run = std::nullopt);

// A pass with no change of its own, for the start of each role: what a
// process of the app that died left running is ended (as every pass does).
// Blocking.
void end_ssm_forwards_of_gone_processes();

// Removes the session's entry. Blocking.
void forget_own_ssm_session(std::string_view session_id);

}  // namespace vesk::core
