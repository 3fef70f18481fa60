#pragma once
// The params of "suggestDraft": the connection as the form holds it, read
// whole like a saved one, whether the owner already chose the SSL setting,
// and the port as typed. An empty or non-numeric port text is the method's
// to judge.

#include <optional>

#include "server/params/connection_draft_dto.h"
#include "server/params/params_type.h"
#include "server/params/text.h"

namespace vesk::server::params {

struct SuggestDraftParams {
  ConnectionDraftDto draft;
  std::optional<bool> ssl_touched;
  std::optional<Text> port_text;  // the empty text is a text, not none

  friend bool operator==(const SuggestDraftParams&, const SuggestDraftParams&) = default;
};

VESK_PARAMS_TYPE(SuggestDraftParams);

}  // namespace vesk::server::params
