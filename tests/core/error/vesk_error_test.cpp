/*
 * Pins the numbering and both spellings of the error kinds, and how an error record is built,
 * printed, changed and copied. The kinds are checked from one table, where each row is tested in
 * both directions. The record tests compare single fields or the whole debug string, so a field
 * that is lost, shared between copies or printed differently fails here.
 */
#include "core/error/vesk_error.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace vesk::core {
namespace {

TEST(ErrorKind, WireAndDebugNamesFollowTheNumbering) {
  struct Case {
    ErrorKind kind;
    int number;
    const char* debug;
    const char* wire;
  };
  const Case cases[] = {
      {ErrorKind::Auth, 0, "Auth", "auth"},
      {ErrorKind::Unreachable, 1, "Unreachable", "unreachable"},
      {ErrorKind::Tls, 2, "Tls", "tls"},
      {ErrorKind::NotFound, 3, "NotFound", "notFound"},
      {ErrorKind::ReadOnly, 4, "ReadOnly", "readOnly"},
      {ErrorKind::Lost, 5, "Lost", "lost"},
      {ErrorKind::Skipped, 6, "Skipped", "skipped"},
      {ErrorKind::Conflict, 7, "Conflict", "conflict"},
      {ErrorKind::Cancelled, 8, "Cancelled", "cancelled"},
      {ErrorKind::HostKeyUnknown, 9, "HostKeyUnknown", "hostKeyUnknown"},
      {ErrorKind::HostKeyChanged, 10, "HostKeyChanged", "hostKeyChanged"},
      {ErrorKind::Other, 11, "Other", "other"},
      {ErrorKind::OutcomeUnknown, 12, "OutcomeUnknown", "outcomeUnknown"},
      {ErrorKind::Retryable, 13, "Retryable", "retryable"},
  };
  // The loop visits only the rows listed above, so this size check is what makes a kind added to
  // error_kind_count fail until it has a row here.
  ASSERT_EQ(std::size(cases), static_cast<std::size_t>(error_kind_count));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.debug);
    EXPECT_EQ(static_cast<int>(c.kind), c.number);
    EXPECT_EQ(wire_name(c.kind), c.wire);
    EXPECT_EQ(debug_name(c.kind), c.debug);
    // Reading the wire name back must give the same kind, so no two kinds can share a wire name.
    EXPECT_EQ(error_kind_from_wire(c.wire), c.kind);
  }
  // Parsing is case sensitive: the debug spelling "NotFound" is not taken for the wire spelling
  // "notFound", and an unknown name gives nullopt, not ErrorKind::Other.
  EXPECT_EQ(error_kind_from_wire("NotFound"), std::nullopt);
}

TEST(VeskError, NewRecordShowsOnlyItsMessage) {
  const VeskError error(ErrorKind::NotFound, "That table does not exist");
  EXPECT_EQ(error.what(), "That table does not exist");
  EXPECT_FALSE(error.hint || error.detail || error.line || error.host_key || error.server || error.column);
  EXPECT_EQ(debug_string(error),
            "VeskError { kind: NotFound, message: \"That table does not exist\", hint: none, detail: none, "
            "line: none, host_key: none, server: none, column: none }");
}

TEST(VeskError, WithHintReplacesTheEarlierHintOnly) {
  VeskError error = VeskError::other("Bad input").with_hint("first");
  error.line = 3;
  // The record is moved out and assigned back, so kind, line and message survive only if
  // replace_hint carries them along with the new hint.
  error = std::move(error).replace_hint("second");
  EXPECT_EQ(error.hint, "second");
  EXPECT_EQ(error.kind, ErrorKind::Other);
  EXPECT_EQ(error.line, 3u);
  EXPECT_EQ(error.message, "Bad input");
}

TEST(VeskError, OtherWithDetailKeepsTheSystemTextApart) {
  const auto io = std::make_error_code(std::errc::no_such_file_or_directory);
  const VeskError error = VeskError::other_with_detail("Could not read the file", io);
  EXPECT_EQ(error.kind, ErrorKind::Other);
  EXPECT_EQ(error.message, "Could not read the file");
  EXPECT_EQ(error.detail, io.message());
}

TEST(VeskError, CopiesOwnTheirHostKey) {
  VeskError original(ErrorKind::HostKeyChanged, "The server's host key changed");
  original.host_key = std::make_unique<HostKeyInfo>(
      HostKeyInfo{"db.example", 2222, "ssh-ed25519", "SHA256:abc", {"SHA256:old"}});
  original.server = "said \"no\"";
  VeskError copy = original;
  // Changing the original after the copy shows who owns what: if both records shared one
  // HostKeyInfo, the copy's list would now be empty too.
  original.host_key->previous.clear();
  ASSERT_NE(copy.host_key, nullptr);
  EXPECT_EQ(copy.host_key->previous, std::vector<std::string>{"SHA256:old"});
  EXPECT_NE(copy, original);
  // Quotes inside a value are printed with a backslash, so said "no" cannot be mistaken for the
  // end of the server field.
  EXPECT_EQ(debug_string(copy),
            "VeskError { kind: HostKeyChanged, message: \"The server's host key changed\", hint: none, "
            "detail: none, line: none, host_key: HostKeyInfo { host: \"db.example\", port: 2222, algorithm: "
            "\"ssh-ed25519\", fingerprint: \"SHA256:abc\", previous: [\"SHA256:old\"] }, server: \"said \\\"no\\\"\", "
            "column: none }");
}

}  // namespace
}  // namespace vesk::core
