#pragma once
// The session settings that shape how a server writes values as text, as
// they stood when a result's rows were read. A key or a loaded value is
// only the value it was read as under these same settings: a date read
// under "SQL, DMY" names another day under the app's "ISO, MDY".

#include <optional>
#include <string>

#include "core/engine/engine_kind.h"

namespace vesk::core {

struct ResultTextSettings {
  // PostgreSQL's DateStyle, IntervalStyle, TimeZone and extra_float_digits;
  // MySQL and MariaDB fill only `time_zone` (its @@session.time_zone). A
  // setting left absent is not known.
  std::optional<std::string> date_style;
  std::optional<std::string> interval_style;
  std::optional<std::string> time_zone;
  std::optional<std::string> extra_float_digits;

  friend bool operator==(const ResultTextSettings&, const ResultTextSettings&) = default;
};

// Whether every setting that shapes the engine's value texts is known:
// all four on PostgreSQL, the zone on MySQL and MariaDB, none on SQLite
// (whose texts no session setting changes).
bool text_settings_known(EngineKind engine, const ResultTextSettings& settings);

}  // namespace vesk::core
