// Commands on a data folder whose disk is full or read-only while the app
// is closed (so no process holds SQLite's side files open): a listing still
// reads the saved connections, and a command that must write says what the
// app says of a full disk. The disk is a small tmpfs of the test's own. The
// same disk filled while the app runs: a query still runs, and says its
// history row could not be kept.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json/value.h"
#include "e2e/socket_session.h"
#include "e2e/ui_server_process.h"
#include "support/files.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

using vesk::test::ProcessOptions;
using vesk::test::ProcessResult;

constexpr std::string_view full_disk =
    "VESK could not write to its own database (the disk is full), so nothing was changed. Try again once the disk "
    "has free space.\n";

// A data folder that is the root of a small tmpfs, set up by the app and
// holding one saved connection.
class ClosedAppDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(data());
    if (::mount("tmpfs", data().c_str(), "tmpfs", 0, "size=16m,mode=0700") != 0) {
      GTEST_SKIP() << "this test needs to mount a tmpfs: " << std::strerror(errno);
    }
    mounted_ = true;
    const auto started = vesk::test::run_process(
        {VESK_BINARY, "--token", "closed-disk-token-0123", "--data-dir", data().string(), "--exit-on-stdin-eof"},
        options());
    ASSERT_EQ(started.exit_code, 0) << started.err;
    const auto added = run({"connection", "add", "postgres://app@127.0.0.1:5999/billing", "--name", "Kept", "--env",
                            "dev"});
    ASSERT_EQ(added.exit_code, 0) << added.err;
  }

  void TearDown() override {
    if (mounted_) ::umount2(data().c_str(), MNT_DETACH);
  }

  std::filesystem::path data() const { return home_.path() / "data"; }

  ProcessOptions options() const {
    ProcessOptions options;
    options.env = {{"HOME", home_.path().string()}, {"PATH", "/usr/bin:/bin"}};
    return options;
  }

  ProcessResult run(std::vector<std::string> args) const {
    std::vector<std::string> argv = {VESK_BINARY, args.at(0), "--data-dir", data().string()};
    argv.insert(argv.end(), args.begin() + 1, args.end());
    return vesk::test::run_process(argv, options());
  }

  // Fills the disk to its last byte.
  void fill() {
    const int fd = ::open((data() / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(64 * 1024, 'x');
    std::size_t size = block.size();
    for (;;) {
      const ssize_t written = ::write(fd, block.data(), size);
      if (written > 0) continue;
      if (written < 0 && errno == ENOSPC && size > 1) {
        size /= 2;
        continue;
      }
      break;
    }
    ::close(fd);
  }

  vesk::test::TempDir home_;
  bool mounted_ = false;
};

TEST_F(ClosedAppDisk, AFullDiskStillListsAndEveryWriteSaysTheDiskIsFull) {
  fill();
  const auto listed = run({"connection", "list"});
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_EQ(listed.out, "Kept  postgres://app@127.0.0.1:5999/billing  (dev, editable, ssl prefer)\n");

  const std::vector<std::vector<std::string>> writes = {
      {"connection", "add", "postgres://app@127.0.0.1:6001/billing", "--name", "More", "--env", "dev"},
      {"connection", "remove", "Kept"},
  };
  for (const auto& args : writes) {
    SCOPED_TRACE(args.at(1));
    const auto result = run(args);
    EXPECT_NE(result.exit_code, 0);
    EXPECT_EQ(result.err, full_disk);
  }

  // Nothing was changed, and with space again the same folder works.
  std::filesystem::remove(data() / "filler");
  EXPECT_EQ(run({"connection", "list"}).out, listed.out);
  EXPECT_EQ(run({"connection", "remove", "Kept"}).exit_code, 0);
}

TEST_F(ClosedAppDisk, AReadOnlyDiskIsListedAsItIsAndLeftUntouched) {
  ASSERT_EQ(::mount("tmpfs", data().c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=16m,mode=0700"), 0)
      << std::strerror(errno);
  std::vector<std::string> before;
  for (const auto& entry : std::filesystem::directory_iterator(data())) before.push_back(entry.path().filename());
  std::sort(before.begin(), before.end());

  const auto listed = run({"connection", "list"});
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_EQ(listed.out, "Kept  postgres://app@127.0.0.1:5999/billing  (dev, editable, ssl prefer)\n");
  const auto added = run({"connection", "add", "postgres://app@127.0.0.1:6001/billing", "--name", "More", "--env",
                          "dev"});
  EXPECT_NE(added.exit_code, 0);

  std::vector<std::string> after;
  for (const auto& entry : std::filesystem::directory_iterator(data())) after.push_back(entry.path().filename());
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, before);
  ASSERT_EQ(::mount("tmpfs", data().c_str(), "tmpfs", MS_REMOUNT, "size=16m,mode=0700"), 0) << std::strerror(errno);
  EXPECT_EQ(run({"connection", "list"}).out, listed.out);
}

// The disk fills while the app runs, with a database connected that lives
// on another disk: a query runs to its end, and before its summary comes a
// warning that its history row was not kept, since the owner would
// otherwise look for the run in the history in vain.
TEST_F(ClosedAppDisk, AQueryRunOnAFullDiskWarnsThatItIsNotInTheHistory) {
  using vesk::base::json::Value;
  using vesk::test::json_string;
  using vesk::test::json_text;
  using vesk::test::member;
  const std::filesystem::path shop = home_.path() / "shop.sqlite";
  vesk::test::write_file(shop, "");
  vesk::test::UiServerProcess app(data(), vesk::test::server_command(data()), options());
  ASSERT_NE(app.port(), 0);
  vesk::test::SocketSession socket(app.port());
  const Value saved = socket.ask(
      "saveConnection", R"({"connection":{"name":"Shop","env":"dev","spec":{"engine":"sqlite","host":"","user":"","file":)" +
                            json_string(shop.string()) + R"(,"ssl":"prefer","readOnly":false,"tls":{}}}})");
  ASSERT_EQ(vesk::test::outcome_of(saved), "ok") << json_text(&saved);
  const std::string id = json_text(member(member(member(&saved, "result"), "connection"), "id"));
  const Value connected = socket.ask("connect", R"({"id":)" + id + "}");
  ASSERT_EQ(vesk::test::outcome_of(connected), "ok") << json_text(&connected);
  const std::string conn = json_text(member(member(&connected, "result"), "conn"));

  fill();
  const Value started = socket.ask("runQuery", R"({"conn":)" + conn +
                                                   R"(,"tab":1,"sql":"SELECT 42 AS answer","scope":"current","atomic":false})");
  ASSERT_EQ(vesk::test::outcome_of(started), "ok") << json_text(&started);
  const std::string job = json_text(member(member(&started, "result"), "jobId"));
  const Value* ended = socket.wait_job_push("run.ended", job);
  ASSERT_NE(ended, nullptr);
  EXPECT_EQ(json_text(member(member(member(ended, "data"), "outcome"), "state")), R"("completed")");

  // The warning is among the run's pushes before its end.
  std::vector<std::string> seen;
  for (const Value& push : socket.pushes()) {
    if (json_text(member(member(&push, "data"), "jobId")) != job) continue;
    const std::string event = json_text(member(&push, "event"));
    if (event == R"("run.warning")") {
      seen.push_back(json_text(member(member(&push, "data"), "message")));
    } else if (event == R"("run.ended")") {
      seen.push_back("(ended)");
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{
                      json_string("VESK could not write to its own database (the disk is full), so this run is not in "
                                  "the history. Try again once the disk has free space."),
                      "(ended)"}));
  socket.client().close();
  (void)app.stop();
}

}  // namespace
