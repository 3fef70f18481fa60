#pragma once
// A write the state database refused for a cause the owner can act on,
// read the same from every method: one sentence and one reply kind per
// cause, the library's own words kept in the detail.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error/vesk_error.h"
#include "engine/store/store_error.h"

namespace vesk::engine {

enum class StoreRefusal : std::uint8_t {
  Held,  // another program holds the database (SQLite's busy or locked)
  Full,  // the disk is full
};
std::optional<StoreRefusal> store_refusal_of(const StoreError& error);

// "VESK could not write to its own database (another program holds it), so
// nothing was changed. Try again once that program lets it go." `outcome`
// replaces "nothing was changed" where a caller can say more ("nothing was
// sent").
std::string store_refusal_text(StoreRefusal cause, std::string_view outcome = "nothing was changed");
// True for an error made from one of those sentences; the server answers
// it with the reply kind "refused", whichever method met it.
bool is_store_refusal(const core::VeskError& error);

// As `engine_error_from_state_error` (which gives a refused write its
// sentence, the display text as the detail), with any other display text
// led by `lead` ("Could not save the labels: ").
core::VeskError engine_error_from_state_error(const StoreError& error, std::string_view lead);
// The owner's text alone, for callers that answer a message.
std::string store_error_text(const StoreError& error);

}  // namespace vesk::engine
