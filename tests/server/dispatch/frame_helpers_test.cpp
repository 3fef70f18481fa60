// The dispatch frame's helpers: separate tasks and their failures, the
// limits, engine errors as reply errors, editor offsets and view slots.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "base/async/oneshot.h"
#include "base/async/task.h"
#include "base/json/writer.h"
#include "base/runtime/runtime.h"
#include "server/dispatch/editor_offsets.h"
#include "server/dispatch/engine_errors.h"
#include "server/dispatch/request_limits.h"
#include "server/dispatch/table_view_slots.h"
#include "server/dispatch/task_await.h"
#include "server/wire/encode/reply_value.h"

namespace vesk::server {
namespace {

using base::Async;
using base::OneshotReceiver;
using base::OneshotSender;

// The `co_return` is never reached, but it makes this function a coroutine. Without it the
// exception would leave the call itself, before `spawn_and_await` had any task to watch.
Async<MethodResult> throwing_work() {
  throw std::runtime_error("a broken invariant");
  co_return base::json::Value();
}

Async<MethodResult> value_work(int n) { co_return base::json::Value(n); }

// The reply expected for a task that threw. It holds nothing of the exception's text, here "a
// broken invariant".
ErrorDto failed_request() { return ErrorDto::make("other", "The request failed unexpectedly"); }

TEST(SpawnAndAwait, AThrowingTaskAnswersOtherAndTheNextRequestIsServed) {
  base::Runtime runtime(2);
  MethodResult failed = runtime.block_on(spawn_and_await(throwing_work()));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), failed_request());
  // Runs on the same runtime as the failed task, which shows that the exception did not bring its
  // workers down.
  MethodResult next = runtime.block_on(spawn_and_await(value_work(7)));
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, base::json::Value(7));
}

// The three channels let the test steer the work from outside: `started` tells that the body is
// running, `gate` holds it there, and `done` reports what came through the gate.
Async<MethodResult> gated_work(OneshotSender<int> started, OneshotReceiver<int> gate, OneshotSender<int> done) {
  started.send(1);
  std::optional<int> value = co_await gate.recv();
  // Without a value from the gate, -1 is sent, so the test fails on a wrong number instead of
  // waiting for an answer that never comes.
  done.send(value.value_or(-1));
  co_return base::json::Value(true);
}

TEST(SpawnAndAwait, ADroppedRequestLeavesItsTaskRunningToItsEnd) {
  base::Runtime runtime(2);
  auto [started_tx, started_rx] = base::oneshot_channel<int>();
  auto [gate_tx, gate_rx] = base::oneshot_channel<int>();
  auto [done_tx, done_rx] = base::oneshot_channel<int>();
  // Two tasks are involved: this one stands for the request and can be aborted, and inside it
  // `spawn_and_await` starts the work as a task of its own.
  auto request = base::spawn(runtime.executor(),
                             spawn_and_await(gated_work(std::move(started_tx), std::move(gate_rx), std::move(done_tx))));
  // The work must be running before the abort. An abort that came earlier could end the request
  // before it had spawned anything, and the test would then prove nothing about the work.
  EXPECT_EQ(runtime.block_on(started_rx.recv()), 1);
  request.abort();
  auto joined = std::move(request).join_blocking();
  ASSERT_FALSE(joined);
  // Makes sure that the request really was cut off and did not simply finish; the closed gate
  // keeps the work from ending by itself before this point.
  EXPECT_EQ(joined.error().kind, base::JoinError::Kind::Aborted);
  // The work goes on after its request is gone.
  gate_tx.send(42);
  // The 42 has gone through the gate and back, so the work was resumed after its request had ended
  // and ran on to its `done`.
  EXPECT_EQ(runtime.block_on(done_rx.recv()), 42);
}

TEST(RunBlockingAndAwait, AFailingCallAnswersTheMethodsMessage) {
  base::Runtime runtime(2);
  // The return type must be written out: a lambda that only throws would be deduced to return
  // void.
  auto fails = []() -> MethodResult { throw std::runtime_error("disk"); };
  MethodResult failed = runtime.block_on(run_blocking_and_await(fails, "The connections could not be read"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), ErrorDto::make("other", "The connections could not be read"));
  auto answers = []() -> MethodResult { return base::json::Value("read"); };
  // The message is for failures only, so it must not show up in the answer of a call that
  // succeeds.
  MethodResult read = runtime.block_on(run_blocking_and_await(answers, "unused"));
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, base::json::Value("read"));
}

