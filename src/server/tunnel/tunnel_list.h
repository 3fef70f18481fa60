#pragma once
// The tunnel list: every saved tunnel with the live state the tunnel service
// reports for it, whether the service runs, and the ready-made way to import
// more (the shell command and a prompt for an AI assistant). The app's panel
// and `vesk tunnel list` show the same record.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/async/async.h"
#include "core/error/vesk_error.h"
#include "engine/state/engine_state.h"
#include "server/tunnel/control_protocol.h"
#include "server/tunnel/tunnel_catalog.h"
#include "server/wire/tunnel_replies.h"

namespace vesk::server {

// Reads the catalog on the blocking pool, asks the service for its statuses
// without starting it, and joins the two. A failure is of kind Other.
base::Async<core::Result<TunnelSnapshotResult>> tunnel_snapshot(engine::EngineContext engine);

// The record from its parts: one item per catalog entry in catalog order,
// each with the first status of its id (byte for byte); statuses of other
// ids are left out.
TunnelSnapshotResult build_tunnel_snapshot(const TunnelCatalog& catalog, const ServiceReply& reply,
                                           std::string_view import_command);

// The prompt for an AI assistant, with `import_command` in its commands.
std::string tunnel_setup_prompt(std::string_view import_command);

// "vesk tunnel import", or the running program's quoted path in place of
// "vesk" when the installed tool is not a link to it, and " --data-dir"
// with the quoted folder unless the data folder is the default one. Never
// fails: anything it cannot resolve only keeps the quoted path.
std::string tunnel_import_command_line(const std::filesystem::path& executable, std::string_view data_folder,
                                       const std::filesystem::path& default_data_folder,
                                       const std::filesystem::path& tool_path);

// The text in single quotes for a POSIX shell, each single quote written as
// '\'' ; bytes that are not UTF-8 become U+FFFD.
std::string shell_quote(std::string_view text);

}  // namespace vesk::server
