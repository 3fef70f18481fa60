// Settings, preferences, the last session, the theme, quick open and the
// command list. A patch is checked whole before the engine sees it, and
// every failure of the two patches is answered "refused" with its message
// alone, so the owner reads one sentence and nothing was stored.

#include <string>
#include <utility>
#include <variant>

#include "engine/connections/prefs_changes.h"
#include "engine/sessions/last_session.h"
#include "engine/settings/apply_settings_patch.h"
#include "engine/settings/patch_checks.h"
#include "engine/settings/settings_cache.h"
#include "engine/shell/command_palette_stand_in.h"
#include "engine/store/settings_patch.h"
#include "engine/themes/theme_payload.h"
#include "server/dispatch/prefs_patch.h"
#include "server/dispatch/request_limits.h"
#include "server/dispatch/workspace_methods.h"
#include "server/params/prefs_patch_dto.h"
#include "server/params/settings_patch_params.h"
#include "server/params/workspace_lookup_params.h"
#include "server/wire/encode/reply_value.h"
#include "server/wire/settings_replies.h"
#include "server/wire/shell_replies.h"
#include "server/wire/theme_replies.h"

namespace vesk::server {

namespace {

constexpr std::size_t query_max_chars = 1000;

MethodResult refused(std::string message) { return std::unexpected(ErrorDto::refused(std::move(message))); }

MethodResult get_settings(const engine::EngineState& engine) {
  engine::SettingsCopy copy = engine::settings_copy_for_reply(engine);
  return to_reply_value(SettingsResult{copy.revision, std::move(copy.settings)});
}

MethodResult patch_settings(const engine::EngineContext& engine, const engine::SettingsPatchDto& patch) {
  if (auto failure = engine::check_appearance_patch(patch)) return refused(std::move(*failure));
  auto applied = engine::apply_settings_patch(engine, engine::settings_patch_to_json(patch));
  if (!applied) return refused(std::move(applied.error().message));
  return to_reply_value(SettingsResult{applied->revision, std::move(applied->settings)});
}

MethodResult get_prefs(const engine::EngineContext& engine) {
  engine::PublishedPrefs published = engine::cached_ui_prefs(engine);
  return to_reply_value(PrefsResult{published.rev, std::move(published.prefs)});
}

MethodResult patch_prefs(const engine::EngineContext& engine, const params::PrefsPatchDto& patch) {
  if (auto failure = check_prefs_patch(patch)) return refused(std::move(*failure));
  auto applied = engine::apply_prefs_patch(engine, base::json::Value(prefs_patch_to_json(patch)));
  if (!applied) return refused(std::move(applied.error().message));
  return to_reply_value(PrefsResult{applied->rev, std::move(applied->prefs)});
}

CommandTargetDto target_of(engine::PaletteTarget target) {
  namespace to = command_target;
  namespace from = engine::palette_target;
  return std::visit(
      [](auto& chosen) -> CommandTargetDto {
        using T = std::decay_t<decltype(chosen)>;
        if constexpr (std::is_same_v<T, from::Table>) {
          return to::Table{std::move(chosen.connection), chosen.schema.value_or(""), chosen.name.value_or("")};
        } else if constexpr (std::is_same_v<T, from::Connect>) {
          return to::Connect{std::move(chosen.connection)};
        } else if constexpr (std::is_same_v<T, from::New>) {
          return to::New{};
        } else if constexpr (std::is_same_v<T, from::Refresh>) {
          return to::Refresh{};
        } else if constexpr (std::is_same_v<T, from::Query>) {
          return to::Query{std::move(chosen.connection), chosen.sql.value_or("")};
        } else if constexpr (std::is_same_v<T, from::Saved>) {
          return to::Saved{std::move(chosen.id)};
        } else if constexpr (std::is_same_v<T, from::Tab>) {
          return to::Tab{chosen.id};
        } else if constexpr (std::is_same_v<T, from::Command>) {
          return to::Command{std::move(chosen.id)};
        } else {
          return to::Database{std::move(chosen.connection), chosen.database.value_or("")};
        }
      },
      target);
}

MethodResult spotlight(const engine::EngineContext& engine, const params::SpotlightParams& params) {
  const std::string_view query = params.query ? params.query->view() : std::string_view();
  if (auto over = check_max_chars("The query", query, query_max_chars)) return refused(std::move(*over));
  const auto mode = static_cast<engine::PaletteMode>(params.mode);
  SpotlightResult reply;
  for (engine::PaletteItem& item : engine::command_palette_items(engine, query, mode)) {
    reply.items.push_back(SpotlightItemDto{std::move(item.group), std::move(item.title), std::move(item.meta),
                                           item.env, std::move(item.glyph), target_of(std::move(item.target)),
                                           item.enabled, std::move(item.keys), std::move(item.search_text)});
  }
  reply.empty_message = engine::quick_open_empty_text(query, mode);
  return to_reply_value(reply);
}

MethodResult command_list(const engine::EngineContext& engine) {
  ListCommandsResult reply;
  for (engine::CommandListEntry& entry : engine::list_commands(engine)) {
    reply.items.push_back(CommandEntryDto{std::move(entry.id), std::move(entry.group), std::move(entry.title),
                                          std::move(entry.keys), std::move(entry.glyph), entry.available});
  }
  return to_reply_value(reply);
}

}  // namespace

bool answers_settings_method(Method method) {
  switch (method) {
    case Method::getSettings:
    case Method::patchSettings:
    case Method::getPrefs:
    case Method::getLastSession:
    case Method::patchPrefs:
    case Method::getTheme:
    case Method::spotlight:
    case Method::listCommands:
      return true;
    default:
      return false;
  }
}

MethodResult settings_method(UiRequest& request, const ArmContext& context) {
  const engine::EngineContext& engine = context.engine;
  switch (request.method()) {
    case Method::getSettings:
      return get_settings(*engine);
    case Method::patchSettings:
      return patch_settings(engine, request.params<engine::SettingsPatchDto>());
    case Method::getPrefs:
      return get_prefs(engine);
    case Method::getLastSession:
      return to_reply_value(engine::read_last_session(*engine->store));
    case Method::patchPrefs:
      return patch_prefs(engine, request.params<params::PrefsPatchDto>());
    case Method::getTheme: {
      // Absent means a light system.
      const bool system_dark = request.params<params::GetThemeParams>().system_dark.value_or(false);
      return theme_payload_reply(engine::theme_payload(*engine, system_dark));
    }
    case Method::spotlight:
      return spotlight(engine, request.params<params::SpotlightParams>());
    case Method::listCommands:
      return command_list(engine);
    default:
      return std::unexpected(not_available(request.method()));
  }
}

}  // namespace vesk::server
