#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/json/value.h"
#include "engine/connection_import/import_reading.h"

namespace vesk::engine::connection_import {

// The connections of the SQLTools extension in an editor's settings file
// (user settings, a profile's, or a workspace file with a "settings"
// object). `label` names the file in each candidate's source key (see
// `sqltools_source_label`). A file that cannot be read or holds no list is
// silence, unless its text mentions the list: then its error is reported.
// Variables and secret references are never resolved.
ImportFileOutcome read_sqltools_settings(std::string_view text, std::string_view label);

// The label of a settings file from its path: the editor ("code",
// "cursor") and its profile, or else the file's stem or folder.
std::string sqltools_source_label(std::string_view path);

// A TLS file member: none when absent or null, the path when it is an
// absolute path with no variable in it, else the refusal.
struct TlsFileRefused {
  std::string_view reason;
};
using TlsFileMember = std::variant<std::monostate, std::string, TlsFileRefused>;
TlsFileMember tls_file_member(const base::json::Object& object, std::string_view name);

}  // namespace vesk::engine::connection_import
