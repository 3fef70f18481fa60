/*
 * Checks the text a user is given for importing tunnels, and the snapshot that joins saved tunnels
 * with their running status. The command line is built from a quoted program path or the short
 * tool name, plus a data folder when it is not the default. Links and files in a temporary folder
 * decide which of the two names is right. The snapshot test needs no files and works on values
 * built in place.
 */
#include "server/tunnel/tunnel_list.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "support/process.h"
#include "support/temp_dir.h"

namespace vesk::server {
namespace {

namespace fs = std::filesystem;

TEST(ShellQuoteTest, ASingleQuotedWordThatAShellReadsBackUnchanged) {
  // A quote inside the word closes the literal, adds an escaped quote and opens the literal again.
  // The byte FF is not valid UTF-8 and comes out as U+FFFD, so such text does not survive byte for
  // byte.
  const std::pair<std::string, std::string> cases[] = {
      {"/tmp/it's", R"('/tmp/it'\''s')"},
      {"", "''"},
      {"''", R"(''\'''\''')"},
      {"a b $HOME `x` \\ \"q\"", "'a b $HOME `x` \\ \"q\"'"},
      {std::string("caf\xC3\xA9 \xFF"), "'caf\xC3\xA9 \xEF\xBF\xBD'"},
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(shell_quote(text), quoted) << text;

  // What a real shell makes of it.
  for (const std::string text : {"/tmp/it's", "a'b'c", "$(x) \\n"}) {
    // printf %s adds no newline, so the output can be compared as it is. With weaker quoting, the
    // shell would try to run x as a command.
    const auto echoed = test::run_process({"/bin/sh", "-c", "printf %s " + shell_quote(text)}, {});
    EXPECT_EQ(echoed.out, text);
  }
}

class ImportCommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_.path() / "bin");
    fs::create_directories(dir_.path() / "lib");
    std::ofstream(program_) << "program";
    // Same content as the program, so only the identity of the link's target can tell the two
    // apart.
    std::ofstream(copy_) << "program";
  }

  // Declared first because the paths below are built from it, and members are initialised in
  // declaration order.
  test::TempDir dir_;
  fs::path program_ = dir_.path() / "lib" / "vesk-app";
  fs::path copy_ = dir_.path() / "lib" / "copy";
  fs::path tool_ = dir_.path() / "bin" / "vesk";
  fs::path default_folder_ = "/home/o/Library/Application Support/VESK";
};

TEST_F(ImportCommandLineTest, TheToolIsNamedOnlyWhenItLinksToTheRunningProgram) {
  const std::string quoted = shell_quote(program_.string());
  struct Case {
    const char* what;
    std::function<void()> install;
    std::string word;
  };
  const Case cases[] = {
      {"no tool", [] {}, quoted},
      {"an absolute link", [&] { fs::create_symlink(program_, tool_); }, "vesk"},
      {"a relative link", [&] { fs::create_symlink("../lib/vesk-app", tool_); }, "vesk"},
      {"a link through a link", [&] {
         // Here a folder on the way is a link as well, so the tool leads to the program only once
         // the whole path is resolved.
         fs::create_symlink(dir_.path() / "lib", dir_.path() / "lib2");
         fs::create_symlink(dir_.path() / "lib2" / "vesk-app", tool_);
       }, "vesk"},
      {"a link to a copy", [&] { fs::create_symlink(copy_, tool_); }, quoted},
      {"a regular file", [&] { fs::copy_file(program_, tool_); }, quoted},
      {"a dangling link", [&] { fs::create_symlink(dir_.path() / "gone", tool_); }, quoted},
  };
  for (const auto& c : cases) {
    // Each case starts without a tool. Removing a link leaves its target alone, so lib stays when
    // lib2 goes, and a path that does not exist is no error.
    fs::remove(tool_);
    fs::remove(dir_.path() / "lib2");
    c.install();
    EXPECT_EQ(tunnel_import_command_line(program_, default_folder_.string(), default_folder_, tool_),
              c.word + " tunnel import")
        << c.what;
  }
}

TEST_F(ImportCommandLineTest, AnyFolderButTheDefaultIsNamed) {
  fs::create_symlink(program_, tool_);
  // A trailing slash, a doubled slash or a dot segment still means the default folder, which the
  // fixture does not create. VESK2 merely begins with the same text, so it has to be named.
  const std::pair<std::string, std::string> cases[] = {
      {default_folder_.string(), "vesk tunnel import"},
      {default_folder_.string() + "/", "vesk tunnel import"},
      {"/home/o//Library/Application Support/./VESK", "vesk tunnel import"},
      {"/tmp/it's", R"(vesk tunnel import --data-dir '/tmp/it'\''s')"},
      {"/home/o/Library/Application Support/VESK2", "vesk tunnel import --data-dir '/home/o/Library/Application Support/VESK2'"},
  };
  for (const auto& [folder, line] : cases) {
    EXPECT_EQ(tunnel_import_command_line(program_, folder, default_folder_, tool_), line) << folder;
  }
}

TEST(TunnelSnapshotTest, EachSavedTunnelCarriesTheFirstStatusOfItsId) {
  TunnelCatalog catalog;
  catalog.revision = 7;
  catalog.tunnels = {
      SavedTunnel{"id-a", TunnelConfig{"aws-ssm", "orders", "dev", "eu-west-1", "i-1", "db", 5432, 15432}, true},
      SavedTunnel{"id-b", TunnelConfig{"aws-ssm", "billing", "dev", "eu-west-1", "i-2", "db", 3306, 13306}, false},
  };
  ServiceReply reply;
  // id-gone has no saved tunnel and is dropped. id-a appears twice and its first status counts.
  // ID-B does not match id-b, because ids are compared with their case.
  reply.items = {
      TunnelStatus{"id-gone", "connected", std::nullopt, false, std::nullopt, false},
      TunnelStatus{"id-a", "failed", "Sign in again.", true, "a note", true},
      TunnelStatus{"id-a", "connected", std::nullopt, false, std::nullopt, false},
      TunnelStatus{"ID-B", "connected", std::nullopt, false, std::nullopt, false},
  };
  const auto snapshot = build_tunnel_snapshot(catalog, reply, "vesk tunnel import");
  EXPECT_EQ(snapshot.revision, 7u);
  EXPECT_TRUE(snapshot.service_running);
  ASSERT_EQ(snapshot.items.size(), 2u);
  EXPECT_EQ(snapshot.items[0].service,
            (TunnelServiceStatus{"failed", "Sign in again.", true, std::string("a note"), true}));
  EXPECT_EQ(snapshot.items[1].name, "billing");
  EXPECT_EQ(snapshot.items[1].service, std::nullopt);  // written "disconnected"
  EXPECT_EQ(snapshot.cli_command, "vesk tunnel import --file setup.json");
  EXPECT_NE(snapshot.setup_prompt.find("\nvesk tunnel import --file <path> --dry-run --json\nThen import with:\n"
                                       "vesk tunnel import --file <path> --json\n"),
            std::string::npos);
}

}  // namespace
}  // namespace vesk::server
