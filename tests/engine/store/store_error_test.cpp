/*
 * Pins the texts a StoreError gives, both for display and for debugging, and how it turns into the
 * engine's VeskError. Most errors keep their display text, led by the caller's words if there are
 * some. A write refused because the database is held or the disk is full gets one fixed sentence
 * instead.
 */
#include "engine/store/store_error.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine/connections/keychain.h"
#include "engine/store/store_refusal.h"

namespace vesk::engine {
namespace {

TEST(StoreError, DisplayTexts) {
  struct Case {
    StoreError error;
    const char* text;
    const char* debug;
  };
  // The SQLite result code shows in the debug text but not in the display text. An empty detail
  // leaves the prefix with its trailing space.
  const Case cases[] = {
      {StoreError::sqlite("database is locked", 5), "local database: database is locked",
       "Sqlite(\"database is locked\", code 5)"},
      {StoreError::json("syntax error"), "saved state: syntax error", "Json(\"syntax error\")"},
      {StoreError::secret(""), "keychain: ", "Secret(\"\")"},
      {StoreError::newer_than_app(12, 10), "this data was written by a newer VESK (version 12, this app knows 10)",
       "NewerThanApp { found: 12, supported: 10 }"},
      {StoreError::corrupt("SSH port"), "saved data is damaged: SSH port", "Corrupt(\"SSH port\")"},
      {StoreError::out_of_range("activity ms"), "activity ms is too large to save", "OutOfRange(\"activity ms\")"},
      {StoreError::io(std::make_error_code(std::errc::permission_denied)), "file: Permission denied",
       "Io(\"Permission denied\")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.what(), c.text);
    EXPECT_EQ(debug_string(c.error), c.debug);
  }
}

TEST(StoreError, ConversionsKeepOnlyTheText) {
  EXPECT_EQ(store_error_from_secret(KeychainError{"The secret file is damaged"}).what(),
            "keychain: The secret file is damaged");
  const auto error = engine_error_from_state_error(StoreError::corrupt("env staging"));
  EXPECT_EQ(error.kind, core::ErrorKind::Other);
  EXPECT_EQ(error.message, "saved data is damaged: env staging");
  // An ordinary error fills neither field; a refused write, tested below, puts the library's text
  // in detail.
  EXPECT_FALSE(error.hint || error.detail);
}

TEST(StoreError, ARefusedWriteReadsAsOneSentencePerCause) {
  const std::string held =
      "VESK could not write to its own database (another program holds it), so nothing was changed. Try again once "
      "that program lets it go.";
  const std::string full =
      "VESK could not write to its own database (the disk is full), so nothing was changed. Try again once the disk "
      "has free space.";
  struct Case {
    StoreError error;
    std::optional<std::string> message;  // none: the display text, led by the caller's words
  };
  // Extended SQLite codes carry the primary code in their low byte: 5 | (3 << 8) is 773, and 773 &
  // 0xff is 5 again, so it must count as held. A full disk can come from SQLite as code 13 or from
  // the file system as an error_code, and both give the same sentence.
  const Case cases[] = {
      {StoreError::sqlite("database is locked", 5), held},
      {StoreError::sqlite("database table is locked", 6), held},
      {StoreError::sqlite("database is locked", 5 | (3 << 8)), held},  // SQLITE_BUSY_SNAPSHOT
      {StoreError::sqlite("database or disk is full", 13), full},
      {StoreError::io(std::make_error_code(std::errc::no_space_on_device)), full},
      {StoreError::sqlite("constraint failed", 19), std::nullopt},
      {StoreError::io(std::make_error_code(std::errc::permission_denied)), std::nullopt},
  };
  for (const Case& c : cases) {
    const core::VeskError error = engine_error_from_state_error(c.error, "Could not save the labels: ");
    EXPECT_EQ(error.kind, core::ErrorKind::Other) << c.error.what();
    // The fixed sentence is complete in itself, so the caller's lead is dropped for it and kept
    // for the other errors.
    EXPECT_EQ(error.message, c.message.value_or("Could not save the labels: " + c.error.what()));
    EXPECT_EQ(store_error_text(c.error), c.message.value_or(c.error.what()));
    // Both sorts have the kind Other, so the refusal has to be recognised by something else than
    // the kind.
    EXPECT_EQ(is_store_refusal(error), c.message.has_value()) << c.error.what();
    // The library's words stay at hand for a refused write.
    if (c.message) {
      EXPECT_EQ(error.detail, c.error.what());
    }
  }
  // The second argument replaces the middle part of the sentence, here for an action that is not a
  // change.
  EXPECT_EQ(store_refusal_text(StoreRefusal::Held, "nothing was sent"),
            "VESK could not write to its own database (another program holds it), so nothing was sent. Try again "
            "once that program lets it go.");
}

}  // namespace
}  // namespace vesk::engine
