/*
 * Checks that `read_owner_file` reads regular files up to a limit, also through links, and refuses
 * everything else with a fixed error. One table pairs each path with its expected error or size,
 * and a single loop runs them all with a limit of 128 bytes. Files of 100, 128 and 129 bytes show
 * that the limit itself is still allowed.
 */
#include "base/fs/read_whole_file.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "base/fs/unique_fd.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace vesk::base {
namespace {

TEST(ReadOwnerFile, ReadsRegularFilesThroughLinksAndNothingElse) {
  test::TempDir dir;
  const auto file = dir.path() / "config";
  test::write_file(file, std::string(100, 'a'));
  const auto exact = dir.path() / "exact";
  test::write_file(exact, std::string(128, 'b'));
  const auto large = dir.path() / "large";
  test::write_file(large, std::string(129, 'c'));
  const auto fifo = dir.path() / "fifo";
  // Nobody writes to this FIFO, so a plain blocking open for reading would hang the test instead
  // of failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto socket_path = dir.path() / "socket";
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The structure starts zeroed and its last byte is never written, so the path stays terminated.
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  // Binding creates the socket file; no listening is needed, as the test only tries to open it by
  // path.
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Makes the link and returns its path, so a table entry can create its own link in place.
  const auto link = [&](const std::string& name, const std::filesystem::path& target) {
    std::filesystem::create_symlink(target, dir.path() / name);
    return dir.path() / name;
  };

  struct Case {
    const char* name;
    std::filesystem::path path;
    std::errc error;  // std::errc{} for a read
    std::size_t size = 0;
  };
  // A socket file cannot be opened at all, hence its different error. The /proc and /sys entries
  // look like regular files but are still refused as invalid.
  const Case cases[] = {
      {"regular file", file, std::errc{}, 100},
      {"a link into a dotfiles folder", link("dotfile", file), std::errc{}, 100},
      {"exactly the limit", exact, std::errc{}, 128},
      {"one byte past the limit", large, std::errc::file_too_large},
      {"missing", dir.path() / "absent", std::errc::no_such_file_or_directory},
      {"endless device", "/dev/zero", std::errc::invalid_argument},
      {"link to an endless device", link("zero", "/dev/zero"), std::errc::invalid_argument},
      {"FIFO without a writer", fifo, std::errc::invalid_argument},
      {"link to a FIFO", link("pipe", fifo), std::errc::invalid_argument},
      {"socket", socket_path, std::errc::no_such_device_or_address},
      {"folder", dir.path(), std::errc::invalid_argument},
      {"a file of /proc", "/proc/self/status", std::errc::invalid_argument},
      {"a file of /sys", "/sys/kernel/uevent_seqnum", std::errc::invalid_argument},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = read_owner_file(c.path, 128);
    if (c.error == std::errc{}) {
      ASSERT_TRUE(read) << read.error().message();
      EXPECT_EQ(read->size(), c.size);
    } else {
      ASSERT_FALSE(read);
      // Compares an error code with a portable condition, so the match is by meaning.
      EXPECT_TRUE(read.error() == c.error) << read.error().message();
    }
  }
}

}  // namespace
}  // namespace vesk::base
