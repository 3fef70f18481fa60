/*
 * Checks how profile names are collected from the AWS configuration and credentials files. Both
 * are parsed into INI sections; configuration sections give a name, a region and an SSO flag, and
 * credentials sections add names not yet seen. Two variables locate the files, with the home
 * folder as the fallback. Anything that cannot be read as a modest regular file counts as empty
 * and raises no error.
 */
#include "core/aws/aws_profiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/files.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vesk::core {
namespace {

namespace stdfs = std::filesystem;

// Members are initialised in the order they are declared, and the paths and variables are built
// from dir, so dir has to stay first. Neither file exists until a case writes it.
class ListAwsProfiles : public ::testing::Test {
 protected:
  ListAwsProfiles() { stdfs::create_directories(home / ".aws"); }

  test::TempDir dir;
  stdfs::path home = dir.path() / "home";
  stdfs::path config = dir.path() / "config";
  stdfs::path credentials = dir.path() / "credentials";
  test::ScopedEnv home_env{"HOME", home.string()};
  test::ScopedEnv config_env{"AWS_CONFIG_FILE", config.string()};
  test::ScopedEnv credentials_env{"AWS_SHARED_CREDENTIALS_FILE", credentials.string()};
};

TEST_F(ListAwsProfiles, ReadsConfigProfilesThenCredentialsSections) {
  // The first region entry of a section wins even when it is empty, so zeta ends up without one.
  // For SSO the key alone counts: the empty "sso_session=" still marks dev, while the commented
  // line does not.
  test::write_file(config, "# comment\r\n"
                           "region = ignored-before-any-section\n"
                           "[profile zeta]\n"
                           "region=\n"
                           "region = us-east-1\n"
                           "[default]\r\n"
                           "  region = eu-west-1  \r\n"
                           "[sso-session corp]\n"
                           "sso_start_url = https://corp\n"
                           "[profile dev]\n"
                           "; sso_session = commented\n"
                           "sso_session=\n"
                           "[profile ]\n"
                           "[profile  Ops ]\n"
                           "sso_start_url = x\n"
                           "region = ap-south-1\n"
                           "not an entry\n");
  // dev and default are already known from the configuration, ci is listed once although it
  // appears twice, and the empty heading is dropped.
  test::write_file(credentials, "[dev]\naws_access_key_id = A\n[ci]\n[ci]\n[]\n[default]\n");
  // default is moved to the front. The rest follow in byte order, which puts the capital in "Ops"
  // before "ci".
  const std::vector<AwsProfile> expected = {
      {"default", "eu-west-1", false},
      {"Ops", "ap-south-1", true},
      {"ci", std::nullopt, false},
      {"dev", std::nullopt, true},
      {"zeta", std::nullopt, false},
  };
  EXPECT_EQ(list_aws_profiles(), expected);
}

TEST_F(ListAwsProfiles, ARepeatedConfigNameIsListedTwice) {
  // Both headings mean the same name. They are not merged, so each keeps its own region, in file
  // order.
  test::write_file(config, "[profile default]\nregion = a\n[default]\nregion = b\n");
  const std::vector<AwsProfile> expected = {{"default", "a", false}, {"default", "b", false}};
  EXPECT_EQ(list_aws_profiles(), expected);
}

TEST_F(ListAwsProfiles, FindsTheFilesByTheirVariablesOrTheHomeFolder) {
  test::write_file(credentials, "[only-credentials]\n");
  // These home files are already present for the first check, which shows that a variable that is
  // set takes precedence over them.
  test::write_file(home / ".aws" / "config", "[profile from-home]\n");
  test::write_file(home / ".aws" / "credentials", "[home-credentials]\n");
  // A configuration file that is missing reads as empty.
  EXPECT_EQ(list_aws_profiles(), (std::vector<AwsProfile>{{"only-credentials", std::nullopt, false}}));

  // An empty variable is treated like an unset one, so both files now come from the home folder.
  test::ScopedEnv empty_config("AWS_CONFIG_FILE", "");
  test::ScopedEnv unset_credentials("AWS_SHARED_CREDENTIALS_FILE", std::nullopt);
  EXPECT_EQ(list_aws_profiles(), (std::vector<AwsProfile>{{"from-home", std::nullopt, false},
                                                          {"home-credentials", std::nullopt, false}}));

  // Without a home folder the credentials file has no place: nothing at all,
  // even though the configuration file is named and readable.
  test::write_file(config, "[profile named]\n");
  test::ScopedEnv named_config("AWS_CONFIG_FILE", config.string());
  for (const std::optional<std::string>& home_value : {std::optional<std::string>(), std::optional<std::string>("")}) {
    test::ScopedEnv no_home("HOME", home_value);
    EXPECT_TRUE(list_aws_profiles().empty());
  }
}

TEST_F(ListAwsProfiles, FilesThatAreNoFilesReadAsEmpty) {
  test::write_file(dir.path() / "dotfile", "[profile linked]\n");
  stdfs::create_symlink(dir.path() / "dotfile", config);
  const auto fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The heading comes first, so a reader that stopped at a limit and parsed what it had would list
  // "too-large". The whole file must be refused.
  const std::string large = "[too-large]\n" + std::string(4 * 1024 * 1024, '#');
  test::write_file(dir.path() / "large", large);
  // Reading the device would never end, and opening the pipe would wait for a writer, so a
  // careless reader would hang here.
  for (const std::string& credentials_file : {std::string("/dev/zero"), fifo.string(), (dir.path() / "large").string()}) {
    SCOPED_TRACE(credentials_file);
    test::ScopedEnv other("AWS_SHARED_CREDENTIALS_FILE", credentials_file);
    EXPECT_EQ(list_aws_profiles(), (std::vector<AwsProfile>{{"linked", std::nullopt, false}}));
  }
}

TEST(ParseIniSections, KeepsSectionsAndEntriesInOrder) {
  // A value may contain "=", as only the first one splits. "[b" has no closing bracket and starts
  // no section, so k2 lands in the section with the empty name, which the parser keeps.
  const auto sections = parse_ini_sections("x = before\n[ a ]\nk = v = w\n;c\n#d\n[]\n[b\nk2=\n");
  const std::vector<IniSection> expected = {{"a", {{"k", "v = w"}}}, {"", {{"k2", ""}}}};
  EXPECT_EQ(sections, expected);
}

}  // namespace
}  // namespace vesk::core
