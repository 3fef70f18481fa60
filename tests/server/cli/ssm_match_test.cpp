// Which saved connection a name typed after `vesk ssm connect` means.

#include "server/cli/ssm_match.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk::server {
namespace {

// The id and the instance id both follow from the name: "Billing" gives "id-Billing" and
// "i-Billing". With `ssm` false the optional settings stay unset, which is what makes a connection
// count as one without SSM.
engine::SavedConnection connection(std::string name, bool ssm) {
  engine::SavedConnection c;
  c.id = "id-" + name;
  // The id above must be built before this move empties `name`; from here on only `c.name` holds
  // the text.
  c.name = std::move(name);
  if (ssm) c.ssm = engine::SsmSettings{"i-" + c.name, std::nullopt, std::nullopt, std::nullopt};
  return c;
}

TEST(SsmMatch, ExactNamesComeBeforePrefixesWithUnicodeLowerCasing) {
  const std::vector<engine::SavedConnection> saved = {
      connection("Billing", true),    connection("Billing EU", true), connection("Ärzte Prod", true),
      connection("École", true),      connection("Shop", false),      connection("ÄRZTE PROD staging", true),
  };
  using Kind = SsmMatch::Kind;
  struct Case {
    std::string argument;
    Kind kind;
    // Empty when no connection is expected, for Several as well as None.
    std::string name;  // of the connection found
  };
  // "bill" starts both Billing and Billing EU, so it is Several, while "billing e" starts just one
  // of them. Blanks around the argument, the no-break space included, are dropped first, so "   "
  // acts like "" and starts all six names.
  const std::vector<Case> cases = {
      {"billing", Kind::Found, "Billing"},
      {"BILLING", Kind::Found, "Billing"},
      {"bill", Kind::Several, ""},
      {"billing e", Kind::Found, "Billing EU"},
      {"ärzte prod", Kind::Found, "Ärzte Prod"},  // exact, though also the start of another name
      {" \tÄRZTE PROD\u00a0", Kind::Found, "Ärzte Prod"},
      {"ärzte", Kind::Several, ""},
      {"ÉC", Kind::Found, "École"},
      {"sh", Kind::FoundWithoutSsm, "Shop"},
      {"nothing", Kind::None, ""},
      {"", Kind::Several, ""},
      {"   ", Kind::Several, ""},
  };
  for (const auto& c : cases) {
    const SsmMatch match = match_ssm_connection(saved, c.argument);
    SCOPED_TRACE(c.argument);
    EXPECT_EQ(match.kind, c.kind);
    if (c.name.empty()) {
      EXPECT_EQ(match.connection, nullptr);
    } else {
      // Stops the test before the next line would read through a null pointer.
      ASSERT_NE(match.connection, nullptr);
      EXPECT_EQ(match.connection->name, c.name);
    }
  }

  // A blank argument is the start of every name: with one connection saved,
  // it is that one.
  const std::vector<engine::SavedConnection> one = {connection("Only", true)};
  const SsmMatch blank = match_ssm_connection(one, "  ");
  EXPECT_EQ(blank.kind, Kind::Found);
  // Compares addresses, not contents: the match points into the caller's vector, so that vector
  // must outlive it.
  EXPECT_EQ(blank.connection, &one[0]);
  EXPECT_EQ(match_ssm_connection({}, "").kind, Kind::None);
}

TEST(SsmMatch, NoSingleMatchNamesTheSsmConnectionsOrSaysThereAreNone) {
  const std::vector<engine::SavedConnection> saved = {connection("Billing", true), connection("Shop", false),
                                                      connection("Ärzte", true)};
  // The argument is echoed as typed, spaces included, although matching ignores them. Shop has no
  // SSM settings and is left out of the list; the others keep their saved order.
  EXPECT_EQ(no_single_match_text(saved, " Bi "),
            "No single connection matches  Bi .\nSSM connections: Billing, Ärzte\n");
  EXPECT_EQ(no_single_match_text({connection("Shop", false)}, "x"),
            "No single connection matches x.\nNo saved connection uses AWS SSM.\n");
}

}  // namespace
}  // namespace vesk::server