TEST(RequestLimits, CharactersAreCountedNotBytesAndTheLimitItselfPasses) {
  const std::string ascii(120, 'g');
  const std::string greek = [] {
    std::string s;
    for (int i = 0; i < 200; ++i) s += "\xce\xb1";  // U+03B1, two bytes
    return s;
  }();
  const std::string emoji = [] {
    std::string s;
    for (int i = 0; i < 200; ++i) s += "\xf0\x9f\x98\x80";  // U+1F600, four bytes
    return s;
  }();
  // `max` is part of each case because the check takes the label and the limit as plain arguments,
  // unlike the label table of the family handlers.
  struct Case {
    std::string_view label;
    std::string text;
    std::size_t max;
    std::optional<std::string> expected;
  };
  // The Greek text is 400 bytes and the emoji text 800, and both pass a limit of 200, which a
  // count of bytes would refuse. One more character of any width tips them over. An empty text
  // passes even a limit of 0, since 0 is not more than 0.
  const Case cases[] = {
      {"The group name", ascii, 120, std::nullopt},
      {"The group name", ascii + "g", 120, "The group name can be at most 120 characters"},
      {"The name", greek, 200, std::nullopt},
      {"The name", greek + "\xce\xb1", 200, "The name can be at most 200 characters"},
      {"The name", emoji, 200, std::nullopt},
      {"The name", emoji + "x", 200, "The name can be at most 200 characters"},
      {"The query", "", 0, std::nullopt},
  };
  for (const Case& c : cases) {
    // The byte length in the trace tells apart the cases that share a label.
    SCOPED_TRACE(std::string(c.label) + " " + std::to_string(c.text.size()) + " bytes");
    EXPECT_EQ(check_max_chars(c.label, c.text, c.max), c.expected);
  }
  EXPECT_EQ(check_max_ids(1000), std::nullopt);
  EXPECT_EQ(check_max_ids(1001), "ids can hold at most 1000 entries");
}

// Sets the line and column as well as the hint and the host key, so that the test can see which of
// them the mapping drops.
core::VeskError host_key_error() {
  core::VeskError error(core::ErrorKind::HostKeyUnknown, "The SSH host key of db.example is not known");
  error.hint = "Check the fingerprint";
  error.line = 4;
  error.column = 2;
  error.host_key = std::make_unique<core::HostKeyInfo>(
      core::HostKeyInfo{"db.example", 2222, "ssh-ed25519", "SHA256:abc", {"ssh-rsa"}});
  return error;
}

TEST(EngineErrors, KeepTheirKindHostKeyAndTextsButNeverALine) {
  const core::VeskError error = host_key_error();
  auto mapped = map_engine_error(core::Result<int>(core::fail(error)));
  ASSERT_FALSE(mapped);
  EXPECT_EQ(base::json::to_string(to_reply_value(mapped.error())),
            R"({"kind":"hostKeyUnknown","message":"The SSH host key of db.example is not known",)"
            R"("hint":"Check the fingerprint","detail":null,"hostKey":{"host":"db.example","port":2222,)"
            R"("algorithm":"ssh-ed25519","fingerprint":"SHA256:abc","previous":["ssh-rsa"]}})");
  // A result that holds a value passes through unchanged.
  EXPECT_EQ(map_engine_error(core::Result<int>(5)), 5);

  // The server's own words replace the message.
  core::VeskError with_server(core::ErrorKind::Conflict, "The row changed");
  with_server.server = "deadlock detected";
  with_server.line = 9;
  EXPECT_EQ(ErrorDto::from_error(with_server), ErrorDto::make("conflict", "deadlock detected"));
}

TEST(EngineErrors, RewritesSharedByMethods) {
  const core::VeskError other = core::VeskError::other("Not possible here").with_hint("Try another");
  ErrorDto refused = ErrorDto::make("refused", "Not possible here");
  refused.hint = "Try another";
  // Only the kind changes, from "other" to "refused"; message and hint are kept.
  EXPECT_EQ(error_with_refused_kind(other), refused);
  // An error with a more telling kind is not rewritten: Lost stays "lost".
  EXPECT_EQ(error_with_refused_kind(core::VeskError(core::ErrorKind::Lost, "gone")).kind, "lost");

  const core::VeskError replaced(core::ErrorKind::Cancelled, "A newer query replaced this one");
  // "superseded" needs both the cancelled kind and this message. The two lines below change one of
  // them each, and the kind then stays as it was.
  EXPECT_EQ(page_query_error(replaced), ErrorDto::make("superseded", "A newer query replaced this one"));
  EXPECT_EQ(page_query_error(core::VeskError(core::ErrorKind::Cancelled, "Stopped")).kind, "cancelled");
  EXPECT_EQ(page_query_error(core::VeskError::other("A newer query replaced this one")).kind, "other");

  EXPECT_EQ(reply_not_encoded("depth"), ErrorDto::make("other", "The reply could not be encoded: depth"));
}

