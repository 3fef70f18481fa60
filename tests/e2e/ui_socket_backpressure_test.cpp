// A "/ws" client that stops reading: the session's writes stall, the
// replies behind them wait, the engine's events run past what the session's
// receivers keep, and once the client reads again every reply arrives and
// each lagged source is answered with one "resync".

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "e2e/shop_file_fixture.h"
#include "support/ws_client.h"

namespace vesk::test {
namespace {

// The shell events sent while the client does not read, and how many of
// them a session's receiver keeps: each lag loses more than that.
constexpr int shell_events = 601;
constexpr int kept_events = 256;

// Each reply carries a megabyte: a few of them fill the socket's buffers.
constexpr const char* big_row_sql =
    "CREATE TABLE big(id INTEGER PRIMARY KEY, body TEXT);"
    "INSERT INTO big VALUES (1, printf('%.*c', 1000000, 'x'));";

class StalledSocket : public ShopFileOverSocket {
 protected:
  void SetUp() override {
    open_shop(big_row_sql);
    ASSERT_FALSE(conn_.empty());
    ASSERT_EQ(answer("openTable", params("big")).substr(0, 11), R"({"columns":)");
  }
};

TEST_F(StalledSocket, RepliesWaitEventsLagAndOneResyncFollowsPerSource) {
  WsClient stalled(server_.port(), "/ws?token=" + encoded(web_token));
  // More replies than the reply queue holds, on top of what the socket's
  // buffers take: the request tasks behind them wait in their send.
  constexpr int requests = 90;
  const std::string cell = params("big", R"("key":["1"],"column":"body")");
  for (int id = 1; id <= requests; ++id) {
    stalled.send_text(R"({"id":)" + std::to_string(id) + R"(,"method":"cell","params":)" + cell + "}");
  }
  // Far more shell events than a receiver keeps, while the session writes
  // nothing it is not already writing.
  for (int i = 0; i < shell_events - 1; ++i) {
    ASSERT_EQ(ws_.outcome("patchSettings", R"({"editor":{"tabSize":)" + std::string(i % 2 ? "2" : "4") + "}}"), "ok");
  }
  // The last event, told apart by its page size.
  ASSERT_EQ(ws_.outcome("patchSettings", R"({"tables":{"pageSize":777}})"), "ok");
  // Read only once the fan-out has published the last event (it reached the
  // owner's other socket): a reader that resumes while events still come
  // may lag again, and a second lag is answered with a second resync.
  ASSERT_TRUE(ws_.wait_for_frame(R"("pageSize":777)"));

  std::set<std::string> answered;
  int resyncs = 0;
  bool last_event = false;
  while (answered.size() < requests || !last_event) {
    const auto frame = stalled.read_text();
    ASSERT_TRUE(frame) << answered.size() << " replies, last event " << last_event;
    if (frame->find(R"("event":"resync")") != std::string::npos) {
      ++resyncs;
      continue;
    }
    if (frame->find(R"("event":"settings")") != std::string::npos) {
      if (frame->find(R"("pageSize":777)") != std::string::npos) last_event = true;
      continue;
    }
    if (frame->starts_with(R"({"id":)")) {
      const std::string id = frame->substr(6, frame->find(',') - 6);
      EXPECT_NE(frame->find(R"("result":{"value":"xxxx)"), std::string::npos) << frame->substr(0, 200);
      EXPECT_TRUE(answered.insert(id).second) << "reply " << id << " twice";
    }
  }
  EXPECT_EQ(answered.size(), static_cast<std::size_t>(requests));
  // Only the shell's events ran past the session, and each time it lagged
  // it was told once. It lags once when it had stalled before the events
  // began; on a busy machine it may still be writing then, take some of
  // them and lag a second time, but never more often than the events lost.
  EXPECT_GE(resyncs, 1);
  EXPECT_LE(resyncs, shell_events / (kept_events + 1));
  // The session serves on.
  stalled.send_text(R"({"id":1000,"method":"getWorkspace"})");
  for (;;) {
    const auto frame = stalled.read_text();
    ASSERT_TRUE(frame);
    if (frame->starts_with(R"({"id":1000,)")) break;
  }
}

}  // namespace
}  // namespace vesk::test
