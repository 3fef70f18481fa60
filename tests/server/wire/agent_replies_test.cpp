// The owner's agent controls: approvals with their grant word, access
// levels and the connected count.

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "base/json/parse.h"
#include "base/json/writer.h"
#include "server/params/read_params.h"
#include "server/wire/agent_replies.h"
#include "server/wire/encode/reply_sink.h"
#include "server/wire/grant_word.h"
#include "server/wire/reply_text.h"

namespace vesk::server {
namespace {

using test::reply_text;

TEST(GrantWord, ReadsAndWritesAsTheEventAndTheRepliesWriteThem) {
  // Covers both values of the flag, so the mapping from flag to grant and from grant to word is
  // checked whole.
  for (auto [allows_write, word] : {std::pair{false, "reads"}, std::pair{true, "writes"}}) {
    EXPECT_EQ(grant_word(approval_grant(allows_write)), word);
    std::string text;
    base::json::Writer writer(text);
    TextSink sink(writer);
    // write_grant adds only the key and its value, so the caller has to open and close the object
    // around it.
    sink.begin_object(1);
    write_grant(sink, approval_grant(allows_write));
    sink.end_object();
    EXPECT_EQ(text, std::string(R"({"grant":")") + word + R"("})");
  }
}

// A complete approval to write, with the query summary, the query concerns and the confirm word
// left unset. Tests alter their own copy, so one change cannot leak into another test.
ApprovalDto approval() {
  return {.id = 5,
          .session_id = "s1",
          .client = "claude",
          .connection_id = "c1",
          .connection_name = "Shop",
          .env = engine::Environment::Prod,
          .tool = "run_write",
          .reason = "Fix the typo",
          .statements = {"UPDATE t SET a = 1"},
          .dangers = {UnboundedDanger{"UPDATE", "t"}},
          .grant = ApprovalGrant::Writes,
          .asked_at = 1000,
          .expires_at = 121000};
}

TEST(ApprovalReplies, AGrantPerKindAndAbsentTextsLeftOutOrNull) {
  // Absence has two forms here: the unset query texts lose their keys, while an unset confirm word
  // stays as null. The danger gains a `kind` that tells the reader which type it was.
  EXPECT_EQ(reply_text(PendingApprovalsResult{{approval()}}),
            R"({"items":[{"id":5,"sessionId":"s1","client":"claude","connectionId":"c1","connectionName":"Shop",)"
            R"("env":"prod","tool":"run_write","reason":"Fix the typo","statements":["UPDATE t SET a = 1"],)"
            R"("dangers":[{"kind":"unbounded","command":"UPDATE","table":"t"}],"grant":"writes",)"
            R"("askedAt":1000,"expiresAt":121000,"confirmWord":null}]})");

  ApprovalDto read = approval();
  read.grant = ApprovalGrant::Reads;
  read.dangers.clear();
  read.query_summary = "Counts rows";
  // Set but empty, which differs from unset: the reply has to show `[]` and keep the key.
  read.query_concerns = std::vector<std::string>{};
  read.confirm_word = "t";
  EXPECT_EQ(reply_text(read),
            R"({"id":5,"sessionId":"s1","client":"claude","connectionId":"c1","connectionName":"Shop",)"
            R"("env":"prod","tool":"run_write","reason":"Fix the typo","querySummary":"Counts rows",)"
            R"("queryConcerns":[],"statements":["UPDATE t SET a = 1"],"dangers":[],"grant":"reads",)"
            R"("askedAt":1000,"expiresAt":121000,"confirmWord":"t"})");
  EXPECT_EQ(reply_text(PendingApprovalsResult{}), R"({"items":[]})");
}

TEST(AgentAccessReplies, EachLevelWrittenAndReadBack) {
  using L = AgentAccessLevel;
  // A level added to the enum needs a row here, as the loop tests only what is listed.
  const std::pair<L, const char*> levels[] = {{L::Off, "off"},
                                              {L::ApproveEverything, "approveEverything"},
                                              {L::ReadOnly, "readOnly"},
                                              {L::ReadApproveWrites, "readApproveWrites"},
                                              {L::ReadWrite, "readWrite"}};
  for (const auto& [level, word] : levels) {
    const std::string text = reply_text(AgentAccessDto{"c1", level, 500, 20000});
    EXPECT_EQ(text, std::string(R"({"connectionId":"c1","level":")") + word + R"(","rowCap":500,"charCap":20000})");
    // The quotes make the bare word a JSON string, the form in which a parameter arrives.
    auto value = base::json::parse(std::string("\"") + word + "\"");
    ASSERT_TRUE(value);
    // Reads with the parameter reader, so a word that is written one way and read another fails
    // here.
    const auto read = params::read_nested<L>(std::move(*value));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, level);
  }
  EXPECT_EQ(reply_text(AgentAccessResult{}), R"({"items":[]})");
}

TEST(AgentSessionsReply, CountCappedAt32Bits) {
  EXPECT_EQ(reply_text(agent_sessions_result(0)), R"({"connected":0})");
  // The largest 32-bit value passes unchanged, which puts the limit exactly here.
  EXPECT_EQ(reply_text(agent_sessions_result(4294967295u)), R"({"connected":4294967295})");
  // 2 to the power 40 has only zeros in its low 32 bits, so plain truncation would report 0
  // connected; the cap gives 4294967295.
  EXPECT_EQ(reply_text(agent_sessions_result(1ull << 40)), R"({"connected":4294967295})");
}

}  // namespace
}  // namespace vesk::server
