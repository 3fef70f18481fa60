/*
 * Serves the keymap and theme methods of the ShellExtras family. The handler picks a branch by
 * method; the branch checks its params in the request's coroutine, so a refused request starts no
 * work, and then copies what it needs into that work. Keymap work runs through
 * run_blocking_and_await, while theme file and gallery work are coroutines of their own that are
 * spawned and awaited; a theme preview is answered at once. Engine errors pass through one
 * mapping, which turns the owner's refusals into "refused" and keeps the other kinds.
 */
#include <optional>
#include <string>
#include <utility>

#include "engine/shell/keymap/key_bindings.h"
#include "engine/shell/keymap/keymap_command.h"
#include "engine/themes/theme_methods.h"
#include "server/dispatch/decoder_params.h"
#include "server/dispatch/engine_errors.h"
#include "server/dispatch/family_frame.h"
#include "server/dispatch/family_handlers.h"
#include "server/dispatch/task_await.h"
#include "server/params/key_binding_params.h"
#include "server/params/theme_params.h"
#include "server/wire/encode/one_key_replies.h"
#include "server/wire/encode/reply_value.h"
#include "server/wire/keymap_replies.h"
#include "server/wire/theme_replies.h"

namespace vesk::server {

namespace {

using base::Async;

// A keymap or theme operation's error: kind Other is the owner's refusal.
MethodResult refused_or_kept(const core::VeskError& error) { return std::unexpected(error_with_refused_kind(error)); }

// Shared by the three calls that change bindings: each yields the view of the keymap or an error,
// and the view goes back whole.
MethodResult key_bindings_reply(core::Result<engine::KeyBindingsView> view) {
  if (!view) return refused_or_kept(view.error());
  return to_reply_value(*view);
}

// The braces fill the fields by position, so the order here must follow the declaration of
// engine::CodeTokens; all five are texts, and a swap would still compile.
engine::CodeTokens code_tokens_from_dto(const params::CodeTokensDto& dto) {
  return {dto.keyword.str(), dto.string.str(), dto.number.str(), dto.literal.str(), dto.type_name.str()};
}

engine::ThemeTokens theme_tokens_from_dto(const params::ThemeTokensDto& dto) {
  // The code tokens start as none and are filled only when the request has them, which keeps a
  // theme without code colours apart from one that sends them.
  engine::ThemeTokens tokens{dto.surface.str(), dto.side.str(), dto.ink.str(), dto.line.str(), dto.accent.str(),
                             std::nullopt};
  if (dto.code) tokens.code = code_tokens_from_dto(*dto.code);
  return tokens;
}

// Light stands before dark by position only; both have the same type, so exchanging them would
// compile and swap the two looks.
engine::ThemeDefinition theme_definition_from_dto(const params::ThemeDefinitionDto& dto) {
  return {dto.id.str(), dto.name.str(), theme_tokens_from_dto(dto.light), theme_tokens_from_dto(dto.dark)};
}

// Matched by name and not by number, so either enum may be reordered without changing what a
// request means.
engine::ThemeGallerySort gallery_sort(params::ThemeGallerySort sort) {
  switch (sort) {
    case params::ThemeGallerySort::Downloads: return engine::ThemeGallerySort::Downloads;
    case params::ThemeGallerySort::Rating: return engine::ThemeGallerySort::Rating;
    case params::ThemeGallerySort::Newest: return engine::ThemeGallerySort::Newest;
    case params::ThemeGallerySort::Relevance: return engine::ThemeGallerySort::Relevance;
  }
  // Reached only by a value outside the four enumerators. The switch has no default, which lets a
  // compiler warn when a new enumerator is left out.
  return engine::ThemeGallerySort::Downloads;
}

// The command id checked and looked up on the request task, so an unknown
// id never reaches the keymap file.
std::expected<engine::KeymapCommand, ErrorDto> checked_command(std::string_view command) {
  auto found = engine::parse_keymap_command(command);
  if (!found) return std::unexpected(error_with_refused_kind(found.error()));
  return *found;
}

// Unlike the calls that change bindings, the read has no error branch here; its view is encoded as
// it comes.
Async<MethodResult> key_bindings(engine::EngineContext engine) {
  auto work = [engine = std::move(engine)]() -> MethodResult {
    return to_reply_value(engine::read_keymap_view(*engine));
  };
  co_return co_await run_blocking_and_await(std::move(work), std::string(request_failed_message));
}

// Refusals come in a fixed order: the command's text, the shortcut's text, then whether the
// command is known. A request with a bad shortcut text and an unknown command is therefore
// answered for the shortcut. What the chord means is left to the engine call.
Async<MethodResult> set_key_binding(params::SetKeyBindingParams& params, engine::EngineContext engine) {
  if (auto refusal = check_text(family_limits::command, params.command)) co_return std::unexpected(ErrorDto::refused(*refusal));
  if (auto refusal = check_text(family_limits::shortcut, params.chord)) co_return std::unexpected(ErrorDto::refused(*refusal));
  auto command = checked_command(params.command);
  if (!command) co_return std::unexpected(std::move(command.error()));
  // The command and the chord are held by value, so the callable keeps no reference into the
  // request.
  auto work = [engine = std::move(engine), command = *command, chord = params.chord.str()]() -> MethodResult {
    return key_bindings_reply(engine::set_key_binding(*engine, command, chord));
  };
  co_return co_await run_blocking_and_await(std::move(work), std::string(request_failed_message));
}

// The same command checks as for setting a binding, so an unknown id is refused here too and is
// not taken as a binding with nothing to reset.
Async<MethodResult> reset_key_binding(params::ResetKeyBindingParams& params, engine::EngineContext engine) {
  if (auto refusal = check_text(family_limits::command, params.command)) co_return std::unexpected(ErrorDto::refused(*refusal));
  auto command = checked_command(params.command);
  if (!command) co_return std::unexpected(std::move(command.error()));
  auto work = [engine = std::move(engine), command = *command]() -> MethodResult {
    return key_bindings_reply(engine::reset_key_binding(*engine, command));
  };
  co_return co_await run_blocking_and_await(std::move(work), std::string(request_failed_message));
}

// Has no params, so nothing is refused before the work starts.
Async<MethodResult> reset_key_bindings(engine::EngineContext engine) {
  auto work = [engine = std::move(engine)]() -> MethodResult {
    return key_bindings_reply(engine::reset_key_bindings(*engine));
  };
  co_return co_await run_blocking_and_await(std::move(work), std::string(request_failed_message));
}

// On the request task: the settings lock is taken only while they are copied.
MethodResult preview_theme(const params::PreviewThemeParams& params, const engine::EngineState& engine) {
  const engine::ThemeDefinition definition = theme_definition_from_dto(params.definition);
  // Must come before the preview, which is then made only of a definition that passed.
  if (auto refusal = engine::preview_theme_refusal(definition)) return std::unexpected(ErrorDto::refused(*refusal));
  engine::ThemePreview preview = engine::preview_theme_method(engine, definition, params.system_dark.value_or(false));
  return to_reply_value(preview);
}

// The spawned theme work: each owns its engine handle and texts.
Async<MethodResult> read_theme_file_work(engine::EngineContext engine, std::string path) {
  // The engine is lent by reference across the await; the handle held in this coroutine's frame is
  // there until the read has ended.
  core::Result<engine::ThemeFileRead> read = co_await engine::read_theme_file_method(*engine, std::move(path));
  if (!read) co_return refused_or_kept(read.error());
  co_return to_reply_value(ReadThemeFileResult::from(std::move(*read)));
}

Async<MethodResult> write_theme_file_work(engine::EngineContext engine, std::string path,
                                          engine::ThemeDefinition definition, bool overwrite) {
  core::Result<void> written =
      co_await engine::write_theme_file_method(*engine, std::move(path), std::move(definition), overwrite);
  if (!written) co_return refused_or_kept(written.error());
  // Success carries no data of its own, so the reply is a plain ok.
  co_return to_reply_value(OkResult{});
}

// Needs no engine handle: the text and the sort are all it passes on, and an unset sort is passed
// on unset.
Async<MethodResult> search_theme_gallery_work(std::string query, std::optional<engine::ThemeGallerySort> sort) {
  auto found = co_await engine::search_theme_gallery_method(std::move(query), sort);
  if (!found) co_return refused_or_kept(found.error());
  co_return to_reply_value(SearchThemeGalleryResult{std::move(*found)});
}

Async<MethodResult> install_theme_extension_work(engine::EngineContext engine, std::string name_space,
                                                 std::string name, std::string version) {
  auto installed = co_await engine::install_theme_extension_method(*engine, std::move(name_space), std::move(name),
                                                                   std::move(version));
  if (!installed) co_return refused_or_kept(installed.error());
  co_return to_reply_value(*installed);
}

// The path is checked while it is still in the request and copied into the work only after that,
// so the work owns its text.
Async<MethodResult> read_theme_file(params::ReadThemeFileParams& params, engine::EngineContext engine) {
  if (auto refusal = engine::read_theme_file_refusal(params.path)) co_return std::unexpected(ErrorDto::refused(*refusal));
  auto work = read_theme_file_work(std::move(engine), params.path.str());
  co_return co_await spawn_and_await(std::move(work));
}

Async<MethodResult> write_theme_file(params::WriteThemeFileParams& params, engine::EngineContext engine) {
  // Converted before the check because the refusal is judged on the engine's form of the theme,
  // the same object that then moves into the work.
  engine::ThemeDefinition definition = theme_definition_from_dto(params.definition);
  if (auto refusal = engine::write_theme_file_refusal(params.path, definition)) {
    co_return std::unexpected(ErrorDto::refused(*refusal));
  }
  // Overwriting has to be asked for: a request that leaves the flag out counts as false.
  auto work = write_theme_file_work(std::move(engine), params.path.str(), std::move(definition),
                                    params.overwrite.value_or(false));
  co_return co_await spawn_and_await(std::move(work));
}

Async<MethodResult> search_theme_gallery(params::SearchThemeGalleryParams& params) {
  if (auto refusal = engine::search_theme_gallery_refusal(params.query)) {
    co_return std::unexpected(ErrorDto::refused(*refusal));
  }
  // An absent sort stays absent and does not become Downloads, the fallback inside gallery_sort.
  std::optional<engine::ThemeGallerySort> sort;
  if (params.sort) sort = gallery_sort(*params.sort);
  auto work = search_theme_gallery_work(params.query.str(), sort);
  co_return co_await spawn_owned_and_await(std::move(work));
}

Async<MethodResult> install_theme_extension(params::InstallThemeExtensionParams& params, engine::EngineContext engine) {
  // The three texts are judged together in one call, so a refusal of any of them comes before the
  // install is spawned.
  if (auto refusal = engine::install_theme_extension_refusal(params.name_space, params.name, params.version)) {
    co_return std::unexpected(ErrorDto::refused(*refusal));
  }
  auto work = install_theme_extension_work(std::move(engine), params.name_space.str(), params.name.str(),
                                           params.version.str());
  co_return co_await spawn_owned_and_await(std::move(work));
}

}  // namespace

// The request is held by value in this coroutine's frame, and each helper is awaited to its end
// here, so the params the helpers take by reference outlive their suspensions. A branch may move
// the engine handle away because it returns without using it again.
Async<MethodResult> handle_shell_extras_method(UiRequest request, engine::EngineContext engine) {
  expect_family(request.method(), MethodFamily::ShellExtras);
  // Each branch names its call first: g++ 12 mishandles temporaries inside a
  // co_await expression.
  switch (request.method()) {
    case Method::keyBindings: {
      auto answering = key_bindings(std::move(engine));
      co_return co_await std::move(answering);
    }
    case Method::setKeyBinding: {
      auto answering = set_key_binding(request.params<params::SetKeyBindingParams>(), std::move(engine));
      co_return co_await std::move(answering);
    }
    case Method::resetKeyBinding: {
      auto answering = reset_key_binding(request.params<params::ResetKeyBindingParams>(), std::move(engine));
      co_return co_await std::move(answering);
    }
    case Method::resetKeyBindings: {
      auto answering = reset_key_bindings(std::move(engine));
      co_return co_await std::move(answering);
    }
    // The one branch without an await: the engine is only borrowed for the call.
    case Method::previewTheme: co_return preview_theme(request.params<params::PreviewThemeParams>(), *engine);
    case Method::readThemeFile: {
      auto answering = read_theme_file(request.params<params::ReadThemeFileParams>(), std::move(engine));
      co_return co_await std::move(answering);
    }
    case Method::writeThemeFile: {
      auto answering = write_theme_file(request.params<params::WriteThemeFileParams>(), std::move(engine));
      co_return co_await std::move(answering);
    }
    case Method::searchThemeGallery: {
      auto answering = search_theme_gallery(request.params<params::SearchThemeGalleryParams>());
      co_return co_await std::move(answering);
    }
    case Method::installThemeExtension: {
      auto answering = install_theme_extension(request.params<params::InstallThemeExtensionParams>(), std::move(engine));
      co_return co_await std::move(answering);
    }
    default: break;
  }
  // Reached by a method that belongs to the family but has no branch above.
  co_return method_not_in_build(request.method());
}

}  // namespace vesk::server
