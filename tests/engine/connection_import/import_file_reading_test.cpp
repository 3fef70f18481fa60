#include "engine/connection_import/import_file_reading.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/temp_dir.h"

namespace vesk::engine::connection_import {
namespace {

namespace fs = std::filesystem;
using vesk::test::write_file;

constexpr std::uint64_t kLimit = 2 * 1048576;

// A listening Unix socket at `path`, closed when the object goes (the file
// stays until its folder is removed).
struct SocketFile {
  explicit SocketFile(const fs::path &path)
      : fd(::socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(
        ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  }
  ~SocketFile() { ::close(fd); }
  int fd;
};

TEST(ReadImportFile, RefusesWhatIsNotAReadableFileAndReadsUpToTheLimit) {
  vesk::test::TempDir dir;
  const fs::path root = dir.path();
  write_file(root / "small.json", "{}");
  write_file(root / "exact.bin", std::string(kLimit, 'x'));
  write_file(root / "over.bin", std::string(kLimit + 1, 'x'));
  fs::create_directory(root / "folder");
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
  SocketFile socket(root / "sock");
  fs::create_symlink(root / "small.json", root / "link.json");
  write_file(root / "bad\xff.json", "");
  fs::create_symlink(root / "bad\xff.json", root / "bad-link\xfe");

  struct Case {
    std::string label;
    fs::path path;
    bool follow_links;
    std::optional<std::string> content; // read whole
    std::optional<std::string> message; // else this failure; neither: missing
  };
  const std::string large =
      fmt::format("over.bin is larger than {} MiB", kLimit / 1048576);
  const std::vector<Case> cases = {
      {"empty path", "", false, {}, "The path to import from must be absolute"},
      {"relative path",
       "small.json",
       false,
       {},
       "The path to import from must be absolute"},
      {"missing file", root / "absent.json", false, {}, {}},
      {"missing parent folder", root / "absent" / "x.json", true, {}, {}},
      {"a file", root / "small.json", false, "{}", {}},
      {"trailing slash names the last component",
       root / "folder/",
       false,
       {},
       "folder is a folder"},
      {"folder", root / "folder", true, {}, "folder is a folder"},
      {"fifo", root / "pipe", false, {}, "pipe is not a file"},
      {"socket", root / "sock", false, {}, "sock is not a file"},
      {"link not followed",
       root / "link.json",
       false,
       {},
       "link.json is a link. Choose the file it points to."},
      {"link followed", root / "link.json", true, "{}", {}},
      {"name with invalid UTF-8",
       root / "bad-link\xfe",
       false,
       {},
       "bad-link\uFFFD is a link. Choose the file it points to."},
      {"exactly the limit",
       root / "exact.bin",
       false,
       std::string(kLimit, 'x'),
       {}},
      {"one byte over the limit", root / "over.bin", false, {}, large},
      {"under a file",
       root / "small.json" / "x",
       false,
       {},
       "Could not read x: not a directory"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    const auto got = read_import_file(c.path, kLimit, c.follow_links);
    if (c.content) {
      ASSERT_TRUE(got.has_value()) << got.error().message.value_or("(missing)");
      EXPECT_EQ(*got, *c.content);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message, c.message);
    }
  }
}

TEST(ReadImportFile, TheLimitHoldsWhateverTheStatusSays) {
  vesk::test::TempDir dir;
  const fs::path root = dir.path();
  constexpr std::uint64_t limit = 1048576;
  // Sparse files: sizes at and far over the limit cost no disk.
  const auto sparse = [&](const char *name, std::uint64_t size) {
    const int fd = ::open((root / name).c_str(), O_WRONLY | O_CREAT, 0600);
    EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
    return root / name;
  };
  const auto at_limit = read_import_file(sparse("at.bin", limit), limit, false);
  ASSERT_TRUE(at_limit.has_value());
  EXPECT_EQ(*at_limit, std::string(limit, '\0'));
  EXPECT_EQ(read_import_file(sparse("huge.bin", std::uint64_t{1} << 36), limit, false).error().message,
            "huge.bin is larger than 1 MiB");

  // The kernel's process files report size 0 and are made up on each read
  // (or fail to read, as "mem" does): they are no files to import.
  for (const char* kernel_file : {"/proc/self/status", "/proc/self/mem"}) {
    const std::string name = std::filesystem::path(kernel_file).filename();
    EXPECT_EQ(read_import_file(kernel_file, limit, false).error().message, name + " is not a file");
  }
}

// Root reads everything, so the refusal is seen by a child process that
// runs as "nobody".
TEST(ReadImportFile, APermissionRefusalIsNamed) {
  vesk::test::TempDir dir;
  const fs::path file = dir.path() / "secret.txt";
  write_file(file, "hidden");
  ASSERT_EQ(::chmod(file.c_str(), 0), 0);
  const auto read_message = [&] {
    const auto got = read_import_file(file, kLimit, false);
    return got ? std::string("(read)") : got.error().message.value_or("(missing)");
  };
  const std::string expected = "Could not read secret.txt: permission denied";
  if (::geteuid() != 0) {
    EXPECT_EQ(read_message(), expected);
    return;
  }
  const passwd *nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    int status = 1;
    if (::setgroups(0, nullptr) == 0 && ::setgid(nobody->pw_gid) == 0 && ::setuid(nobody->pw_uid) == 0) {
      const std::string message = read_message();
      status = ::write(pipe_fds[1], message.data(), message.size()) == static_cast<ssize_t>(message.size()) ? 0 : 1;
    }
    ::_exit(status);
  }
  ::close(pipe_fds[1]);
  std::string message;
  char buffer[256];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
    message.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(message, expected);
}

TEST(OpenFileNofollow, GivesTheFourFailuresAndABlockingDescriptor) {
  vesk::test::TempDir dir;
  const fs::path root = dir.path();
  write_file(root / "a.txt", "abc");
  fs::create_directory(root / "folder");
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
  fs::create_symlink(root / "a.txt", root / "link");

  const auto opened = open_file_nofollow(root / "a.txt", false);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->status.st_size, 3);
  EXPECT_EQ(::fcntl(opened->fd.get(), F_GETFL) & O_NONBLOCK, 0);

