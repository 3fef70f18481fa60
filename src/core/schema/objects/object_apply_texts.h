#pragma once
// The words by which an object apply's failure tells how far it got. The
// core writes them into its failures and the engine reads them back to say
// whether the change took effect, so both sides use these constants.

#include <array>
#include <string_view>

namespace vesk::core {

// In the hint of a failure whose COMMIT or connection failed.
inline constexpr std::string_view object_outcome_unconfirmed = "could not be confirmed";
// In the hint of a failure inside a transaction that was undone.
inline constexpr std::string_view object_change_rolled_back = "rolled back";
// In the hint of a statement-by-statement failure, right after the count of
// statements that completed before it.
inline constexpr std::string_view earlier_steps_completed_marker = " earlier DDL steps completed";
// The start of the message of a run that stopped before its end.
inline constexpr std::string_view definition_change_unfinished = "The definition change did not finish";

// The starts of the refusals given before any statement runs.
inline constexpr std::array<std::string_view, 18> object_refusal_starts{
    "The object changed after review",
    "Other objects depend on this definition",
    "This object no longer exists",
    "An object definition must contain one complete",
    "Enter a definition",
    "Use CREATE for this object",
    "Use a ",
    "The object name is missing",
    "The definition must keep the selected object's schema and name",
    "SQLite has no stored routines",
    "A trigger must name its owning table",
    "A trigger needs its owning table",
    "The trigger must keep its owning table",
    "Keep the routine arguments unchanged",
    "Use ALTER SEQUENCE to preserve",
    "A PostgreSQL trigger needs its owning table",
    "Materialized views can be inspected here",
    "This MySQL server uses AUTO_INCREMENT",
};

}  // namespace vesk::core
