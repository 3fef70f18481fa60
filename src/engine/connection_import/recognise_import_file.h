#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/json/value.h"
#include "engine/connection_import/import_kinds.h"
#include "engine/connection_import/import_reading.h"

namespace vesk::engine::connection_import {

// The kind of a file the owner chose, from its content and its name (the
// path's last component); none when it is not one the system reads. The
// tests go from the most specific to the most permissive, and the first
// that decides wins: an SQLite header, a ZIP archive's entry names, a
// property list, JSON, commented JSON, XML, then the text formats.
std::optional<ImportSourceKind> recognise_import_file(std::string_view bytes, std::string_view file_name);

// The JSON kinds by their members; `name` is the ASCII-lowercased file name.
std::optional<ImportSourceKind> sniff_json_kind(const base::json::Value& value, std::string_view name);

// The XML kinds by their root and elements.
std::optional<ImportSourceKind> sniff_xml_kind(std::string_view text);

// The first 16 bytes of an SQLite database; the first 4 of a ZIP archive (a
// local header or an empty archive's end record).
bool starts_sqlite_database(std::string_view bytes);
bool starts_zip_archive(std::string_view bytes);

bool has_nul_byte(std::string_view bytes);

// Every line that is not blank or a comment holds at least four unescaped
// ":"; a file of only such lines, or of none but with "pgpass" in its
// (lowercased) name.
bool looks_like_pgpass(std::string_view text, std::string_view name);

// Each DBeaver data-source file read (8 MiB at most, no link followed) and
// given to its reader, in order: its reading, or its read failure
// (silence for a file that is gone). Blocking.
std::vector<ImportFileOutcome> read_data_sources_files(std::span<const std::filesystem::path> paths);

}  // namespace vesk::engine::connection_import