TEST(EditorOffsets, Utf16PositionsBecomeCharacterStarts) {
  // "a" (1 byte, 1 unit), U+00E9 (2 bytes, 1 unit), U+1F600 (4 bytes, 2 units), "b".
  const std::string text = "a\xc3\xa9\xf0\x9f\x98\x80" "b";
  struct Case {
    std::uint32_t position;
    std::size_t byte;
  };
  // The text is 8 bytes and 5 units long. Position 4 skips the two units of U+1F600 and lands on
  // "b" at byte 7, position 5 is the end at byte 8, and anything beyond is held at 8 instead of
  // running past the text.
  const Case cases[] = {
      {0, 0}, {1, 1}, {2, 3},
      {3, 3},  // between the two units of U+1F600: its start
      {4, 7}, {5, 8}, {6, 8}, {4000000000u, 8},
  };
  for (const Case& c : cases) EXPECT_EQ(utf16_offset_to_byte(text, c.position), c.byte) << c.position;
  // The overload for an optional position takes the position first and the text second, the
  // reverse of the plain one. An absent position stays absent and does not become 0.
  EXPECT_EQ(utf16_offset_to_byte(std::optional<std::uint32_t>(), text), std::nullopt);
  EXPECT_EQ(utf16_offset_to_byte(std::optional<std::uint32_t>(4), text), 7u);
  EXPECT_EQ(text_range_to_bytes(std::nullopt, text), std::nullopt);
  // Each end is converted by itself and their order is kept: 5 becomes byte 8 and 3, inside
  // U+1F600, becomes byte 3. A range given backwards therefore stays backwards, and callers must
  // expect an end before the start.
  EXPECT_EQ(text_range_to_bytes(params::TextRangeDto{5, 3}, text), (ByteRange{8, 3}));
  EXPECT_EQ(utf16_offset_to_byte("", 3), 0u);

  // Back for replies: a byte inside a character counts from its start.
  const std::pair<std::size_t, std::uint32_t> back[] = {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {5, 2}, {7, 4}, {8, 5}, {99, 5}};
  // Byte 5 lies inside U+1F600, which starts at unit 2, so it gives 2; byte 99 is past the end and
  // gives 5. The two directions are not exact inverses: position 3 goes to byte 3, which comes
  // back as 2.
  for (const auto& [byte, units] : back) EXPECT_EQ(byte_to_utf16_offset(text, byte), units) << byte;
}

TEST(TableViewSlots, ViewsKeepTheirSlotUntilReleasedAndSlotsAreNeverReused) {
  TableViewSlots slots;
  // A second, independent object shows that slot numbers differ between objects too, even for the
  // very same view.
  TableViewSlots other_session;
  const auto first = slots.slot_for(1, "public", "t", 1);
  // Asking again for a view that was not released must give its number back and not use up a new
  // one.
  EXPECT_EQ(slots.slot_for(1, "public", "t", 1), first);
  const auto second = slots.slot_for(1, "public", "t", 2);
  const auto elsewhere = other_session.slot_for(1, "public", "t", 1);
  EXPECT_NE(second, first);
  EXPECT_NE(elsewhere, first);
  // Release answers with the slot the view held, so the caller knows which one to drop. A second
  // release finds nothing and gives nullopt, not an error.
  EXPECT_EQ(slots.release(1, "public", "t", 1), first);
  EXPECT_EQ(slots.release(1, "public", "t", 1), std::nullopt);
  // The released view gets a new number, higher than the one the other object handed out in
  // between. The numbers thus keep growing across both objects, and a late message about the old
  // slot cannot be taken for the new one.
  EXPECT_GT(slots.slot_for(1, "public", "t", 1), elsewhere);

  const auto kept = slots.slot_for(1, "public", "t2", 1);
  // Drops the views of "t" without handing back their slots, so releasing view 2 afterwards finds
  // nothing. The view of "t2" under the same schema keeps its slot.
  slots.forget_table(1, "public", "t");
  EXPECT_EQ(slots.release(1, "public", "t", 2), std::nullopt);
  EXPECT_EQ(slots.release(1, "public", "t2", 1), kept);
}

}  // namespace
}  // namespace vesk::server
