#pragma once
// The params of "runQuery": a tab's SQL text and what of it to run. The
// selection and caret arrive in the editor's UTF-16 code units; the run
// start turns them into byte offsets. Absent or null optional fields are
// none, and an empty `params` object stays apart from none, so a script
// never runs with parameter values it was not sent.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "server/params/params_type.h"
#include "server/params/text.h"
#include "server/params/text_range_dto.h"

namespace vesk::server::params {

// Which statements of the text a run takes: the one at the caret, or all.
enum class RunScope : std::uint8_t { Current, All };

struct RunQueryParams {
  std::uint64_t conn = 0;
  std::uint64_t tab = 0;
  Text sql;
  std::optional<TextRangeDto> selection;
  std::optional<std::uint32_t> caret;
  RunScope scope = RunScope::Current;
  bool atomic = false;
  std::optional<bool> approved;
  std::optional<std::map<std::string, Text, std::less<>>> params;  // named parameter values, as text
  std::optional<std::uint64_t> timeout_secs;

  friend bool operator==(const RunQueryParams&, const RunQueryParams&) = default;
};

VESK_PARAMS_TYPE(RunScope);
VESK_PARAMS_TYPE(RunQueryParams);

}  // namespace vesk::server::params
