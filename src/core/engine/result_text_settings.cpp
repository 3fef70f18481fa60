/*
 * Decides by engine kind which settings must be present; a kind outside the enum counts as not
 * known.
 */
#include "core/engine/result_text_settings.h"

namespace vesk::core {

bool text_settings_known(EngineKind engine, const ResultTextSettings& settings) {
  switch (engine) {
    case EngineKind::Postgres:
      // Only presence counts: a setting holding an empty string passes.
      return settings.date_style && settings.interval_style && settings.time_zone && settings.extra_float_digits;
    case EngineKind::MySql:
      return settings.time_zone.has_value();
    case EngineKind::Sqlite:
      return true;
  }
  return false;
}

}  // namespace vesk::core
