/*
 * Checks the decisions around starting the app: which command opens it, whether the profile in use
 * allows an automatic start, and how a failed command is described. Nothing is launched; the
 * command is compared as data. The profile cases do touch the disk, in a temporary home, because
 * they depend on real folders and a symbolic link.
 */
#include "server/mcp/app_launch.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace vesk::server {
namespace {

TEST(AppLaunch, OnlyAnExecutableInsideANamedBundleIsOpenedByItsPath) {
  struct Case {
    const char* executable;
    std::vector<std::string> args;
  };
  // The bundle path is used when a folder with a name before `.app` holds `Contents/MacOS`. A bare
  // `.app`, the suffix `.apps` and a path outside a bundle fall back to opening by identifier.
  const Case cases[] = {
      {"/Applications/VESK.app/Contents/MacOS/vesk", {"-a", "/Applications/VESK.app"}},
      {"/Users/o/x.app/Contents/MacOS/vesk", {"-a", "/Users/o/x.app"}},
      {"/Applications/.app/Contents/MacOS/vesk", {"-b", "com.vesk.app"}},
      {"/Applications/VESK.apps/Contents/MacOS/vesk", {"-b", "com.vesk.app"}},
      {"/usr/local/bin/vesk", {"-b", "com.vesk.app"}},
      {"/vesk", {"-b", "com.vesk.app"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(launch_command_for(c.executable, "/usr/bin/open"), (LaunchCommand{"/usr/bin/open", c.args}))
        << c.executable;
  }
}

TEST(AppLaunch, TheDefaultProfileIsComparedAsCanonicalFolders) {
  test::TempDir home;
  const auto standard = home.path() / "Library" / "Application Support" / "VESK";
  // The folders must exist, since a path that cannot be resolved is refused: the last row is
  // refused although both sides are the same missing path.
  std::filesystem::create_directories(standard);
  std::filesystem::create_directories(home.path() / "other");
  std::filesystem::create_directory_symlink(standard, home.path() / "link");
  const std::string refusal =
      "automatic launch is only available for the default profile; start VESK with this request's profile manually";
  struct Case {
    std::filesystem::path used;
    std::filesystem::path standard;
    bool refused;
  };
  const Case cases[] = {
      {standard, standard, false},
      {standard / "." / "", standard, false},
      {home.path() / "link", standard, false},
      {home.path() / "other" / ".." / "Library" / "Application Support" / "VESK", standard, false},
      {home.path() / "other", standard, true},
      {standard, home.path() / "missing", true},
      {home.path() / "missing", home.path() / "missing", true},
  };
  for (const Case& c : cases) {
    const auto answer = default_profile_refusal(c.used, c.standard);
    EXPECT_EQ(answer.has_value(), c.refused) << c.used;
    if (answer) { EXPECT_EQ(*answer, refusal); }
  }
}

TEST(AppLaunch, ExitStatusesReadAsTheSystemWritesThem) {
  // The second number is the signal, with 0 for a normal exit.
  EXPECT_EQ(exit_status_text({1, 0}), "exit status: 1");
  EXPECT_EQ(exit_status_text({-1, SIGKILL}), "signal: 9 (SIGKILL)");
}

}  // namespace
}  // namespace vesk::server