  EXPECT_EQ(open_file_nofollow(root / "link", false).error().kind,
            OpenFailure::Kind::link);
  EXPECT_TRUE(open_file_nofollow(root / "link", true).has_value());
  EXPECT_EQ(open_file_nofollow(root / "folder", false).error().kind,
            OpenFailure::Kind::folder);
  // Opening a FIFO without a writer must not hang.
  EXPECT_EQ(open_file_nofollow(root / "pipe", false).error().kind,
            OpenFailure::Kind::not_a_file);
  const auto missing = open_file_nofollow(root / "none", false);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, OpenFailure::Kind::io);
  EXPECT_EQ(open_failure_message("none", missing.error()),
            "Could not read none: entity not found");
  EXPECT_EQ(read_failure_message(
                "f", std::error_code(EISDIR, std::system_category())),
            "Could not read f: is a directory");
}

TEST(ListFolderEntries, KeepsTheEntriesOwnKindAndTheFirst64ByPath) {
  vesk::test::TempDir dir;
  const fs::path root = dir.path();
  for (int i = 69; i >= 0; --i)
    fs::create_directory(root / fmt::format("p{:02}", i));
  write_file(root / "file.txt", "");
  fs::create_directory_symlink(root / "p00", root / "link-to-folder");
  fs::create_symlink(root / "file.txt", root / "link-to-file");

  const auto folders = list_folder_entries(root, FolderEntryKind::folders);
  ASSERT_EQ(folders.size(), 64u);
  for (std::size_t i = 0; i < folders.size(); ++i)
    EXPECT_EQ(folders[i], root / fmt::format("p{:02}", i));

  EXPECT_EQ(list_folder_entries(root, FolderEntryKind::files),
            std::vector<fs::path>{root / "file.txt"});
  EXPECT_TRUE(
      list_folder_entries(root / "absent", FolderEntryKind::files).empty());
  EXPECT_TRUE(
      list_folder_entries(root / "file.txt", FolderEntryKind::folders).empty());
}

TEST(DbeaverWorkspaceFiles, GivesEachProjectsDataSourceFilesInPathOrder) {
  vesk::test::TempDir dir;
  const fs::path root = dir.path();
  for (const char *project : {"b-project", "a-project", "no-dbeaver"})
    fs::create_directories(root / project);
  fs::create_directory(root / "a-project" / ".dbeaver");
  fs::create_directory(root / "b-project" / ".dbeaver");
  for (const char *name :
       {"data-sources-2.json", "data-sources.json", "credentials-config.json",
        "data-sources.json.bak"}) {
    write_file(root / "a-project" / ".dbeaver" / name, "{}");
  }
  fs::create_directory(root / "a-project" / ".dbeaver" /
                       "data-sources-folder.json");
  write_file(root / "b-project" / ".dbeaver" / "data-sources.json", "{}");

  EXPECT_EQ(
      list_data_sources_files(root / "a-project" / ".dbeaver"),
      (std::vector<fs::path>{root / "a-project/.dbeaver/data-sources-2.json",
                             root / "a-project/.dbeaver/data-sources.json"}));
  EXPECT_EQ(
      dbeaver_workspace_files(root),
      (std::vector<fs::path>{root / "a-project/.dbeaver/data-sources-2.json",
                             root / "a-project/.dbeaver/data-sources.json",
                             root / "b-project/.dbeaver/data-sources.json"}));
}

} // namespace
} // namespace vesk::engine::connection_import
