/*
 * Writes the theme preview reply with both keys present, using null for whichever of vars and
 * error is absent.
 */
#include "server/wire/theme_preview_reply.h"

#include "server/wire/encode/reply_types.h"

namespace vesk::server {

const ReplyOps& ReplyOf<PreviewThemeResult>::ops() {
  using R = PreviewThemeResult;
  static const ReplyRecordType type({reply_field<&R::vars>("vars"), reply_field<&R::error>("error")});
  return type.ops;
}

}  // namespace vesk::server
