/*
 * Writes themes and the gallery replies, mostly straight from the engine's own records. A
 * definition nests a token set for its light and dark sides, and each set may nest code colours.
 * The CSS property map takes another path: it is turned into a JSON value instead of being
 * described by a field table.
 */
#include "server/wire/theme_replies.h"

#include "server/wire/encode/reply_types.h"
#include "server/wire/encode/reply_value.h"

namespace vesk::server {

const ReplyOps& ReplyOf<engine::CodeTokens>::ops() {
  using R = engine::CodeTokens;
  // These keys are also read back from theme files and settings, so a changed string here needs
  // the same change in the params reader.
  static const ReplyRecordType type({
      reply_field<&R::keyword>("keyword"),
      reply_field<&R::string>("string"),
      reply_field<&R::number>("number"),
      reply_field<&R::literal>("literal"),
      reply_field<&R::type_name>("typeName"),
  });
  return type.ops;
}

const ReplyOps& ReplyOf<engine::ThemeTokens>::ops() {
  using R = engine::ThemeTokens;
  // A theme without code colours has no "code" key at all, rather than a null one.
  static const ReplyRecordType type({
      reply_field<&R::surface>("surface"),
      reply_field<&R::side>("side"),
      reply_field<&R::ink>("ink"),
      reply_field<&R::line>("line"),
      reply_field<&R::accent>("accent"),
      omitted_when_absent<&R::code>("code"),
  });
  return type.ops;
}

const ReplyOps& ReplyOf<engine::ThemeDefinition>::ops() {
  using R = engine::ThemeDefinition;
  static const ReplyRecordType type({
      reply_field<&R::id>("id"),
      reply_field<&R::name>("name"),
      reply_field<&R::light>("light"),
      reply_field<&R::dark>("dark"),
  });
  return type.ops;
}

const ReplyOps& ReplyOf<ThemesResult>::ops() {
  static const ReplyRecordType type(
      {reply_field<&ThemesResult::builtin>("builtin"), reply_field<&ThemesResult::custom>("custom")});
  return type.ops;
}

const ReplyOps& ReplyOf<engine::ThemePreview>::ops() {
  using R = engine::ThemePreview;
  // Both keys are written even when empty: a theme whose variables cannot be derived gives null
  // under "vars" and its problem under "error".
  static const ReplyRecordType type({reply_field<&R::vars>("vars"), reply_field<&R::error>("error")});
  return type.ops;
}

const ReplyOps& ReplyOf<engine::ThemeExtension>::ops() {
  using R = engine::ThemeExtension;
  // The member is namespace_name because namespace is a C++ keyword; clients see "namespace".
  static const ReplyRecordType type({
      reply_field<&R::namespace_name>("namespace"),
      reply_field<&R::name>("name"),
      reply_field<&R::display_name>("displayName"),
      reply_field<&R::description>("description"),
      reply_field<&R::version>("version"),
      reply_field<&R::license>("license"),
      reply_field<&R::downloads>("downloads"),
      reply_field<&R::icon_url>("iconUrl"),
      reply_field<&R::source_url>("sourceUrl"),
  });
  return type.ops;
}

const ReplyOps& ReplyOf<ReadThemeFileResult>::ops() {
  using R = ReadThemeFileResult;
  // The existing id keeps its key and is null when absent, unlike "code" in a token set.
  static const ReplyRecordType type({
      reply_field<&R::definition>("definition"),
      reply_field<&R::existing_id>("existingId"),
  });
  return type.ops;
}

const ReplyOps& ReplyOf<SearchThemeGalleryResult>::ops() {
  static const ReplyRecordType type({reply_field<&SearchThemeGalleryResult::extensions>("extensions")});
  return type.ops;
}

const ReplyOps& ReplyOf<engine::InstallThemeExtensionResult>::ops() {
  using R = engine::InstallThemeExtensionResult;
  static const ReplyRecordType type({
      reply_field<&R::added>("added"),
      reply_field<&R::existing_ids>("existingIds"),
  });
  return type.ops;
}

// The map is converted as it stands, so its property names become the top-level keys with no
// wrapping key around them.
base::json::Value theme_payload_reply(const ThemePayloadResult& payload) { return to_reply_value(payload); }

}  // namespace vesk::server
