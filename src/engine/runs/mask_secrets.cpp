#include "engine/runs/mask_secrets.h"

#include <algorithm>
#include <optional>

#include "core/sql/tokenizer.h"

namespace vesk::engine {

namespace {

using core::SqlTokenKind;

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool word_is(std::string_view word, std::string_view keyword) {
  return word.size() == keyword.size() &&
         std::ranges::equal(word, keyword, [](char a, char b) { return ascii_lower(a) == ascii_lower(b); });
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

constexpr std::string_view secret_words[] = {"password", "passwd", "secret"};

// A key or option name that names a secret: one that is or ends with one of
// `secret_words` ("password", "master_password", "client_secret"), given
// lower-cased and unquoted.
bool names_secret(std::string_view lower) {
  return std::ranges::any_of(secret_words, [&](std::string_view word) { return lower.ends_with(word); });
}

// A secret word followed, after any blanks, by "=" or ":" (a connection
// string's "password=…", a key written "password: …"), or a JSON key that
// names a secret ("\"password\": …", "\"db_secret\" : …").
bool has_password_key(std::string_view lower) {
  for (std::string_view word : secret_words) {
    for (std::size_t at = lower.find(word); at != std::string_view::npos; at = lower.find(word, at + 1)) {
      std::size_t i = at + word.size();
      if (i < lower.size() && lower[i] == '"') {
        ++i;
        while (i < lower.size() && is_blank(lower[i])) ++i;
        if (i < lower.size() && lower[i] == ':') return true;
        continue;
      }
      while (i < lower.size() && is_blank(lower[i])) ++i;
      if (i < lower.size() && (lower[i] == '=' || lower[i] == ':')) return true;
    }
  }
  return false;
}

// An identifier's name: quotes taken off and doubled quotes undone, ASCII
// lower-cased.
std::string identifier_name(std::string_view piece, SqlTokenKind kind) {
  std::string name;
  if (kind == SqlTokenKind::QuotedIdent && piece.size() >= 2) {
    const char close = piece.front() == '[' ? ']' : piece.front();
    std::string_view body = piece.substr(1, piece.size() - 2);
    for (std::size_t i = 0; i < body.size(); ++i) {
      name.push_back(ascii_lower(body[i]));
      if (body[i] == close && i + 1 < body.size() && body[i + 1] == close) ++i;
    }
    return name;
  }
  name.reserve(piece.size());
  for (char c : piece) name.push_back(ascii_lower(c));
  return name;
}

// A URL whose authority has a user and a password before its host.
bool has_url_credentials(std::string_view lower) {
  for (std::size_t at = lower.find("://"); at != std::string_view::npos; at = lower.find("://", at + 1)) {
    std::string_view authority = lower.substr(at + 3);
    authority = authority.substr(0, authority.find_first_of("/?#\t\n \"'"));
    const std::size_t last_at = authority.rfind('@');
    if (last_at != std::string_view::npos && authority.substr(0, last_at).find(':') != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

// The text of a literal between its quotes, prefixes and doubled quotes
// taken off, ASCII lower-cased; none for a form without plain quotes.
std::optional<std::string> literal_text(std::string_view literal) {
  while (!literal.empty() && literal.front() != '\'' && literal.front() != '"' && literal.front() != '$') {
    literal.remove_prefix(1);
  }
  if (literal.size() < 2 || literal.front() == '$' || literal.back() != literal.front()) return std::nullopt;
  const char quote = literal.front();
  const std::string_view body = literal.substr(1, literal.size() - 2);
  std::string text;
  for (std::size_t i = 0; i < body.size(); ++i) {
    text.push_back(ascii_lower(body[i]));
    if (body[i] == quote && i + 1 < body.size() && body[i + 1] == quote) ++i;
  }
  return text;
}

// A literal that is itself a key naming a secret, as a JSON builder's
// ('password', 'x') or set_config's ('my.password', 'x', false) is: a name
// of letters, digits, "_", "." and "-".
bool literal_names_secret(std::string_view literal) {
  const std::optional<std::string> text = literal_text(literal);
  if (!text || text->empty()) return false;
  const bool name = std::ranges::all_of(*text, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-';
  });
  return name && names_secret(*text);
}

bool literal_holds_secret(std::string_view literal) {
  std::string lower(literal);
  std::ranges::transform(lower, lower.begin(), ascii_lower);
  return has_password_key(lower) || has_url_credentials(lower);
}

}  // namespace

std::string mask_secrets_in_sql(std::string_view text, core::EngineKind engine) {
  const bool mysql = engine == core::EngineKind::MySql;
  const auto tokens = core::tokenize_sql(text, engine, mysql, false);
  bool armed = false;
  bool after_password = false;
  bool waiting_for_equals = false;
  bool identified = false;
  // Armed by a key literal, which a "," also keeps armed.
  bool by_key = false;
  // Just after a masked literal: a literal that follows it at once is the
  // same literal continued ('S3cr' 'et').
  bool continues = false;
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;  // bytes of `text` already in `out`

  for (const core::SqlToken& token : tokens) {
    const std::string_view piece = text.substr(token.start, token.end - token.start);
    if (core::is_trivia(token.kind)) continue;
    if (continues && token.kind == SqlTokenKind::String) {
      out.append(text.substr(copied, token.start - copied));
      out += "'***'";
      copied = token.end;
      continue;
    }
    continues = false;
    if (token.kind == SqlTokenKind::Semicolon) {
      armed = after_password = waiting_for_equals = identified = by_key = false;
      continue;
    }
    if (waiting_for_equals) {
      if (token.kind == SqlTokenKind::Other && piece == "=") {
        waiting_for_equals = false;
        armed = true;
      }
      continue;
    }
    if (token.kind == SqlTokenKind::QuotedIdent) {
      // A quoted option name: "password" 'x' in OPTIONS (...).
      const bool secret = names_secret(identifier_name(piece, token.kind));
      armed = after_password = secret;
      waiting_for_equals = identified = false;
      continue;
    }
    if (token.kind == SqlTokenKind::Word) {
      if (word_is(piece, "FOR") && armed && after_password) {
        armed = after_password = false;
        waiting_for_equals = true;
      } else if (word_is(piece, "OLD_PASSWORD") || names_secret(identifier_name(piece, token.kind))) {
        // PASSWORD, MASTER_PASSWORD, passwd, client_secret, ...
        armed = after_password = true;
      } else if (word_is(piece, "IDENTIFIED")) {
        armed = after_password = false;
        identified = true;
      } else if (identified) {
        if (word_is(piece, "BY") || word_is(piece, "AS") || word_is(piece, "USING") || word_is(piece, "REPLACE")) {
          armed = true;
        } else {
          armed = after_password = false;
        }
      } else {
        armed = after_password = waiting_for_equals = identified = false;
      }
      continue;
    }
    if (token.kind == SqlTokenKind::Other && piece.size() == 1) {
      // "=", ":" and "(" keep an armed state, and "," one armed by a key
      // literal; any other mark disarms it.
      const bool keeps = piece == "=" || piece == ":" || piece == "(" || (by_key && piece == ",");
      if (!armed || !keeps) armed = after_password = by_key = false;
      continue;
    }
    if (token.kind != SqlTokenKind::String) {
      armed = after_password = false;
      continue;
    }
    const bool mask = armed || literal_holds_secret(piece);
    if (mask) {
      out.append(text.substr(copied, token.start - copied));
      out += "'***'";
      copied = token.end;
      armed = after_password = waiting_for_equals = by_key = false;
      continues = true;
    } else if (literal_names_secret(piece)) {
      armed = by_key = true;
      after_password = false;
    } else {
      armed = after_password = by_key = false;
    }
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace vesk::engine
