/*
 * Carries a saved query between callers and the store; comparing two of them compares every field,
 * both times included.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/connections/environment.h"

namespace vesk::engine {

// One row of `saved_queries`.
struct SavedQuery {
  std::string id;
  std::string title;
  std::string note;  // empty when none
  std::string sql;
  std::string connection_id;
  std::string connection_name;
  Environment env = Environment::Dev;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  // Empty when the column is NULL, which differs from an empty text.
  std::optional<std::string> author;
  std::optional<std::string> database;

  friend bool operator==(const SavedQuery&, const SavedQuery&) = default;
};

}  // namespace vesk::engine
