#pragma once

#include <cstddef>
#include <string_view>

#include "engine/connection_import/import_reading.h"

namespace vesk::engine::connection_import {

// How far the recognition looks, and how many sessions one file may give:
// a settings file is recognised by its first lines, and a hostile one
// cannot make the reader keep more than a real owner's sessions.
inline constexpr std::size_t heidisql_recognition_lines = 20'000;
inline constexpr std::size_t heidisql_max_sessions = 5'000;

// Whether one of the first lines of `text` is a HeidiSQL session setting
// ("Servers\…<|||>type<|||>value").
bool looks_like_heidisql_settings(std::string_view text);

// HeidiSQL's settings text ("portable_settings.txt" or an export): one
// candidate per session, keyed by its folder path. HeidiSQL's encoded
// passwords are never decoded and its startup scripts never run.
ImportFileOutcome read_heidisql_settings(std::string_view bytes);

}  // namespace vesk::engine::connection_import
