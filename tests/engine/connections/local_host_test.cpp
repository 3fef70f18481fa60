/*
 * Runs one table of host spellings through both predicates, because loopback is the narrower test:
 * names ending in .local count as local but not as loopback.
 */
#include "engine/connections/local_host.h"

#include <gtest/gtest.h>

namespace vesk::engine {
namespace {

TEST(LocalHost, LocalAndLoopbackSpellings) {
  struct Case {
    const char* host;
    bool local;
    bool loopback;
  };
  // An empty or blank host counts as both, and case and outer spaces do not matter.
  const Case cases[] = {
      {"  [::1]  ", true, true},
      {"", true, true},
      {" ", true, true},
      {"LocalHost", true, true},
      {"127.0.0.1", true, true},
      {"mac.LOCAL", true, false},
      {".local", true, false},
      {"127.0.0.2", false, false},
      {"localhost.example", false, false},
      {"db.internal", false, false},
      {"::2", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_local_host(c.host), c.local) << c.host;
    EXPECT_EQ(is_loopback_host(c.host), c.loopback) << c.host;
  }
}

}  // namespace
}  // namespace vesk::engine
