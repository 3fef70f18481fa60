// The README's way to start the app, run as the README writes it: a
// newcomer who copies it gets a UI server in the data folder the README
// names, whose socket takes the token the line made.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/ws_client.h"

namespace {

namespace fs = std::filesystem;

// The lines of the first indented block after the heading `heading`.
std::string block_after(const std::string& text, const std::string& heading) {
  const auto at = text.find("\n" + heading + "\n");
  if (at == std::string::npos) return {};
  std::string block;
  std::size_t line_start = at + heading.size() + 2;
  while (line_start < text.size()) {
    std::size_t line_end = text.find('\n', line_start);
    if (line_end == std::string::npos) line_end = text.size();
    const std::string line = text.substr(line_start, line_end - line_start);
    if (line.starts_with("## ")) break;
    if (line.starts_with("    ")) {
      block += line.substr(4) + "\n";
    } else if (!block.empty()) {
      break;
    }
    line_start = line_end + 1;
  }
  return block;
}

// One variable of a running process's environment.
std::string environment_of(pid_t pid, const std::string& name) {
  const std::string all = vesk::test::read_file("/proc/" + std::to_string(pid) + "/environ");
  std::size_t start = 0;
  while (start < all.size()) {
    const std::size_t end = std::min(all.find('\0', start), all.size());
    const std::string entry = all.substr(start, end - start);
    if (entry.starts_with(name + "=")) return entry.substr(name.size() + 1);
    start = end + 1;
  }
  return {};
}

TEST(Readme, TheStartLineStartsTheAppAsWritten) {
  const std::string readme = vesk::test::read_file(std::string(VESK_SOURCE_DIR) + "/README.md");
  const std::string start = block_after(readme, "## Starting the app");
  ASSERT_NE(start.find("vesk --port 0"), std::string::npos) << start;

  vesk::test::TempDir home;
  vesk::test::ProcessOptions options;
  options.env = {{"HOME", home.path().string()},
                 {"PATH", fs::path(VESK_BINARY).parent_path().string() + ":/usr/bin:/bin"}};
  vesk::test::ChildProcess shell({"/bin/sh", "-c", start}, options);
  // A sanitizer build loads slowly on a loaded machine; the limit only turns
  // a server that never gets ready into a failure.
  const auto ready = shell.read_line(std::chrono::minutes(2));
  ASSERT_TRUE(ready && ready->starts_with("READY ")) << shell.wait(std::chrono::seconds(5)).err;
  const int port = std::stoi(ready->substr(6));

  // Where the README says the data folder is; the record there names the
  // server, whichever process the shell made of the line.
  const fs::path data = home.path() / "Library" / "Application Support" / "VESK";
  EXPECT_TRUE(fs::exists(data / "vesk.db"));
  const std::string record = vesk::test::read_file(data / "mcp.json");
  const auto pid_at = record.find("\"pid\": ");
  ASSERT_NE(pid_at, std::string::npos) << record;
  const pid_t server = static_cast<pid_t>(std::stol(record.substr(pid_at + 7)));
  // The shell may have forked the server rather than become it: a failure
  // below must not leave it running.
  struct Stop {
    pid_t pid;
    bool done = false;
    ~Stop() {
      if (!done) ::kill(pid, SIGKILL);
    }
  } stop{server};

  const std::string token = environment_of(server, "VESK_TOKEN");
  EXPECT_GE(token.size(), 16u);
  {
    vesk::test::WsClient client(static_cast<std::uint16_t>(port), "/ws?token=" + token);
    client.send_text(R"({"id":1,"method":"listTabs"})");
    const auto reply = client.read_text();
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->starts_with(R"({"id":1,)")) << *reply;
  }
  ASSERT_EQ(::kill(server, SIGTERM), 0) << errno;
  stop.done = true;
  const auto ended = shell.wait(std::chrono::minutes(1));
  EXPECT_EQ(ended.exit_code, 0) << ended.err;
}

}  // namespace
