/*
 * Decides before a run starts whether its statements are refused and which of their effects the
 * owner is asked about, and puts those effects into words. The lock check stops at the first
 * offending statement, while the effect filter goes through the whole list. Splitting again serves
 * scripts whose text changed after the first split, so that line numbers still point into the
 * whole script.
 */
#include "engine/runs/run_policy.h"

#include <fmt/format.h>

#include "base/text/white_space.h"
#include "core/sql/read_only_issue.h"
#include "core/sql/statement_splitter.h"
#include "engine/connections/environment_full_name.h"
#include "engine/settings/settings_cache.h"

namespace vesk::engine {

namespace {}  // namespace

std::string environment_title(const RunContext& context) {
  if (context.label_name) return *context.label_name;
  if (context.environment) return std::string(environment_full_name(*context.environment));
  return context.database ? *context.database : "this database";
}

std::optional<core::VeskError> read_only_refusal_for_run(const RunContext& context,
                                                         const std::vector<core::ScriptStatement>& statements,
                                                         bool backslash_escapes, bool ansi_quotes) {
  if (!context.editing_locked) return std::nullopt;
  for (const core::ScriptStatement& statement : statements) {
    auto issue = core::read_only_issue(statement, context.dialect, backslash_escapes, ansi_quotes);
    if (!issue) continue;
    core::VeskError refusal = core::read_only_refusal(std::move(*issue));
    // Only the message and the hint are replaced; whatever else the refusal took from the issue
    // stays as it is.
    refusal.message = fmt::format("{} is read only.", environment_title(context));
    refusal.hint = "Change data on Development, or unlock the connection first.";
    return refusal;
  }
  return std::nullopt;
}

std::vector<core::StatementEffect> filter_statement_effects(const EngineState& engine,
                                                            const std::vector<core::StatementEffect>& effects,
                                                            const LabelRules& rules) {
  // One copy serves the whole loop, so a settings change made meanwhile can't treat two effects of
  // the same script differently.
  const Settings settings = current_settings(engine);
  std::vector<core::StatementEffect> kept;
  for (const core::StatementEffect& effect : effects) {
    bool ask = false;
    switch (effect.kind) {
      case core::StatementEffectKind::UnfilteredWrite:
        ask = settings.safety.ask_before_write_without_where;
        break;
      case core::StatementEffectKind::Destructive:
        // Always asks whatever the owner's setting says, and Setting defers to it. With another
        // rule the effect is left out even when the setting is on.
        ask = rules.drop == LabelDropRule::Always ||
              (rules.drop == LabelDropRule::Setting && settings.safety.confirm_drop_truncate);
        break;
      case core::StatementEffectKind::OpaqueCode:
        ask = rules.ask_opaque;
        break;
    }
    if (ask) kept.push_back(effect);
  }
  return kept;
}

std::string effect_line(const core::StatementEffect& effect) {
  const std::string object = effect.target.value_or("");
  switch (effect.kind) {
    case core::StatementEffectKind::UnfilteredWrite:
      if (object.empty()) return fmt::format("{} without a WHERE changes every row.", effect.label);
      return fmt::format("{} without a WHERE changes every row of {}.", effect.label, object);
    case core::StatementEffectKind::Destructive:
      // Without a target the format ends in a space, which the trim removes: the label "DROP
      // TABLE" alone gives "DROP TABLE " and then "DROP TABLE".
      return std::string(base::trim_white_space(fmt::format("{} {}", effect.label, object)));
    case core::StatementEffectKind::OpaqueCode:
      return fmt::format("{} runs code VESK can't inspect.", effect.label);
  }
  return effect.label;
}

std::vector<core::ScriptStatement> resplit_statements(const std::vector<core::ScriptStatement>& statements,
                                                      core::SqlDialect dialect, bool backslash_escapes,
                                                      bool ansi_quotes) {
  std::vector<core::ScriptStatement> out;
  out.reserve(statements.size());
  for (const core::ScriptStatement& statement : statements) {
    auto pieces = core::split_statements(statement.text, dialect, backslash_escapes, ansi_quotes);
    if (pieces.empty()) {
      out.push_back(statement);
      continue;
    }
    const std::uint32_t shift = statement.start_line == 0 ? 0 : statement.start_line - 1;
    for (core::ScriptStatement& piece : pieces) {
      piece.start_line += shift;
      piece.end_line += shift;
      out.push_back(std::move(piece));
    }
  }
  return out;
}

}  // namespace vesk::engine
