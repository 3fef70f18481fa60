// A failed object apply read back into what happened: the failure classes
// in their order, the count before " earlier DDL steps completed", and the
// owner's sentence.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine/designer/object_outcome.h"

namespace vesk::engine {
namespace {

using core::ErrorKind;

// Without a hint the error is returned as built. With one, the error is moved through with_hint.
core::VeskError failure(ErrorKind kind, std::string message, std::optional<std::string> hint = std::nullopt) {
  core::VeskError error(kind, std::move(message));
  if (hint) return std::move(error).with_hint(std::move(*hint));
  return error;
}

TEST(ObjectOutcomeTest, EarlierStepsAreTheWordBeforeTheMarker) {
  struct Case {
    std::optional<std::string> hint;
    std::optional<std::uint64_t> count;
  };
  // The whole word before the marker has to read as a number: "+3" gives 3, but "2x" and a bare
  // sign give nothing. 18446744073709551616 is 2 to the 64th, one more than the count can hold,
  // and gives no count instead of wrapping to 0. A real 0 differs from no count, and the classes
  // below depend on that.
  const Case cases[] = {
      {"2 earlier DDL steps completed and may remain applied.", 2},
      {"After +3 earlier DDL steps completed", 3},
      {"0 earlier DDL steps completed", 0},
      {" earlier DDL steps completed", std::nullopt},
      {"+ earlier DDL steps completed", std::nullopt},
      {"- earlier DDL steps completed", std::nullopt},
      {"2x earlier DDL steps completed", std::nullopt},
      {"18446744073709551616 earlier DDL steps completed", std::nullopt},
      {"2 steps completed", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(earlier_steps_completed(failure(ErrorKind::Other, "x", c.hint)), c.count) << c.hint.value_or("(none)");
  }
}

TEST(ObjectOutcomeTest, ClassesInTheirOrder) {
  struct Case {
    core::VeskError error;
    bool atomic;
    ObjectFailureClass cls;
  };
  // Earlier rules win over later ones: a lost connection stays UnknownConnection even when its
  // hint speaks of a rollback. A count in the hint decides next to the flag: 0 steps is Kept, 2
  // steps is Partial. When no wording or kind matches, as with a plain "Boom", the atomic flag
  // decides: Unknown if true, Partial if false. "did not finish" is tested with false because that
  // fallback would have said Partial.
  const Case cases[] = {
      {failure(ErrorKind::Lost, "Gone", "The definition transaction was rolled back."), true,
       ObjectFailureClass::UnknownConnection},
      {core::VeskError::other("The database worker stopped"), true, ObjectFailureClass::UnknownConnection},
      // The same words with a hint are another failure.
      {failure(ErrorKind::Other, "The database worker stopped", "x"), true, ObjectFailureClass::Unknown},
      {failure(ErrorKind::Other, "Boom", "The outcome could not be confirmed."), true, ObjectFailureClass::Unknown},
      {failure(ErrorKind::Other, "The definition change did not finish. Verify."), false, ObjectFailureClass::Unknown},
      {failure(ErrorKind::Other, "Boom", "The definition transaction was rolled back."), true,
       ObjectFailureClass::RolledBack},
      {failure(ErrorKind::Other, "Boom", "0 earlier DDL steps completed"), false, ObjectFailureClass::Kept},
      {failure(ErrorKind::Other, "Boom", "2 earlier DDL steps completed"), false, ObjectFailureClass::Partial},
      {failure(ErrorKind::ReadOnly, "Read only"), true, ObjectFailureClass::Kept},
      {failure(ErrorKind::Other, "Other objects depend on this definition"), true, ObjectFailureClass::Kept},
      {failure(ErrorKind::Other, "Use a VIEW definition"), false, ObjectFailureClass::Kept},
      {failure(ErrorKind::Other, "Boom"), true, ObjectFailureClass::Unknown},
      {failure(ErrorKind::Other, "Boom"), false, ObjectFailureClass::Partial},
  };
  for (const Case& c : cases) {
    // The printed error tells which row failed, since the rows have no names.
    EXPECT_EQ(classify_object_failure(c.error, c.atomic), c.cls) << core::debug_string(c.error);
  }
}

TEST(ObjectOutcomeTest, MessagesSayWhatHappened) {
  // Dots at the end of the message are cut before the sentence is closed, so "dropped..." doesn't
  // run on as "dropped....".
  EXPECT_EQ(object_failure_message(failure(ErrorKind::Lost, "Connection dropped..."), ObjectFailureClass::UnknownConnection,
                                   true),
            "Connection dropped. The outcome of this change is unknown: it may or may not have been applied. Check "
            "the object's definition before trying again.");
  // A hint with text is used in place of the class's own sentences, and "Your draft is kept." is
  // not added a second time.
  EXPECT_EQ(object_failure_message(failure(ErrorKind::Other, "Boom.", "The definition transaction was rolled back. Your draft is kept."),
                                   ObjectFailureClass::RolledBack, true),
            "Boom. The definition transaction was rolled back. Your draft is kept.");
  // A hint of blanks counts as none, so the sentence for Kept is used. The advice to run it again
  // comes from the Retryable kind.
  EXPECT_EQ(object_failure_message(failure(ErrorKind::Retryable, "Deadlock", "  "), ObjectFailureClass::Kept, true),
            "Deadlock. Nothing was changed. Running it again usually works. Your draft is kept.");
  // The same Retryable error gets no such advice when the class is Partial, where some steps may
  // already stand, and it doesn't claim that nothing was changed.
  EXPECT_EQ(object_failure_message(failure(ErrorKind::Retryable, "Deadlock"), ObjectFailureClass::Partial, false),
            "Deadlock. Your draft is kept.");
}

}  // namespace
}  // namespace vesk::engine
