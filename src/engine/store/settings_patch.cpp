#include "engine/store/settings_patch.h"

#include <array>
#include <string_view>

namespace vesk::engine {

namespace {

using base::json::Array;
using base::json::Object;
using base::json::Value;

template <std::size_t N>
std::string_view stored(const std::array<std::string_view, N>& texts, auto value) {
  return texts[static_cast<std::size_t>(value)];
}

constexpr std::array<std::string_view, 2> language_texts{"en", "he"};
constexpr std::array<std::string_view, 3> start_on_texts{"last_tabs", "connections", "new_query"};
constexpr std::array<std::string_view, 3> mode_texts{"system", "light", "dark"};
constexpr std::array<std::string_view, 2> density_texts{"comfortable", "compact"};
constexpr std::array<std::string_view, 3> environment_colors_texts{"tabs_only", "window", "both"};
constexpr std::array<std::string_view, 4> tab_context_texts{"database", "label", "both", "hidden"};
constexpr std::array<std::string_view, 3> null_display_texts{"null", "symbol", "blank"};
constexpr std::array<std::string_view, 3> date_format_texts{"full", "short", "relative"};
constexpr std::array<std::string_view, 3> time_zone_texts{"mac", "utc", "server"};
constexpr std::array<std::string_view, 3> copy_delimiter_texts{"comma", "tab", "semicolon"};
constexpr std::array<std::string_view, 3> copy_null_text_texts{"empty", "null", "backslash"};

// Adds the members of one section in the order they are added; a field not
// given adds nothing.
class Section {
 public:
  template <class T>
  Section& add(std::string_view key, const std::optional<T>& field) {
    if (field) object_.set(key, Value(*field));
    return *this;
  }
  template <class T>
  Section& add(std::string_view key, const NullablePatch<T>& field) {
    if (field) object_.set(key, *field ? Value(**field) : Value());
    return *this;
  }
  template <class E, std::size_t N>
  Section& add(std::string_view key, const std::optional<E>& field, const std::array<std::string_view, N>& texts) {
    if (field) object_.set(key, Value(stored(texts, *field)));
    return *this;
  }
  Section& add(std::string_view key, const std::optional<std::vector<CustomTheme>>& themes) {
    if (!themes) return *this;
    Array list;
    for (const auto& theme : *themes) {
      list.push_back(Object{{"id", Value(theme.id)}, {"name", Value(theme.name)}, {"light", theme.light},
                            {"dark", theme.dark}});
    }
    object_.set(key, std::move(list));
    return *this;
  }

  Object take() { return std::move(object_); }

 private:
  Object object_;
};

}  // namespace

Value settings_patch_to_json(const SettingsPatchDto& patch) {
  Object out;
  if (const auto& g = patch.general) {
    out.set("general", Section()
                           .add("language", g->language, language_texts)
                           .add("start_on", g->start_on, start_on_texts)
                           .add("preview_tabs", g->preview_tabs)
                           .add("automatic_update_checks", g->automatic_update_checks)
                           .take());
  }
  if (const auto& a = patch.appearance) {
    out.set("appearance", Section()
                              .add("mode", a->mode, mode_texts)
                              .add("theme", a->theme)
                              .add("custom_themes", a->custom_themes)
                              .add("density", a->density, density_texts)
                              .add("text_size", a->text_size)
                              .add("editor_text_size", a->editor_text_size)
                              .add("ui_zoom", a->ui_zoom)
                              .add("motion_ms", a->motion_ms)
                              .add("contrast", a->contrast)
                              .add("environment_colors", a->environment_colors, environment_colors_texts)
                              .add("tab_context", a->tab_context, tab_context_texts)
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
  if (const auto& t = patch.tables) {
    out.set("tables", Section()
                          .add("page_size", t->page_size)
                          .add("null_display", t->null_display, null_display_texts)
                          .add("date_format", t->date_format, date_format_texts)
                          .add("time_zone", t->time_zone, time_zone_texts)
                          .add("copy_delimiter", t->copy_delimiter, copy_delimiter_texts)
                          .add("copy_null_text", t->copy_null_text, copy_null_text_texts)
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
