/*
 * Writes one database entry as a flat record. The environment goes out through the word table
 * declared in danger_dto.h, which is why that header is included.
 */
#include "server/wire/database_entry_dto.h"

#include "server/wire/danger_dto.h"
#include "server/wire/encode/reply_types.h"

namespace vesk::server {

// Eleven keys are written for every entry, and labelId makes a twelfth only when the entry has
// one.
const ReplyOps& ReplyOf<DatabaseEntryDto>::ops() {
  using R = DatabaseEntryDto;
  static const ReplyRecordType type({
      reply_field<&R::name>("name"),
      reply_field<&R::current>("current"),
      reply_field<&R::size_bytes>("sizeBytes"),
      reply_field<&R::size_words>("sizeWords"),
      reply_field<&R::file>("file"),
      reply_field<&R::env>("env"),
      reply_field<&R::env_suggested>("envSuggested"),
      reply_field<&R::read_only>("readOnly"),
      reply_field<&R::hidden>("hidden"),
      reply_field<&R::is_default>("isDefault"),
      reply_field<&R::can_connect>("canConnect"),
      omitted_when_absent<&R::label_id>("labelId"),
  });
  return type.ops;
}

}  // namespace vesk::server
