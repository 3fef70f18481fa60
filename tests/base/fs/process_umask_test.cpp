/*
 * Checks that the umask is read from the text of a process status file, and that reading it leaves
 * the mask alone. The parser gives nullopt for a missing or malformed line, which keeps that apart
 * from a real mask of 0.
 */
#include "base/fs/process_umask.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vesk::base {
namespace {

TEST(UmaskFromStatus, ReadsTheOctalMaskLineOnly) {
  struct Case {
    const char* label;
    std::string status;
    std::optional<mode_t> mask;
  };
  // Expected masks are octal literals, so "0022" must give 022, which is 18. In "0089" the digits
  // 8 and 9 are not octal.
  const std::vector<Case> cases{
      {"usual", "Name:\tvesk\nUmask:\t0022\nState:\tR (running)\n", 022},
      {"strict", "Umask:\t0077\n", 077},
      {"none masked", "Umask:\t0000", 0},
      {"last line without a line end", "Name:\tvesk\nUmask:\t0027", 027},
      {"spaces", "Umask:   0002  \n", 02},
      {"no such line (older kernels)", "Name:\tvesk\nState:\tS\n", std::nullopt},
      {"a line that only starts alike", "XUmask:\t0022\n", std::nullopt},
      {"not octal", "Umask:\t0089\n", std::nullopt},
      {"empty value", "Umask:\t\n", std::nullopt},
      {"too long", "Umask:\t0000022\n", std::nullopt},
      {"empty text", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(umask_from_status(c.status), c.mask);
  }
}

TEST(ProcessUmask, FollowsTheMaskWithoutChangingIt) {
  // `umask` sets the new mask and returns the old one, which is kept to restore it.
  const mode_t before = ::umask(027);
  EXPECT_EQ(process_umask(), mode_t{027});
  // Reading it twice gives the same: nothing was set by the read.
  EXPECT_EQ(process_umask(), mode_t{027});
  ::umask(before);
  EXPECT_EQ(process_umask(), before);
}

}  // namespace
}  // namespace vesk::base
