// The sidebar's summaries against a real store and a secret store that
// fails on demand: colours read off the rows, and password presence asked
// once per key while fresh, never for a SQLite file.

#include "server/dispatch/connection_listing.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <string_view>

#include "engine/connections/connection_keys.h"
#include "engine/support/engine_fixture.h"

namespace vesk::server {
namespace {

class ConnectionListing : public test::EngineFixture {
 protected:
  std::vector<ConnectionSummaryDto> list() {
    auto connections = engine::load_saved_connections(engine());
    EXPECT_TRUE(connections);
    auto summaries = summarize_connections(engine(), dispatcher_, *connections);
    EXPECT_TRUE(summaries);
    return summaries ? std::move(*summaries) : std::vector<ConnectionSummaryDto>();
  }

  // The summary of `id` in a listing.
  static const ConnectionSummaryDto& of(const std::vector<ConnectionSummaryDto>& summaries, std::string_view id) {
    for (const ConnectionSummaryDto& summary : summaries) {
      if (summary.id == id) return summary;
    }
    throw std::runtime_error("no summary of " + std::string(id));
  }

  std::size_t lookups() const { return keychain_->calls().size(); }

  DispatcherState dispatcher_;
};

TEST_F(ConnectionListing, ColoursComeFromTheRowsAndUnknownWordsReadAsNone) {
  save_connection(postgres("a"));
  save_connection(postgres("b"));
  raw_->exec("UPDATE connections SET color = 'Blue' WHERE id = 'a'");
  raw_->exec("UPDATE connections SET color = 'teal' WHERE id = 'b'");
  const auto summaries = list();
  ASSERT_EQ(summaries.size(), 2u);
  EXPECT_EQ(of(summaries, "a").color, engine::SidebarColor::Blue);
  EXPECT_EQ(of(summaries, "a").color_css, "hsl(212 62% 52%)");
  EXPECT_EQ(of(summaries, "b").color, std::nullopt);
  EXPECT_EQ(of(summaries, "b").color_css, std::nullopt);
}

TEST_F(ConnectionListing, PasswordPresenceIsAskedOncePerKeyAndNeverForSqlite) {
  save_connection(postgres("pg"));
  engine::SavedConnection file = postgres("file");
  file.engine = core::EngineKind::Sqlite;
  file.file = "/tmp/file.sqlite";
  save_connection(file);
  keychain_->clear_calls();

  keychain_->fail_get = "the keychain is locked";
  auto first = list();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_TRUE(of(first, "pg").keychain_unreadable);
  EXPECT_FALSE(of(first, "pg").has_password);
  EXPECT_FALSE(of(first, "file").keychain_unreadable);
  EXPECT_EQ(lookups(), 1u);

  // Fresh: the store is not asked again, so the old answer stands.
  keychain_->fail_get.reset();
  EXPECT_TRUE(of(list(), "pg").keychain_unreadable);
  EXPECT_EQ(lookups(), 1u);

  // A save forgets the key: the next listing asks again.
  ASSERT_TRUE(keychain_->set_secret("pg", "password", "secret"));
  forget_connection_in_dispatcher(dispatcher_, "pg");
  const auto after = list();
  EXPECT_TRUE(of(after, "pg").has_password);
  EXPECT_FALSE(of(after, "pg").keychain_unreadable);
  EXPECT_EQ(lookups(), 3u);  // the set and one get
}

}  // namespace
}  // namespace vesk::server
