#pragma once
// The words of the owner's confirmation before a risky run.

#include <string>
#include <vector>

#include "core/sql/script_statement.h"
#include "core/sql/statement_effects.h"
#include "engine/runs/run_context.h"

namespace vesk::engine {

// The dialog of a "needsConfirm" reply (`ConfirmCopyDto` on the wire).
struct ConfirmCopy {
  std::string title;
  std::string description;
  std::string ok_text;
  bool danger = false;

  friend bool operator==(const ConfirmCopy&, const ConfirmCopy&) = default;
};

// A single ALTER TABLE … DROP effect names what the statement drops and
// what that costs; everything else is worded by the effects.
ConfirmCopy build_confirmation(const std::vector<core::StatementEffect>& effects, const RunContext& context,
                               const std::vector<core::ScriptStatement>& statements, bool backslash_escapes,
                               bool ansi_quotes);

}  // namespace vesk::engine
