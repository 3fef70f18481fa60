#include "core/aws/forward/forward_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "base/async/task.h"
#include "base/runtime/runtime.h"

namespace vesk::core {
namespace {

using Id = std::optional<std::optional<std::string>>;

TEST(SessionIdOfLine, TakesTheIdOfTheAnnouncementOnly) {
  struct Case {
    const char* line;
    Id id;
  };
  const Case cases[] = {
      {"  Starting session with SessionId: s-0abc  ", std::optional<std::string>("s-0abc")},
      {"Starting session with SessionId:s-1", std::optional<std::string>("s-1")},
      {"Starting session with SessionId:", std::optional<std::string>()},
      {"Starting session with SessionId:   ", std::optional<std::string>()},
      {"starting session with sessionid: s-2", std::nullopt},
      {"Starting session with SessionI", std::nullopt},
      {"Waiting for connections...", std::nullopt},
      // Not one printable word: never written to the own sessions file.
      {"Starting session with SessionId: s-3\tpid\t99", std::optional<std::string>()},
      {"Starting session with SessionId: s-4 s-5", std::optional<std::string>()},
      {"Starting session with SessionId: s-6\x01", std::optional<std::string>()},
      {"Starting session with SessionId: s-7\r", std::optional<std::string>("s-7")},
  };
  for (const auto& c : cases) EXPECT_EQ(session_id_of_line(c.line), c.id) << c.line;
}

TEST(AppendForwardErrorOutput, KeepsTheLastBytesFromACharacterOn) {
  std::string ascii;
  append_forward_error_output(ascii, std::string(6000, 'a'));
  append_forward_error_output(ascii, std::string(4000, 'b'));
  EXPECT_EQ(ascii, std::string(96, 'a') + std::string(4000, 'b'));

  // 3-byte characters: the cut at 4,096 bytes from the end falls inside one,
  // so the kept text starts at the next character and is shorter.
  std::string wide;
  std::string euro_signs;
  for (int i = 0; i < 2000; ++i) euro_signs += "\xE2\x82\xAC";
  append_forward_error_output(wide, euro_signs);
  EXPECT_EQ(wide.size(), 4095u);
  EXPECT_EQ(wide.substr(0, 3), "\xE2\x82\xAC");

  // Invalid bytes, and a character split between two chunks, become U+FFFD.
  std::string split;
  append_forward_error_output(split, "x\xE2\x82");
  append_forward_error_output(split, "\xAC");
  EXPECT_EQ(split, "x\xEF\xBF\xBD\xEF\xBF\xBD");
}

// The readers over a pipe, as they read a child's streams.
class ForwardReaders : public ::testing::Test {
 protected:
  void run(base::Async<void> (*reader)(base::UniqueFd, std::shared_ptr<ForwardOutput>), std::string_view text) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    auto task = base::spawn(runtime.executor(), reader(base::UniqueFd(fds[0]), output));
    std::string_view rest = text;
    while (!rest.empty()) {
      const auto n = ::write(fds[1], rest.data(), std::min<std::size_t>(rest.size(), 700));
      ASSERT_GT(n, 0);
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(fds[1]);
    ASSERT_TRUE(std::move(task).join_blocking().has_value());
  }

  base::Runtime runtime{1, 1};
  std::shared_ptr<ForwardOutput> output = std::make_shared<ForwardOutput>();
};

TEST_F(ForwardReaders, StandardOutputSetsTheLatestIdAndStopsAtInvalidText) {
  run(read_forward_stdout, "Starting session with SessionId: s-1\r\nWaiting\nStarting session with SessionId: s-2");
  EXPECT_EQ(output->session_id, "s-2");
  run(read_forward_stdout, "Starting session with SessionId:\n");
  EXPECT_EQ(output->session_id, std::nullopt);
  // A line that is not UTF-8 ends the reader: the later id is never read.
  run(read_forward_stdout, "bad \xFF line\nStarting session with SessionId: s-3\n");
  EXPECT_EQ(output->session_id, std::nullopt);
  // A line beyond the reader's buffer is never taken for an announcement.
  run(read_forward_stdout, "Starting session with SessionId: " + std::string(9000, 'x') + "\nok\n");
  EXPECT_EQ(output->session_id, std::nullopt);
}

TEST_F(ForwardReaders, StandardErrorKeepsItsLastBytes) {
  run(read_forward_stderr, std::string(10000, 'e') + "end");
  EXPECT_EQ(output->output, std::string(4093, 'e') + "end");
}

}  // namespace
}  // namespace vesk::core
