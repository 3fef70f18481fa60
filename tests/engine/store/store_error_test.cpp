#include "engine/store/store_error.h"

#include <gtest/gtest.h>

#include "engine/connections/keychain.h"

namespace vesk::engine {
namespace {

TEST(StoreError, DisplayTexts) {
  struct Case {
    StoreError error;
    const char* text;
    const char* debug;
  };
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
  EXPECT_FALSE(error.hint || error.detail);
}

}  // namespace
}  // namespace vesk::engine
