/*
 * Generates 1000 ids and checks the form of each and that none repeats.
 */
#include "base/text/random_uuid.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace vesk::base {
namespace {

TEST(RandomUuid, VersionFourInLowerCaseHyphenatedFormAndNeverRepeats) {
  // The fixed 4 is the version; [89ab] are the digits whose top two bits are 10, the variant.
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = new_random_uuid();
    ASSERT_TRUE(std::regex_match(id, form)) << id;
    ASSERT_TRUE(seen.insert(id).second) << id;
  }
}

}  // namespace
}  // namespace vesk::base
