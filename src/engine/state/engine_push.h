#pragma once
// What the engine pushes to every UI session. The fan-out writes each as its
// wire event; the engine never formats them.

#include <cstdint>
#include <variant>

#include "engine/connections/ui_prefs.h"
#include "engine/settings/settings.h"
#include "engine/workspace/workspace_reply.h"

namespace vesk::engine {

// "prefs": the published sidebar preferences changed.
struct PrefsPush {
  std::uint64_t rev = 0;
  UiPrefs prefs;
};

// "connections": the saved connections changed; no data.
struct ConnectionsPush {};

// "settings": a patch changed the settings; `rev` is the new revision.
struct SettingsPush {
  std::uint64_t rev = 0;
  Settings settings;
};

// "catalog.changed": the catalog of a core connection changed.
struct CatalogChangedPush {
  std::uint64_t conn = 0;
  std::uint64_t version = 0;
};

// "keymap": the keymap file was written; the front end reads it again.
struct KeymapPush {};

// "workspace": a shell command changed the open tabs; the record it replied
// with.
struct WorkspacePush {
  WorkspaceDto workspace;
};

using EnginePush = std::variant<PrefsPush, ConnectionsPush, SettingsPush, CatalogChangedPush, KeymapPush, WorkspacePush>;

}  // namespace vesk::engine
