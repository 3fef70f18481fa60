#pragma once
// The two settings of a live server session that change how SQL text is
// lexed, asked once per open core handle and kept: whether a backslash
// escapes inside a string literal, and whether double quotes delimit
// identifiers.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "base/async/async.h"
#include "base/async/async_mutex.h"
#include "core/engine/engine_kind.h"
#include "engine/state/engine_state.h"

namespace vesk::engine {

struct DialectFlags {
  bool backslash_escapes = false;
  bool ansi_quotes = false;

  friend bool operator==(const DialectFlags&, const DialectFlags&) = default;
};

// One handle's answer. The gate lets one caller probe at a time; `ready`
// is stored after the flags and read before them.
struct DialectCell {
  base::AsyncMutex gate;
  std::atomic<bool> ready{false};
  DialectFlags flags;
};

// Handle to its cell; cells are added, never removed (a new connection gets
// a new handle). The mutex is held only to find or add a cell.
class DialectCache {
 public:
  std::shared_ptr<DialectCell> cell_of(std::uint64_t handle);

 private:
  std::mutex mutex_;
  std::map<std::uint64_t, std::shared_ptr<DialectCell>> cells_;
};

// The flags for a server's answer, or for none (no answer in time, NULL, no
// row, an error): MySQL from its sql_mode, PostgreSQL from
// standard_conforming_strings; SQLite has neither.
DialectFlags derive_dialect_flags(core::SqlDialect dialect, std::optional<std::string_view> value);

// Never fails: every failure gives the defaults. Nothing is sent for
// SQLite. One probe per handle; later calls read the kept answer. A probe
// that gets no answer within 10 s on the engine's clock is cancelled in the
// core.
base::Async<DialectFlags> probe_dialect_settings(EngineContext engine, std::uint64_t handle, core::SqlDialect dialect);

}  // namespace vesk::engine
