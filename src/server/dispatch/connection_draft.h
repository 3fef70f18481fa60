#pragma once
// The connection form's draft and secret updates as the engine saves them:
// the saved connection with blank optional texts dropped and "~" expanded
// in its paths, and each secret update as a secret change.

#include <expected>
#include <optional>

#include "engine/connections/saved_connection.h"
#include "engine/store/connection_rows.h"
#include "server/params/connection_draft_dto.h"
#include "server/wire/error_dto.h"

namespace vesk::server {

// The draft as a saved connection; a blank id is left empty for the save to
// fill in.
engine::SavedConnection saved_connection_of_draft(const params::ConnectionDraftDto& draft);

// The connection settings alone, on top of `base` (id, name and sidebar place kept).
void apply_connection_spec(engine::SavedConnection& connection, const params::ConnectionSpecDto& spec);

struct SecretUpdate {
  engine::SecretChange change;
  bool url_had_no_password = false;
};

// An absent update keeps the stored secret. "fromUrl" takes the URL's
// password; a URL without one keeps the stored secret and says so; a text
// that is no database URL is refused.
std::expected<SecretUpdate, ErrorDto> secret_update(const std::optional<params::Strict>& update);

}  // namespace vesk::server
