#pragma once
// A running UI server for black-box tests: the real binary on a temporary
// home and data folder, its ready port, its discovery record and its stop.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/files.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace vesk::test {

// Contains a plus sign, which a query must send percent-encoded.
inline const std::string web_token = "0123456789+abcdefXYZ";

inline ProcessOptions server_environment(const std::filesystem::path& home) {
  ProcessOptions options;
  options.env = {{"HOME", home.string()}, {"PATH", "/usr/bin:/bin"}};
  return options;
}

inline std::vector<std::string> server_command(const std::filesystem::path& data, std::vector<std::string> extra = {}) {
  std::vector<std::string> argv = {VESK_BINARY, "--token", web_token, "--data-dir", data.string()};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return argv;
}

inline std::string encoded(std::string_view token) {
  std::string out;
  for (const char c : token) out += c == '+' ? std::string("%2B") : std::string(1, c);
  return out;
}

// One running server on a temporary home and data folder.
class UiServerProcess {
 public:
  // `umask` is the server's file-creation mask from its start.
  explicit UiServerProcess(std::vector<std::string> extra = {}, std::optional<ProcessOptions> options = std::nullopt,
                           std::optional<mode_t> umask = std::nullopt)
      : data_(home_.path() / "data") {
    ProcessOptions chosen = options.value_or(server_environment(home_.path()));
    if (umask) chosen.umask = umask;
    start(server_command(data_, std::move(extra)), std::move(chosen));
  }

  // For a server whose folders the test prepares itself.
  UiServerProcess(const std::filesystem::path& home, std::vector<std::string> argv, ProcessOptions options)
      : data_(home) {
    start(std::move(argv), std::move(options));
  }

  std::uint16_t port() const { return port_; }
  const std::filesystem::path& data() const { return data_; }
  const std::filesystem::path& home() const { return home_.path(); }
  ChildProcess& process() { return *child_; }

  // "mcp.json" read as its four lines.
  std::string discovery_token() const {
    const std::string text = read_file(data_ / "mcp.json");
    const auto key = text.find("\"token\": \"");
    return key == std::string::npos ? std::string() : text.substr(key + 10, 48);
  }

  ProcessResult stop(int signal_number = SIGTERM) {
    child_->signal(signal_number);
    return child_->wait();
  }

 private:
  void start(std::vector<std::string> argv, ProcessOptions options) {
    child_ = std::make_unique<ChildProcess>(argv, options);
    // A sanitizer build of the binary is close to a gigabyte and takes
    // seconds to load before it does anything, many more on a loaded
    // machine; the limit only turns a server that never gets ready into a
    // failure.
    const auto line = child_->read_line(std::chrono::minutes(2));
    if (!line || !line->starts_with("READY ")) {
      const auto rest = child_->wait(std::chrono::seconds(5));
      ADD_FAILURE() << "no READY line; stderr: " << rest.err;
      return;
    }
    port_ = static_cast<std::uint16_t>(std::stoi(line->substr(6)));
  }

  TempDir home_;
  std::filesystem::path data_;
  std::unique_ptr<ChildProcess> child_;
  std::uint16_t port_ = 0;
};

}  // namespace vesk::test
