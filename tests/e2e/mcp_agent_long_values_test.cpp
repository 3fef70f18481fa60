// One long value read by an agent, through a real "vesk mcp" relayed to a
// running app and then in the relay's own run once the app is gone: on
// PostgreSQL and MariaDB the value answers cut to its head with its full
// length, texts and binary values alike.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "e2e/mcp_owner_relay.h"

namespace {

using vesk::test::mcp::Answer;

// How a binary value's head reads in a result's JSON rows.
const std::string binary_head = R"("\u0000vesk-binary:ababab)";

class McpAgentLongValues : public vesk::test::mcp::McpRelayTest {
 protected:
  // The read answers with each value's head and length in bytes (a binary
  // value's those of its cell text), both while the app relays it and in the
  // relay's own run after the app has stopped.
  void each_answers_cut(const std::string& connection, const std::string& sql,
                        const std::vector<std::string>& marks) {
    for (const bool relayed : {true, false}) {
      SCOPED_TRACE(relayed ? "relayed" : "own run");
      if (!relayed) server_->stop();
      const Answer read = mcp_->call("run_query", sql_args(connection, sql));
      ASSERT_FALSE(read.is_error) << read.text.substr(0, 400);
      EXPECT_LT(read.text.size(), 100'000U);
      for (const std::string& mark : marks) EXPECT_NE(read.text.find(mark), std::string::npos) << mark;
    }
  }
};

TEST_F(McpAgentLongValues, PostgresValuesAnswerCutWhereTheyArrive) {
  VESK_REQUIRE_POSTGRES(pg);
  folder_.set_up_like_the_app();
  const auto own = own_database(pg, "vesk_mcp_long_" + std::to_string(::getpid()));
  const std::string id = add({pg_url(own), "--name", "Pg"}, own.password);
  allow(id, "read_only");
  start_relay();
  // 40 MB of text and a 20 MB bytea (40 MB of hex digits).
  each_answers_cut("Pg", "SELECT repeat('x', 40000000) AS t, decode(repeat('ab', 20000000), 'hex') AS b",
                   {std::string(1000, 'x') + "\u2026 (40,000,000 bytes)", "ba\u2026 (40,000,013 bytes)", binary_head});
}

TEST_F(McpAgentLongValues, MariaDbValuesAnswerCutWhereTheyArrive) {
  VESK_REQUIRE_MYSQL(my);
  folder_.set_up_like_the_app();
  const std::string id = add({"mysql://" + my.user + "@" + my.host + ":" + std::to_string(my.port) + "/" + my.database,
                              "--name", "My"},
                             my.password);
  allow(id, "read_only");
  start_relay();
  // Within the server's 16 MiB packet: 15 MB of text and a 7 MB binary
  // value (14 MB of hex digits).
  each_answers_cut("My", "SELECT REPEAT('x', 15000000) AS t, UNHEX(REPEAT('ab', 7000000)) AS b",
                   {std::string(1000, 'x') + "\u2026 (15,000,000 bytes)", "ba\u2026 (14,000,013 bytes)", binary_head});
}

}  // namespace
