/*
 * Checks that $PROJECT_DIR$ and $USER_HOME$ in a path are replaced or the whole path is given up,
 * and that a project folder is found only for a file lying directly in an ".idea" folder.
 */
#include "engine/connection_import/jetbrains/jetbrains_paths.h"

#include <gtest/gtest.h>

namespace vesk::engine::connection_import {
namespace {

TEST(JetBrainsPaths, ResolvesVariables) {
  const std::optional<std::string> project = "/w/shop";
  const std::optional<std::string> home = "/Users/a";
  const std::optional<std::string> none;
  struct Case {
    std::string_view path;
    bool with_project;
    bool with_home;
    std::optional<std::string> resolved;
  };
  // Text counts as a variable when its name is in capitals, so $lower$, $$ and $1$ stay as they
  // are. A variable without a value, be it unknown or one whose folder was not passed, gives no
  // path at all instead of a path with the variable left in.
  const Case cases[] = {
      {"$PROJECT_DIR$/db/app.sqlite", true, false, "/w/shop/db/app.sqlite"},
      {"$PROJECT_DIR$/db/app.sqlite", false, true, std::nullopt},
      {"$USER_HOME$/.ssh/id", false, true, "/Users/a/.ssh/id"},
      {"$USER_HOME$/.ssh/id", true, false, std::nullopt},
      {"$PROJECT_DIR$/$USER_HOME$/$PROJECT_DIR$", true, true, "/w/shop//Users/a//w/shop"},
      {"$MODULE_DIR$/a.db", true, true, std::nullopt},
      {"/a/$lower$/b", true, true, "/a/$lower$/b"},
      {"/a/$$/b$", true, true, "/a/$$/b$"},
      {"/a/$x$A_B$/c", true, true, std::nullopt},  // the scan goes on from the second "$"
      {"/a/$1$/b", false, false, "/a/$1$/b"},
      {"/plain/path", false, false, "/plain/path"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(resolve_jetbrains_path(c.path, c.with_project ? project : none, c.with_home ? home : none), c.resolved)
        << c.path;
}

TEST(JetBrainsPaths, ProjectFolder) {
  EXPECT_EQ(jetbrains_project_folder("/w/shop/.idea/dataSources.xml"), "/w/shop");
  // Cutting "/.idea" off here would leave an empty string, so the root has to come back as "/".
  EXPECT_EQ(jetbrains_project_folder("/.idea/dataSources.xml"), "/");
  EXPECT_EQ(jetbrains_project_folder("/Users/a/Library/Application Support/JetBrains/DataGrip2024.1/options/"
                                     "dataSources.xml"),
            std::nullopt);
  EXPECT_EQ(jetbrains_project_folder("/w/shop/.idea/sub/dataSources.xml"), std::nullopt);
  EXPECT_EQ(jetbrains_project_folder("dataSources.xml"), std::nullopt);
}

}  // namespace
}  // namespace vesk::engine::connection_import
