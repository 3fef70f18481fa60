#pragma once
// Tunnels enter the catalog only through an import file: a small JSON
// document that lists them by name, merged into the catalog by name. An
// import only saves configuration; every added or changed tunnel is saved
// not wanted, so nothing signs in or opens until the owner connects it.

#include <cstddef>
#include <string_view>
#include <vector>

#include "core/error/vesk_error.h"
#include "server/tunnel/tunnel_catalog.h"
#include "server/wire/tunnel_replies.h"

namespace vesk::engine {
class Store;
}

namespace vesk::server {

inline constexpr std::size_t kMaxTunnelImport = 1024 * 1024;
inline constexpr int kTunnelImportAttempts = 8;

// The document without a Markdown code fence around it ("```" or "```json"
// first, "```" last), trimmed. A fence that is opened and never closed is
// kept, so the reader points at it.
std::string_view unwrap_tunnel_import(std::string_view text);

// Reads the version 1 document strictly: exactly the keys "version" and
// "tunnels", each tunnel exactly its eight keys, ports from 0 to 65535, only
// white space after it. A fault of any kind says "line L, column C" of the
// document, where the JSON reader stops for it; nothing else of the fault
// is shown.
core::Result<std::vector<TunnelConfig>> read_tunnel_import(std::string_view document);

// The checks of one tunnel after its texts are trimmed; the first failing
// one's message.
core::Result<void> check_imported_tunnel(const TunnelConfig& tunnel);

// Checks the text, then merges its tunnels into the catalog by name (ASCII
// letters folded) and writes the result unless this is a dry run or nothing
// changed. A write that loses a race starts again from a fresh load, at most
// 8 attempts. A refused import leaves the catalog as it was. Blocking.
core::Result<TunnelImportResult> import_tunnels(engine::Store& store, std::string_view text, bool dry_run);

}  // namespace vesk::server
