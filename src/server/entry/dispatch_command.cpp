/*
 * Turns the argument list into one running role and an exit code. dispatch_command settles help,
 * encoding and argument refusals before it stores the arguments and starts the runtime, so a
 * refused call has nothing to undo. Command roles are handed their words and end in _Exit here,
 * while the MCP and UI server roles find theirs through process_arguments and come back with a
 * result to return. Both paths wait for the AWS cleanup threads before the runtime is shut down
 * and destroyed.
 */
#include "server/entry/dispatch_command.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <expected>
#include <optional>

#include "base/fs/write_all.h"
#include "base/memory/allocator_tuning.h"
#include "base/runtime/runtime.h"
#include "base/text/utf8.h"
#include "base/text/visible_controls.h"
#include "core/aws/cleanup_threads.h"
#include "server/entry/roles.h"
#include "server/entry/usage.h"
#include "server/startup/command_options.h"
#include "server/startup/server_options.h"

namespace vesk::server {

namespace {

constexpr std::chrono::seconds command_cleanup_wait{10};
constexpr std::chrono::seconds server_cleanup_wait{5};

// Built on first use and empty until dispatch_command fills it. Callers of process_arguments hold
// a reference to this same vector, so it must not be changed once a role runs.
std::vector<std::string>& arguments_slot() {
  static std::vector<std::string> args;
  return args;
}

int exit_with_error(const TopLevelError& error) {
  if (!error.reported) base::write_all(STDERR_FILENO, base::visible_controls(format_top_level_error(error), true));
  return 1;
}

bool is_usage_word(const std::string& word) { return word == "-h" || word == "help" || word == "--help"; }

// An unknown command or option ends the program before anything starts: no
// data folder, no server.
int usage_error(std::string_view message, std::string_view usage) {
  // The message can quote an argument as typed, so it passes through visible_controls; the usage
  // text is the program's own constant. Code 2 tells a refused command line from a role that
  // failed with 1.
  base::write_all(STDERR_FILENO, base::visible_controls(message) + "\n\n" + std::string(usage));
  return 2;
}

// Why "mcp" cannot start on its arguments, which may be "--data-dir" with
// its value and the help words (`help` is set for one of those).
std::optional<std::string> mcp_arguments_refusal(const std::vector<std::string>& args, bool& help) {
  bool options_ended = false;
  for (std::size_t i = 2; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const OptionWord word = option_word(arg);
    // Nothing may follow "--": "mcp --" passes, but "mcp -- --help" is refused at "--help" instead
    // of showing help.
    if (options_ended) return "Unexpected argument " + arg;
    if (arg == "--") {
      options_ended = true;
    } else if (is_usage_word(arg)) {
      help = true;
    } else if (word.name == "--data-dir") {
      if (!option_value(args, i, word)) return std::string("--data-dir needs a value");
    } else {
      return (arg.starts_with("-") ? "Unknown option " : "Unexpected argument ") + arg;
    }
  }
  return std::nullopt;
}

}  // namespace

const std::vector<std::string>& process_arguments() { return arguments_slot(); }

void prepare_process() {
  // Going upward keeps the lowest-free rule true: with 0 and 2 closed, 0 is filled first, then 2.
  // A number left closed would go to the next file or socket opened, and text meant for standard
  // error would end up in it.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      // open() takes the lowest free descriptor, which is this one.
      const int opened = ::open("/dev/null", O_RDWR);
      if (opened != fd && opened >= 0) ::close(opened);
    }
  }
  ::signal(SIGPIPE, SIG_IGN);
  base::tune_allocator();
}

int dispatch_command(std::vector<std::string> args) {
  if (args.size() < 2 || is_usage_word(args[1])) {
    base::write_all(STDOUT_FILENO, usage_text);
    return 0;
  }
  // A role must not run on an argument that lost bytes in decoding.
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (!base::is_valid_utf8(args[i])) {
      return exit_with_error({"argument " + std::to_string(i) + " is not valid UTF-8", {}});
    }
  }
  const std::string& word = args[1];
  const bool command = word == "connection" || word == "tunnel" || word == "ssm";
  if (word == "mcp") {
    bool help = false;
    // A refusal wins over help: "mcp --help --bad" sets help, then returns "Unknown option --bad"
    // and exits with 2.
    if (auto refusal = mcp_arguments_refusal(args, help)) return usage_error(*refusal, mcp_usage_text);
    if (help) {
      base::write_all(STDOUT_FILENO, mcp_usage_text);
      return 0;
    }
  } else if (!command) {
    if (auto refusal = server_arguments_refusal(args)) return usage_error(*refusal, usage_text);
  }
  // Copied, not moved: word still refers into args and is compared again below, and command roles
  // take their words from args. It has to happen before a server role runs, since that role reads
  // the stored copy.
  arguments_slot() = args;

  // Optional so that a failed start is caught on its own, and so that reset() can destroy the
  // runtime at a chosen point before the exit.
  std::optional<base::Runtime> runtime;
  try {
    runtime.emplace();
  } catch (const std::exception& e) {
    return exit_with_error({std::string("could not start the async runtime: ") + e.what(), {}});
  }

  if (command) {
    // Drops the program name and the role word: "vesk tunnel daemon" passes on just "daemon". The
    // size check at the top keeps begin() + 2 within range.
    CommandArgs command_args(args.begin() + 2, args.end());
    int code = 1;
    try {
      if (word == "connection") {
        code = runtime->block_on(run_connection_cli(std::move(command_args)));
      } else if (word == "tunnel") {
        code = runtime->block_on(tunnel_cli_main(std::move(command_args)));
      } else {
        code = runtime->block_on(run_ssm_cli(std::move(command_args)));
      }
    } catch (const std::exception& e) {
      base::write_all(STDERR_FILENO, std::string("vesk: ") + e.what() + "\n");
      code = 1;
    }
    core::await_aws_cleanup_threads(command_cleanup_wait);
    runtime->shutdown();
    runtime.reset();
    // _Exit runs no exit handlers or static destructors and need not flush stdio, so buffered
    // output is written out first.
    std::fflush(nullptr);
    std::_Exit(code);
  }

  // Starts out as success, so the MCP branch, which leaves it alone, falls through to mcp_code.
  std::expected<void, TopLevelError> outcome;
  int mcp_code = 0;
  if (word == "mcp") {
    try {
      mcp_code = runtime->block_on(run_mcp_stdio());
    } catch (const std::exception&) {
      // An MCP role that ends in an exception has reported for itself.
    }
  } else {
    try {
      outcome = runtime->block_on(run_server());
    } catch (const std::exception& e) {
      outcome = std::unexpected(TopLevelError{e.what(), {}});
    }
  }
  core::await_aws_cleanup_threads(server_cleanup_wait);
  runtime->shutdown();
  runtime.reset();
  if (!outcome) return exit_with_error(outcome.error());
  return mcp_code;
}

}  // namespace vesk::server
