#pragma once
// The file format words of table export and import parsing ("csv", "json",
// "sql"), read straight into the core's transfer format
// (core/transfer/encode/cell_encoders.h), declared here by its codes alone.
// Which formats an import takes is the import's check, not the reader's.

#include <cstdint>

#include "server/params/params_type.h"

namespace vesk::core {
enum class ExportFormat : std::uint8_t;
}  // namespace vesk::core

namespace vesk::server::params {

using FileFormatDto = core::ExportFormat;
using TransferFormat = FileFormatDto;

VESK_PARAMS_TYPE(FileFormatDto);

}  // namespace vesk::server::params
