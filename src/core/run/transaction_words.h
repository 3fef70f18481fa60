#pragma once
// How the run loop and the SQL session tell, from a statement's first words,
// that it opens or ends a transaction. Both must agree, or a session would
// count statements into a transaction the loop thinks ended.

#include <array>
#include <string>
#include <string_view>

#include "core/engine/engine_kind.h"

namespace vesk::core {

// The first three words of a statement (other tokens between them passed
// over), upper-cased; missing words are empty. Lexed with the no-session
// flags.
struct LeadingWords {
  std::array<std::string, 3> words;

  const std::string& first() const { return words[0]; }
};

LeadingWords leading_words(std::string_view text, SqlDialect dialect);

// BEGIN or START.
bool opens_transaction(const LeadingWords& words);

// COMMIT, END, ABORT, or a ROLLBACK that is not a ROLLBACK TO a savepoint.
bool ends_transaction(const LeadingWords& words);

// The statement's label is one of the transaction commands: XA, END, BEGIN,
// ABORT, COMMIT, RELEASE, ROLLBACK, SAVEPOINT, START TRANSACTION.
bool is_transaction_command(std::string_view text, SqlDialect dialect);

}  // namespace vesk::core
