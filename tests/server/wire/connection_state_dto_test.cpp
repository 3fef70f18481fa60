// The live state of a connection: "seq" first, the tag, and the connected
// state's optional keys left out (never null) when absent.

#include "server/wire/connection_state_dto.h"

#include <gtest/gtest.h>

#include "base/json/writer.h"
#include "engine/connections/saved_connection.h"
#include "engine/sessions/connection_state.h"
#include "server/wire/encode/reply_value.h"

namespace vesk::server {
namespace {

namespace json = base::json;
using engine::ConnectionState;

// Writes the record by both routes, through a JSON value and straight into a writer, and returns
// the first text. Every golden text checked through this helper therefore covers both. The check
// is an EXPECT because ASSERT cannot be used in a function that returns a value.
std::string text_of(const ConnectionStateDto& dto) {
  const std::string value = json::to_string(to_reply_value(dto));
  std::string streamed;
  // The writer puts its output into the string it is given, so the string has to be declared first
  // and outlive it.
  json::Writer w(streamed);
  write_reply_record(w, dto);
  EXPECT_EQ(streamed, value) << "the frame writer and the value writer disagree";
  return value;
}

// Builds a connected state on handle 7. Without an argument there is no tunnel, and the "tunnel"
// key is then missing from the text.
ConnectionState open_state(std::optional<core::TunnelFacts> tunnel = std::nullopt) {
  core::OpenFacts facts;
  facts.server_version = "PostgreSQL 15.6";
  facts.table_count = 12;
  facts.tunnel = std::move(tunnel);
  return ConnectionState{ConnectionState::Open{7, facts, {}}};
}

TEST(ConnectionStateDto, GoldenTexts) {
  const OpenDatabaseFacts none;
  // Has every fact set. The idle and lost rows receive it on purpose: their texts show that these
  // facts are written for a connected state and ignored otherwise.
  OpenDatabaseFacts full;
  full.database = "shop";
  full.env = engine::Environment::Prod;
  full.label_id = "lbl-1";
  full.read_only = true;
  OpenDatabaseFacts writable = full;
  writable.read_only = false;

  struct Row {
    ConnectionStateDto dto;
    const char* text;
  };
  // The largest sequence number, 18446744073709551615, is the maximum of an unsigned 64-bit
  // integer. A detour through a double would round it and a signed type would print -1. Inside the
  // tunnel a missing session id is written as null, while the tunnel key itself is left out when
  // there is no tunnel.
  const Row rows[] = {
      {connection_state_dto(1, ConnectionState{ConnectionState::Closed{}}, nullptr, full), R"({"seq":1,"state":"idle"})"},
      {connection_state_dto(2, ConnectionState{ConnectionState::Connecting{}}, nullptr, none),
       R"({"seq":2,"state":"connecting"})"},
      {connection_state_dto(18446744073709551615ull, open_state(), nullptr, none),
       R"({"seq":18446744073709551615,"state":"connected","conn":7,"version":"PostgreSQL 15.6","tableCount":12})"},
      {connection_state_dto(3, open_state(core::TunnelFacts{core::TunnelKind::Ssm, 15432, std::nullopt, 1700000000000}),
                            nullptr, full),
       R"({"seq":3,"state":"connected","conn":7,"version":"PostgreSQL 15.6","tableCount":12,)"
       R"("tunnel":{"kind":"ssm","localPort":15432,"sessionId":null,"openedAtMs":1700000000000},)"
       R"("database":"shop","env":"prod","labelId":"lbl-1","readOnly":true})"},
      // Not read only: the key is left out, never written false.
      {connection_state_dto(4, open_state(core::TunnelFacts{core::TunnelKind::Ssh, 2222, "s-1", 5}), nullptr, writable),
       R"({"seq":4,"state":"connected","conn":7,"version":"PostgreSQL 15.6","tableCount":12,)"
       R"("tunnel":{"kind":"ssh","localPort":2222,"sessionId":"s-1","openedAtMs":5},)"
       R"("database":"shop","env":"prod","labelId":"lbl-1"})"},
      {connection_state_dto(5, ConnectionState{ConnectionState::Lost{core::VeskError::other("gone")}}, nullptr, full),
       R"({"seq":5,"state":"lost","error":{"kind":"other","message":"gone","hint":null,"detail":null}})"},
  };
  for (const Row& row : rows) EXPECT_EQ(text_of(row.dto), row.text);
}

// Converts the same failed state twice, with and without the saved connection, so the pointer is
// the only difference between the two records.
TEST(ConnectionStateDto, FailedStateExplainsWithTheSavedConnection) {
  engine::SavedConnection saved;
  saved.id = "c1";
  saved.host = "db.example.com";
  saved.username = "owner";
  core::VeskError error = core::VeskError::other("password authentication failed");
  // Set by hand because other() gives a different kind, and the text has to say "auth".
  error.kind = core::ErrorKind::Auth;
  const ConnectionStateDto with = connection_state_dto(9, ConnectionState{ConnectionState::Failed{error}}, &saved, {});
  const ConnectionStateDto without = connection_state_dto(9, ConnectionState{ConnectionState::Failed{error}}, nullptr, {});
  // std::get throws when the variant holds another state, so a wrong state ends the test here. The
  // reference points into the record above, which stays alive to the end.
  const auto& failed = std::get<connection_state::Failed>(with.state);
  EXPECT_EQ(failed.error.kind, "auth");
  EXPECT_TRUE(failed.error.failure.has_value());
  const std::string text = text_of(with);
  // Searching backwards from position 0 can match only at the very start, so a result of 0 means
  // the text begins with this prefix.
  EXPECT_EQ(text.rfind(R"({"seq":9,"state":"failed","error":{"kind":"auth",)", 0), 0u) << text;
  EXPECT_NE(text.find(R"("failure":)"), std::string::npos) << text;
  // Without a saved connection the error is still there, but no failure explanation is attached.
  EXPECT_FALSE(std::get<connection_state::Failed>(without.state).error.failure.has_value());
}

}  // namespace
}  // namespace vesk::server
