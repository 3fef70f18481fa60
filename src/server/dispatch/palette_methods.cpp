/*
 * Turns the engine's palette items and command entries into wire replies. A spotlight request has
 * its query length checked first, then the engine builds the items for the query and mode, and
 * each item is moved field by field into a DTO, its target passing through a variant-to-variant
 * mapping. The command list takes no input and skips the check. Neither keeps state between calls.
 */
#include "server/dispatch/palette_methods.h"

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "engine/shell/command_list.h"
#include "engine/shell/palette_context.h"
#include "server/dispatch/request_limits.h"
#include "server/wire/encode/reply_value.h"
#include "server/wire/shell_replies.h"

namespace vesk::server {

namespace {

constexpr std::size_t query_max_chars = 1000;

// Maps each engine alternative to its wire counterpart. The target is taken by value and visited
// as an lvalue, so the strings can be moved out of it instead of copied.
CommandTargetDto target_of(engine::PaletteTarget target) {
  namespace to = command_target;
  namespace from = engine::palette_target;
  return std::visit(
      [](auto& chosen) -> CommandTargetDto {
        using T = std::decay_t<decltype(chosen)>;
        if constexpr (std::is_same_v<T, from::Table>) {
          return to::Table{std::move(chosen.connection), std::move(chosen.schema), std::move(chosen.name)};
        } else if constexpr (std::is_same_v<T, from::Connect>) {
          return to::Connect{std::move(chosen.connection)};
        } else if constexpr (std::is_same_v<T, from::New>) {
          return to::New{};
        } else if constexpr (std::is_same_v<T, from::Refresh>) {
          return to::Refresh{};
        } else if constexpr (std::is_same_v<T, from::Query>) {
          return to::Query{std::move(chosen.connection), std::move(chosen.sql)};
        } else if constexpr (std::is_same_v<T, from::Saved>) {
          return to::Saved{std::move(chosen.id)};
        } else if constexpr (std::is_same_v<T, from::Tab>) {
          return to::Tab{chosen.id};
        } else if constexpr (std::is_same_v<T, from::Command>) {
          return to::Command{std::move(chosen.id)};
        } else {
          // Takes whatever the tests above did not name. A new engine alternative needs its own
          // branch: without one it either fails to compile here or, if it has these two members,
          // goes out as a Database.
          return to::Database{std::move(chosen.connection), std::move(chosen.database)};
        }
      },
      target);
}

}  // namespace

MethodResult spotlight_reply(const engine::EngineContext& engine, const params::SpotlightParams& params) {
  // The view borrows the text inside params; a query left out reads as empty and passes the length
  // check.
  const std::string_view query = params.query ? params.query->view() : std::string_view();
  if (auto over = check_max_chars("The query", query, query_max_chars)) {
    return std::unexpected(ErrorDto::refused(std::move(*over)));
  }
  // The cast carries the number over unchanged, so both mode enums must give the same value to the
  // same mode.
  const auto mode = static_cast<engine::PaletteMode>(params.mode);
  SpotlightResult reply;
  for (engine::PaletteItem& item : engine::command_palette_items(engine, query, mode)) {
    reply.items.push_back(SpotlightItemDto{std::move(item.group), std::move(item.title), std::move(item.meta),
                                           item.env, std::move(item.glyph), target_of(std::move(item.target)),
                                           item.enabled, std::move(item.keys), std::move(item.search_text)});
  }
  // Filled in whether or not items were found.
  reply.empty_message = engine::quick_open_empty_text(query, mode);
  return to_reply_value(reply);
}

MethodResult command_list_reply(const engine::EngineContext& engine) {
  ListCommandsResult reply;
  for (engine::CommandListEntry& entry : engine::list_commands(engine)) {
    reply.items.push_back(CommandEntryDto{std::move(entry.id), std::move(entry.group), std::move(entry.title),
                                          std::move(entry.keys), std::move(entry.glyph), entry.available});
  }
  return to_reply_value(reply);
}

}  // namespace vesk::server
