/*
 * Runs one connection command from its arguments to its exit code. The arguments are parsed first,
 * so help and usage errors never open the data folder; then the engine is opened, one of list,
 * remove or add runs, and the engine's connections are closed. Each command gives back an optional
 * failure text instead of printing it, and the runner alone turns that into standard error output
 * and a code: 0 for success, 1 for a failed command, 2 for bad usage or data that could not be
 * opened.
 */
#include "server/cli/connection_cli.h"

#include <algorithm>
#include <iostream>
#include <utility>

#include "base/json/writer.h"
#include "base/runtime/run_blocking.h"
#include "base/text/visible_controls.h"
#include "core/sql/sql_words.h"
#include "engine/connections/connection_add.h"
#include "engine/connections/connection_keys.h"
#include "engine/connections/connection_removal.h"
#include "engine/connections/connection_summary.h"
#include "engine/sessions/close_all.h"
#include "server/cli/command_data.h"
#include "server/cli/connection_command.h"
#include "server/entry/roles.h"

namespace vesk::server {

namespace {

using Failure = std::optional<std::string>;

// The lambda holds its own copy of `engine` for the blocking call, not a reference into this
// coroutine.
base::Async<core::Result<std::vector<engine::SavedConnection>>> load_connections(engine::EngineContext engine) {
  auto load = [engine] { return engine::load_saved_connections(*engine); };
  co_return co_await base::run_blocking(std::move(load));
}

base::Async<Failure> remove_connection_named(engine::EngineContext engine, std::string wanted, bool json) {
  auto loaded = co_await load_connections(engine);
  if (!loaded) co_return loaded.error().message;
  const auto* found = find_connection_to_remove(*loaded, wanted);
  if (!found) co_return "No saved connection is called " + base::visible_controls(wanted) + ". vesk connection list shows them.";
  // `found` points into the loaded list; this copy keeps the id and name for the report after the
  // removal.
  const engine::SavedConnection connection = *found;

  auto removed = co_await engine::remove_saved_connection(engine, connection.id);
  // Runs before the removal's result is checked, so a failed removal is followed by a refresh too.
  auto refresh = [engine] { engine::refresh_saved_connections(*engine); };
  co_await base::run_blocking(std::move(refresh));
  if (!removed) co_return removed.error().message;

  if (json) {
    std::string line;
    base::json::Writer out(line);
    out.begin_object().key("removed").string(connection.id).key("name").string(connection.name).end_object();
    write_out(line + "\n");
  } else {
    // `write_out` lets line feeds through, so the name is passed through `visible_controls` on its
    // own first.
    write_out("Removed " + base::visible_controls(connection.name) + ".\n");
  }
  co_return std::nullopt;
}

base::Async<Failure> add_connection(engine::EngineContext engine, engine::ConnectionAddOptions options) {
  // The report and the warning go through the standard streams; the report
  // is flushed before the command's own lines follow.
  auto failure = co_await engine::run_connection_add(std::move(engine), std::move(options), std::cin, std::cout,
                                                     std::cerr);
  // `write_out` and `write_err` write straight to the descriptors, past this stream's buffer;
  // report text still held here would come out after theirs.
  std::cout.flush();
  co_return failure;
}

void usage_error(std::string_view message) {
  write_err(base::visible_controls(message) + "\n\n" + std::string(connection_help_text) + "\n");
}

}  // namespace

// Two passes, so an id match late in the list beats a name match early in it. With a first
// connection named "b2" and a second whose id is "b2", asking for "b2" gives the second. When
// names differ only in case, the first in list order wins. The pointer is into `connections` and
// lasts only as long as that vector is unchanged; null means no match.
const engine::SavedConnection* find_connection_to_remove(const std::vector<engine::SavedConnection>& connections,
                                                         std::string_view wanted) {
  for (const auto& connection : connections) {
    if (connection.id == wanted) return &connection;
  }
  for (const auto& connection : connections) {
    if (core::ascii_iequals(connection.name, wanted)) return &connection;
  }
  return nullptr;
}

base::Async<std::optional<std::string>> print_connection_list(engine::EngineContext engine, bool json) {
  auto loaded = co_await load_connections(std::move(engine));
  if (!loaded) co_return loaded.error().message;
  auto& connections = *loaded;
  std::stable_sort(connections.begin(), connections.end(),
                   [](const auto& a, const auto& b) { return a.position < b.position; });

  std::string text;
  // Tested before the empty case, so an empty list in JSON is still an array, `[]`, and never the
  // sentence.
  if (json) {
    base::json::Writer out(text);
    out.begin_array();
    for (const auto& connection : connections) engine::write_connection_summary(out, engine::summarize_connection(connection));
    out.end_array();
    text.push_back('\n');
  } else if (connections.empty()) {
    text = "No saved connections.\n";
  } else {
    for (const auto& connection : connections) {
      text += engine::format_connection_line(engine::summarize_connection(connection));
      text.push_back('\n');
    }
  }
  write_out(text);
  co_return std::nullopt;
}

base::Async<int> run_connection_cli(CommandArgs args) {
  auto read = read_connection_command(args);
  if (!read) {
    usage_error(read.error());
    co_return 2;
  }
  ConnectionCommandOptions options = std::move(*read);
  // No command at all counts as a request for help and succeeds.
  if (!options.command || *options.command == "help") {
    write_out(connection_help_text);
    co_return 0;
  }

  // Listing only reads: it works on a full disk or a read-only folder.
  auto opened = co_await open_command_data(*options.command == "list" ? CliStoreUse::Reads : CliStoreUse::Writes);
  if (!opened) co_return 2;
  engine::EngineContext engine = std::move(*opened);

  Failure failure;
  const std::string& command = *options.command;
  if (command == "list") {
    failure = co_await print_connection_list(engine, options.add.json);
  } else if (command == "remove") {
    // `front()` relies on the parser, which accepts "remove" only with exactly one argument. The
    // JSON flag sits in `options.add` for all three commands.
    failure = co_await remove_connection_named(engine, options.arguments.front(), options.add.json);
  } else {
    failure = co_await add_connection(engine, std::move(options.add));
  }

  // Reached on success and failure alike, and before the failure is written.
  co_await engine::close_all_connections(engine);
  if (failure) {
    write_err(*failure + "\n");
    co_return 1;
  }
  co_return 0;
}

}  // namespace vesk::server
