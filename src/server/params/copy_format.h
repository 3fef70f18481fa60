#pragma once
// The text form of copied or exported rows ("tsv", "csv", "json", "insert",
// "markdown"): one word choice for copying table rows, copying a held
// result and exporting one to a file, read straight into the core's copy
// format (core/dialect/copy_formats.h), declared here by its codes alone.

#include <cstdint>

#include "server/params/params_type.h"

namespace vesk::core {
enum class CopyRowsFormat : std::uint8_t;
}  // namespace vesk::core

namespace vesk::server::params {

using CopyFormat = core::CopyRowsFormat;
using ResultFormat = CopyFormat;

VESK_PARAMS_TYPE(CopyFormat);

}  // namespace vesk::server::params
