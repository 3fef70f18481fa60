#pragma once

// The rules every reader of another tool's file follows, in one place so
// the readers cannot drift apart: how texts are decoded and trimmed, which
// of two repeated settings counts, how ports are read, what a connection is
// called in a sentence, which paths are usable and how an SSH tunnel is
// described.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/json/value.h"
#include "engine/connections/saved_connection.h"

namespace vesk::engine::connection_import {

struct XmlElement;
struct ImportCandidate;
struct PlistValue;

// The next line of a text, taken off `rest`: lines end at a line feed, and a
// carriage return right before it is dropped.
std::string_view next_import_line(std::string_view& rest);

// A file's bytes as text: every invalid UTF-8 sequence becomes U+FFFD. A
// byte-order mark stays, and no other encoding is tried.
std::string decode_import_text(std::string_view bytes);

// A setting's value: trimmed of Unicode white space at both ends; empty
// after trimming counts as absent.
std::optional<std::string> import_value(std::string_view text);

// An XML attribute's value by the value rule. A repeated attribute: the
// first one decides, also when it is blank.
std::optional<std::string> import_attribute(const XmlElement& element, std::string_view name);

// A JSON member as a text setting: a string, or a number or boolean by its
// written text; anything else is absent. The JSON reader keeps the last of
// two members with the same key, so the last one decides here.
std::optional<std::string> import_json_text(const base::json::Object& object, std::string_view key);

// A property-list setting under alternative keys: the first key that
// occurs in the dictionary decides, also when its value is of no use. As
// text, a string by the value rule and an integer by its decimal text; as
// a flag, a boolean, an integer other than 0, or exactly "1", "true",
// "YES" or "yes".
std::optional<std::string> import_plist_text(const PlistValue& dict, std::span<const std::string_view> keys);
bool import_plist_flag(const PlistValue& dict, std::span<const std::string_view> keys);

// A source label made safe to show and to key by: every control character
// and ":" becomes "_", and at most 80 characters remain.
inline constexpr std::size_t kMaxSourceLabelChars = 80;
std::string clean_source_label(std::string_view text);

// A JSON member as a text setting where booleans do not count: a string by
// the value rule, a number by its written text.
std::optional<std::string> import_json_string_or_number(const base::json::Object& object, std::string_view key);

// A port from its decimal text ("+" allowed in front), as an unsigned
// 16-bit number; none when the text is anything else.
std::optional<std::uint16_t> parse_import_port(std::string_view text);

// A port written as nothing but decimal digits (one "+" allowed in front),
// 1 to 65535; none for anything else, surrounding blanks included.
std::optional<std::uint16_t> parse_plain_port(std::string_view text);

// The database port: absent, not a number or 0 leaves it unset, so the
// engine's default applies.
std::optional<std::uint16_t> read_database_port(const std::optional<std::string>& text);

// What an SSH port of 0 means: formats differ.
enum class SshZeroPort : std::uint8_t {
  Default,  // 0 gives 22
  Kept,     // 0 stays 0
};

// The SSH port: absent or not a number gives 22.
std::uint16_t read_ssh_port(const std::optional<std::string>& text, SshZeroPort zero);

// The connection's name in sentences: the tool's own name, else the
// format's fallback ("Server 3", the host ...).
std::string_view sentence_name(const std::optional<std::string>& name, std::string_view fallback);

// A file path a reader checks (SQLite file, TLS file, SSH key) is usable
// only when absolute.
bool is_usable_import_path(std::string_view path);

// The TLS files a reader found, set on the candidate only when every one
// given is usable; false, with nothing set, when one is not.
bool set_usable_tls_files(ImportCandidate& candidate, std::optional<std::string> ca_file,
                          std::optional<std::string> client_cert, std::optional<std::string> client_key);

// The SSH tunnel of a candidate; the user is empty when the file has none.
SshSettings import_ssh_settings(std::string host, std::uint16_t port, std::optional<std::string> user, SshAuth auth);

}  // namespace vesk::engine::connection_import
