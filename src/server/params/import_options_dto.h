#pragma once
// The options an import's source is parsed with ("struct Raw" in messages,
// like other records of that name). Every field stays as sent: absent is
// none, and "nullText" keeps absent (the default "\N"), null (no text reads
// as NULL) and a text apart. The parse fills the defaults and judges the
// delimiter. The encoding words are read straight into the core's import
// encoding (core/transfer/import/import_source.h), declared by its codes.

#include <cstdint>
#include <optional>

#include "server/params/params_type.h"
#include "server/params/text.h"
#include "server/params/type_ops.h"

namespace vesk::core {
enum class ImportEncoding : std::uint8_t;
}  // namespace vesk::core

namespace vesk::server::params {

using ImportEncoding = core::ImportEncoding;

struct ImportOptionsRaw {
  std::optional<Text> delimiter;
  std::optional<ImportEncoding> encoding;
  std::optional<bool> header;
  ThreeState<Text> null_text;
  std::optional<bool> unescape_backslash;
  std::optional<bool> empty_is_null;
  std::optional<bool> auto_legacy;

  friend bool operator==(const ImportOptionsRaw&, const ImportOptionsRaw&) = default;
};

VESK_PARAMS_TYPE(ImportEncoding);
VESK_PARAMS_TYPE(ImportOptionsRaw);

}  // namespace vesk::server::params
