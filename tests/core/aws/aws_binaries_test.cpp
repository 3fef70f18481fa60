/*
 * Checks how the AWS command line tool and its session plugin are located through environment
 * variables. Each case lays out small folders in a temporary directory, points PATH or
 * VESK_AWS_BIN_DIR at them, and compares the paths that come back. The environment and the working
 * folder belong to the whole process, so each change to them has to be undone before another case
 * runs.
 */
#include "core/aws/aws_binaries.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "support/files.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vesk::core {
namespace {

namespace stdfs = std::filesystem;

// Starts each case with the three variables the lookup depends on unset, so nothing from the
// developer's shell leaks in. Scoped variables declared inside a case are destroyed before these
// members.
class FindAwsBinaries : public ::testing::Test {
 protected:
  FindAwsBinaries() {
    for (const char* name : {"first", "second", "bin-dir", "cwd"}) stdfs::create_directory(dir.path() / name);
  }

  stdfs::path folder(const char* name) const { return dir.path() / name; }
  // The file holds just a shebang line: the lookup has to find it by its name and execute bits,
  // not by any output.
  void tool(const char* folder_name, const char* name) const {
    test::write_executable(folder(folder_name) / name, "#!/bin/sh\n");
  }

  test::TempDir dir;
  // The fixed folders come after PATH; on a machine that has the tools
  // there, only the PATH and VESK_AWS_BIN_DIR results are compared.
  test::ScopedEnv e2e{"VESK_E2E", std::nullopt};
  test::ScopedEnv bin_dir{"VESK_AWS_BIN_DIR", std::nullopt};
  test::ScopedEnv path{"PATH", std::nullopt};
};

TEST_F(FindAwsBinaries, TakesTheFirstExecutableFileAlongPath) {
  // A folder named "aws" and a file without execute bits are passed over.
  stdfs::create_directory(folder("first") / "aws");
  test::write_file(folder("first") / "session-manager-plugin", "#!/bin/sh\n");
  tool("second", "aws");
  tool("second", "session-manager-plugin");
  test::ScopedEnv path_value("PATH", folder("first").string() + ":" + folder("second").string());
  const auto tools = find_aws_binaries();
  ASSERT_TRUE(tools.aws && tools.plugin);
  EXPECT_EQ(tools.aws->path, folder("second") / "aws");
  EXPECT_EQ(tools.plugin->path, folder("second") / "session-manager-plugin");
  // The lookup reports where a tool is and leaves its version absent.
  EXPECT_EQ(tools.aws->version, std::nullopt);
}

TEST_F(FindAwsBinaries, AnEmptyPathEntryIsTheWorkingFolder) {
  tool("cwd", "aws");
  tool("second", "aws");
  const auto old_cwd = stdfs::current_path();
  stdfs::current_path(folder("cwd"));
  // The double colon makes three entries: first, an empty one, and second. The empty one must win
  // over second, which also holds the tool.
  test::ScopedEnv path_value("PATH", folder("first").string() + "::" + folder("second").string());
  const auto tools = find_aws_binaries();
  // Restored before the assertion, because ASSERT_TRUE returns at once on failure and would leave
  // later cases in this folder.
  stdfs::current_path(old_cwd);
  ASSERT_TRUE(tools.aws);
  // The path stays relative, so it is only good while the working folder is unchanged.
  EXPECT_EQ(tools.aws->path, stdfs::path("aws"));
}

TEST_F(FindAwsBinaries, TheTestFolderCountsOnlyInEndToEndRuns) {
  tool("bin-dir", "aws");
  tool("second", "aws");
  test::ScopedEnv path_value("PATH", folder("second").string());
  test::ScopedEnv bin_dir_value("VESK_AWS_BIN_DIR", folder("bin-dir").string());
  // Only the exact value "1" switches the extra folder on; "true" does not.
  for (const std::optional<std::string>& e2e_value : {std::optional<std::string>(), std::optional<std::string>("0"),
                                                      std::optional<std::string>("true")}) {
    test::ScopedEnv e2e_setting("VESK_E2E", e2e_value);
    EXPECT_EQ(find_aws_binaries().aws->path, folder("second") / "aws") << e2e_value.value_or("unset");
  }
  test::ScopedEnv e2e_on("VESK_E2E", "1");
  EXPECT_EQ(find_aws_binaries().aws->path, folder("bin-dir") / "aws");
  // With the switch still on, an empty folder setting counts as unset and PATH decides again.
  test::ScopedEnv empty_dir("VESK_AWS_BIN_DIR", "");
  EXPECT_EQ(find_aws_binaries().aws->path, folder("second") / "aws");
}

}  // namespace
}  // namespace vesk::core
