#pragma once
// The reader messages live with the JSON layer, where the engine's readers
// share them; the params readers name them here.

#include "base/json/reader_messages.h"

namespace vesk::server::params {

using base::json::duplicate_field;
using base::json::elements_in_sequence;
using base::json::invalid_length;
using base::json::invalid_type;
using base::json::invalid_value;
using base::json::kInvalidNumber;
using base::json::missing_field;
using base::json::name_list;
using base::json::struct_with_count;
using base::json::unknown_field;
using base::json::unknown_variant;

}  // namespace vesk::server::params
