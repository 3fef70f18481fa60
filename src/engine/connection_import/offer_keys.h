#pragma once  // Notes on this area: docs/engine/connection_import.md

#include <cstddef>
#include <string>
#include <string_view>

#include "engine/connection_import/import_candidate.h"
#include "engine/connection_import/import_kinds.h"
#include "engine/connections/saved_connection.h"

namespace vesk::engine::connection_import {

// Where a key part longer than this many characters is replaced by its
// digest: with every part of the longest key at this length, its
// separators, a repeat counter and the settings digest, a key stays well
// within the 800 characters the import method takes.
inline constexpr std::size_t offer_key_max_part_chars = 100;

// The part of an offer key that names the entry: the tool's key and the
// tool's own id of it, or else the route's settings (engine, host in ASCII
// lower case, port, user, database or file, SSH or SSM route), joined by
// ":". It comes out the same in every listing of the same file, so a pick
// is found again by it; a part longer than `offer_key_max_part_chars` is
// given as "~" and a digest of it, the same each time.
std::string offer_identity(ImportTool tool, const ImportCandidate& candidate);

// A short digest of the settings an owner confirms by picking an offer:
// engine, host, port, user, database, file, TLS and the SSH and SSM
// routes. Never of the password.
std::string offer_settings_digest(const SavedConnection& connection);

// The key an offer is listed and picked by: the identity (with its repeat
// counter), "~" and the settings digest.
std::string offer_key(std::string_view identity, std::string_view settings_digest);

// The identity of a key the listing made, or none for any other text.
std::optional<std::string_view> offer_key_identity(std::string_view key);

}  // namespace vesk::engine::connection_import
