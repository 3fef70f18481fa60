// Push frames byte for byte: the frame's three members, the event names, the
// small payloads and the scope's escapes.

#include "server/wire/push_frame.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace vesk::server {
namespace {

// Writes push frames and compares the whole text, then checks the table of event names against the
// tag values. The first test covers events with small payloads, where the scope, event name and
// data can be read in a single line. The second walks the tags from zero up to push_event_count,
// so the order of the names matters as much as their spelling.
TEST(PushFrame, SmallEventsByteForByte) {
  struct Case {
    PushFrame frame;
    // Serves both as the expected frame and as the trace that identifies the case on failure.
    std::string text;
  };
  // Events without fields still write "data" as an empty object. The catalogue version is the
  // largest 64-bit unsigned value and must come out digit for digit, which a detour through a
  // double would not preserve. Access is a plain word for three states but an object when
  // read-only, since that one carries a reason. The connection's message is left out when absent,
  // not written as null.
  const Case cases[] = {
      {resync_frame(), R"({"scope":"*","event":"resync","data":{}})"},
      {{"*", push::Connections{}}, R"({"scope":"*","event":"connections","data":{}})"},
      {{"*", push::Keymap{}}, R"({"scope":"*","event":"keymap","data":{}})"},
      {{"history", push::HistoryCleared{}}, R"({"scope":"history","event":"history.cleared","data":{}})"},
      {{"agent", push::AgentAccessChanged{}}, R"({"scope":"agent","event":"agent.accessChanged","data":{}})"},
      {{"agent", push::AgentActivityCleared{}}, R"({"scope":"agent","event":"agent.activityCleared","data":{}})"},
      {{"agent", push::AgentSessions{3}}, R"({"scope":"agent","event":"agent.sessions","data":{"connected":3}})"},
      {{"c1/public.t", push::Rows{push::Rows::Reason::Saved}},
       R"({"scope":"c1/public.t","event":"rows","data":{"reason":"saved"}})"},
      {{"c1/public.t", push::Rows{push::Rows::Reason::Refreshed}},
       R"({"scope":"c1/public.t","event":"rows","data":{"reason":"refreshed"}})"},
      {{"4", push::CatalogChanged{4, 18446744073709551615ULL}},
       R"({"scope":"4","event":"catalog.changed","data":{"conn":4,"version":18446744073709551615}})"},
      {{"c1", push::Connection{TableAccessDto::writable(), false, "dev", std::nullopt}},
       R"({"scope":"c1","event":"connection","data":{"access":"writable","readOnly":false,"env":"dev"}})"},
      {{"c1", push::Connection{TableAccessDto::locked(), false, "prod", "Unlock to edit"}},
       R"({"scope":"c1","event":"connection","data":{"access":"locked","readOnly":false,"env":"prod","message":"Unlock to edit"}})"},
      {{"c1", push::Connection{TableAccessDto::unavailable(), false, "qa", std::nullopt}},
       R"({"scope":"c1","event":"connection","data":{"access":"unavailable","readOnly":false,"env":"qa"}})"},
      {{"c1", push::Connection{TableAccessDto::read_only("Opened read-only"), true, "prod", std::nullopt}},
       R"({"scope":"c1","event":"connection","data":{"access":{"readOnly":"Opened read-only"},"readOnly":true,"env":"prod"}})"},
      // Quote, backslash, line feed and U+0001 escaped; solidus, U+007F and non-ASCII as they are.
      {{std::string("a\"b\\c\nd\x01/\x7f\xc3\xa9"), push::Keymap{}},
       "{\"scope\":\"a\\\"b\\\\c\\nd\\u0001/\x7f\xc3\xa9\",\"event\":\"keymap\",\"data\":{}}"},
  };
  for (const Case& c : cases) {
    // The cases share one assertion line, so the trace is what tells them apart.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(write_push_frame(c.frame), c.text);
  }
}

TEST(PushFrame, ThirtySevenDistinctNames) {
  // The position in this list is the numeric value of the tag. A new event has to be entered at
  // the place its tag has, or the names after it no longer match.
  const std::string expected[] = {
      "changes",        "rows",           "connection",          "view",
      "workspace",      "settings",       "prefs",               "connections",
      "tunnels",        "keymap",         "session",             "job.started",
      "job.progress",   "job.ended",      "run.session",         "run.started",
      "run.statement",  "run.warning",    "run.extra",           "run.wrapper",
      "run.ended",      "history.added",  "history.cleared",     "catalog.changed",
      "search.started", "search.table",   "search.hit",          "search.failed",
      "search.ended",   "agent.accessChanged", "agent.approvalRequested", "agent.approvalResolved",
      "agent.activityAdded", "agent.activityUpdated", "agent.activityCleared", "agent.sessions",
      "resync",
  };
  // The array takes its size from its initialisers, so an event added without a name here stops
  // the build instead of going unchecked, and the loop below cannot run past the end.
  static_assert(std::size(expected) == push_event_count);
  for (std::size_t i = 0; i < push_event_count; ++i) {
    // The expected names differ from one another, so equality at every position also proves that
    // no two tags share a name.
    EXPECT_EQ(push_event_name(static_cast<PushEventTag>(i)), expected[i]) << i;
  }
}

}  // namespace
}  // namespace vesk::server
