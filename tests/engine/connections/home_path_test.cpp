/*
 * Checks expand_home_path, which rewrites its argument in place, with HOME set for each test so
 * that the real home folder plays no part.
 */
#include "engine/connections/home_path.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/scoped_env.h"

namespace vesk::engine {
namespace {

std::string expanded(std::string path) {
  expand_home_path(path);
  return path;
}

TEST(HomePath, LeadingTildeBecomesTheHomeFolder) {
  const test::ScopedEnv home("HOME", "/Users/me");
  // Trimming comes only with expansion: " ~/ca.pem " loses its spaces, " /abs " keeps them.
  const std::pair<const char*, const char*> cases[] = {
      {"~", "/Users/me"},     {" ~/ca.pem ", "/Users/me/ca.pem"},
      {"~/", "/Users/me/"},   {"~//etc/x", "/etc/x"},  // an absolute rest replaces the home folder
      {"~user/x", "~user/x"}, {"./x", "./x"},
      {" /abs ", " /abs "},  // not expanded: not even trimmed
      {"a/~/b", "a/~/b"},
  };
  for (const auto& [path, result] : cases) EXPECT_EQ(expanded(path), result) << path;
}

TEST(HomePath, NoHomeFolderLeavesTheText) {
  // An unset HOME and an empty one count alike: with no folder to put in, the tilde stays.
  for (const std::optional<std::string>& value : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    const test::ScopedEnv home("HOME", value);
    EXPECT_EQ(expanded("~/x"), "~/x");
    EXPECT_EQ(expanded("~"), "~");
  }
}

TEST(HomePath, RelativeHomeIsTakenFromTheCurrentFolder) {
  const test::ScopedEnv home("HOME", "rel/home");
  const std::string current = std::filesystem::current_path().string();
  // The result is absolute even when HOME is not.
  EXPECT_EQ(expanded("~/x"), current + "/rel/home/x");
}

}  // namespace
}  // namespace vesk::engine
