/*
 * Maps three enums to their stored texts and back through one table each, so both directions
 * agree.
 */
#include "engine/connections/saved_connection.h"

#include <array>

#include "engine/store/stored_text.h"

namespace vesk::engine {

namespace {

// Indexed by the enum's numeric value, so order matters here and in the two tables below: Agent is
// 2 and finds "agent" at index 2. Reordering a table would change what stored rows mean.
constexpr std::array<std::string_view, 5> ssl_texts{"prefer", "require", "off", "verify-ca", "verify-full"};
constexpr std::array<std::string_view, 3> engine_texts{"postgres", "mysql", "sqlite"};
constexpr std::array<std::string_view, 3> ssh_auth_texts{"password", "key", "agent"};

}  // namespace

std::string_view ssl_mode_text(SslMode mode) { return ssl_texts[static_cast<std::size_t>(mode)]; }

// Gives none for a text the table lacks.
std::optional<SslMode> parse_ssl_mode_text(std::string_view text) { return value_of_stored_text<SslMode>(ssl_texts, text); }

std::string_view engine_text(core::EngineKind kind) { return engine_texts[static_cast<std::size_t>(kind)]; }

std::optional<core::EngineKind> parse_engine_text(std::string_view text) {
  return value_of_stored_text<core::EngineKind>(engine_texts, text);
}

std::string_view ssh_auth_text(SshAuth::Method method) { return ssh_auth_texts[static_cast<std::size_t>(method)]; }

std::optional<SshAuth::Method> parse_ssh_auth_text(std::string_view text) {
  return value_of_stored_text<SshAuth::Method>(ssh_auth_texts, text);
}

}  // namespace vesk::engine
