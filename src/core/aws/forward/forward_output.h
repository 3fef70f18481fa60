#pragma once
// What a forward's `aws` child tells on its two output streams: the session
// id on standard output, and error text on standard error that explains an
// early end. Two reader tasks collect both into one shared record.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/async/async.h"
#include "base/fs/unique_fd.h"

namespace vesk::core {

// Shared by the handle and its two readers; `mutex` is held only to append,
// to set or clear the id, or to copy a field.
struct ForwardOutput {
  std::mutex mutex;
  std::string output;                     // the last 4,096 bytes at most of standard error
  std::optional<std::string> session_id;  // read from standard output
};

// Copies of the record's fields, each taken under its mutex; empty for no
// record.
std::string copy_error_output(const std::shared_ptr<ForwardOutput>& output);
std::optional<std::string> copy_session_id(const std::shared_ptr<ForwardOutput>& output);

// How much of the child's standard error is kept, in bytes.
inline constexpr std::size_t kForwardErrorTailBytes = 4096;

// Appends a chunk of standard error (invalid UTF-8 replaced) and cuts the
// front so that at most the last 4,096 bytes stay, starting at a character.
void append_forward_error_output(std::string& output, std::string_view chunk);

// For a standard-output line that announces the session: the id it names,
// or none when it names none (an empty id clears an earlier one). Nothing
// for every other line.
std::optional<std::optional<std::string>> session_id_of_line(std::string_view line);

// The reader tasks; each ends at the end of its stream or a read error.
base::Async<void> read_forward_stdout(base::UniqueFd stream, std::shared_ptr<ForwardOutput> output);
base::Async<void> read_forward_stderr(base::UniqueFd stream, std::shared_ptr<ForwardOutput> output);

}  // namespace vesk::core
