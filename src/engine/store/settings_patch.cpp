/*
 * Turns a settings patch into a JSON object that holds only what was given. Each section present
 * in the patch gets its own Section builder, whose chained add calls pick an overload by the
 * field's type, and take hands the finished object to the outer one. Enumerated fields pass
 * through the word arrays of settings_words, so the document stores words and not numbers. The
 * order of the calls is the order of the members, so moving a line changes the output.
 */
#include "engine/store/settings_patch.h"

#include <array>
#include <string_view>

#include "engine/store/settings_words.h"

namespace vesk::engine {

namespace {

using base::json::Array;
using base::json::Object;
using base::json::Value;

// The enumerator's number is the index, so the array must list its words in the order of the
// enumerators. StartOn::NewQuery is 2 and gives "new_query".
template <std::size_t N>
std::string_view stored(const std::array<std::string_view, N>& texts, auto value) {
  return texts[static_cast<std::size_t>(value)];
}

// Adds the members of one section in the order they are added; a field not
// given adds nothing.
class Section {
 public:
  template <class T>
  Section& add(std::string_view key, const std::optional<T>& field) {
    // This tests whether the field was given, not its value: a given false or 0 is written like
    // any other value.
    if (field) object_.set(key, Value(*field));
    return *this;
  }
  // A nullable field also matches the overload above with T as the inner optional. This one is
  // more specialized, so the compiler prefers it, and the inner optional is unwrapped instead of
  // being passed to Value whole.
  template <class T>
  Section& add(std::string_view key, const NullablePatch<T>& field) {
    // For relock_minutes, an unset outer optional adds no key, an outer one with an empty inner
    // adds null, and a given 15 adds 15.
    if (field) object_.set(key, *field ? Value(**field) : Value());
    return *this;
  }
  template <class E, std::size_t N>
  Section& add(std::string_view key, const std::optional<E>& field, const std::array<std::string_view, N>& texts) {
    if (field) object_.set(key, Value(stored(texts, *field)));
    return *this;
  }
  // As a non-template, this overload wins over the general one for a list of themes. A given empty
  // list is written as an empty array, which is not the same as leaving the key out.
  Section& add(std::string_view key, const std::optional<std::vector<ThemeDefinition>>& themes) {
    if (!themes) return *this;
    Array list;
    for (const auto& theme : *themes) list.push_back(theme_definition_to_value(theme));
    object_.set(key, std::move(list));
    return *this;
  }

  // Moves the object out, so it must be the last call of a chain. The Section is a temporary that
  // lives until the end of the full expression, which keeps the references returned by add valid
  // up to here.
  Object take() { return std::move(object_); }

 private:
  Object object_;
};

}  // namespace

Value settings_patch_to_json(const SettingsPatchDto& patch) {
  Object out;
  // A section that is absent adds no key, while one that is present with no field set adds an
  // empty object.
  if (const auto& g = patch.general) {
    out.set("general", Section()
                           .add("language", g->language, settings_words::language)
                           .add("start_on", g->start_on, settings_words::start_on)
                           .add("preview_tabs", g->preview_tabs)
                           .add("automatic_update_checks", g->automatic_update_checks)
                           .take());
  }
  // Of these fields only editor_text_size is nullable, so it alone can be written as null; the
  // other sizes are either left out or written as numbers.
  if (const auto& a = patch.appearance) {
    out.set("appearance", Section()
                              .add("mode", a->mode, settings_words::mode)
                              .add("theme", a->theme)
                              .add("custom_themes", a->custom_themes)
                              .add("density", a->density, settings_words::density)
                              .add("text_size", a->text_size)
                              .add("editor_text_size", a->editor_text_size)
                              .add("ui_zoom", a->ui_zoom)
                              .add("motion_ms", a->motion_ms)
                              .add("contrast", a->contrast)
                              .add("environment_colors", a->environment_colors, settings_words::environment_colors)
                              .add("tab_context", a->tab_context, settings_words::tab_context)
                              .add("interface_font", a->interface_font)
                              .add("code_font", a->code_font)
                              .take());
  }
  if (const auto& c = patch.connections) {
    out.set("connections", Section().add("timeout_secs", c->timeout_secs).add("require_ssl", c->require_ssl).take());
  }
  if (const auto& e = patch.editor) {
    out.set("editor", Section()
                          .add("tab_size", e->tab_size)
                          .add("wrap", e->wrap)
                          .add("uppercase_keywords", e->uppercase_keywords)
                          .add("suggest", e->suggest)
                          .add("format_on_save", e->format_on_save)
                          .add("query_timeout_secs", e->query_timeout_secs)
                          .take());
  }
  // The delimiter is stored as its word, so CopyDelimiter::Tab gives "tab" and not the tab
  // character.
  if (const auto& t = patch.tables) {
    out.set("tables", Section()
                          .add("page_size", t->page_size)
                          .add("null_display", t->null_display, settings_words::null_display)
                          .add("date_format", t->date_format, settings_words::date_format)
                          .add("time_zone", t->time_zone, settings_words::time_zone)
                          .add("copy_delimiter", t->copy_delimiter, settings_words::copy_delimiter)
                          .add("copy_null_text", t->copy_null_text, settings_words::copy_null_text)
                          .add("export_bom", t->export_bom)
                          .take());
  }
  if (const auto& s = patch.safety) {
    out.set("safety", Section()
                          .add("open_prod_read_only", s->open_prod_read_only)
                          .add("confirm_before_editing", s->confirm_before_editing)
                          .add("relock_minutes", s->relock_minutes)
                          .add("ask_before_write_without_where", s->ask_before_write_without_where)
                          .add("confirm_drop_truncate", s->confirm_drop_truncate)
                          .add("agent_approval_timeout_secs", s->agent_approval_timeout_secs)
                          .add("show_agent_query_review", s->show_agent_query_review)
                          .take());
  }
  return out;
}

}  // namespace vesk::engine
