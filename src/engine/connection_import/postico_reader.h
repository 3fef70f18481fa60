#pragma once

#include <string_view>

#include "engine/connection_import/import_reading.h"

namespace vesk::engine::connection_import {

// A Postico ".pgfav" favorite file: a property list holding one favorite,
// an array of them or a dictionary with "favorites". Postico does not
// document its keys, so only the names of its URL parameters are read, in
// a few spellings. A password kept as data is encrypted and never
// decrypted; an SSH password is never read.
ImportFileOutcome read_postico_favorites(std::string_view bytes);

// Whether a text is a list of connection URLs of which at least one is
// Postico's own (its scheme or its parameters say so).
bool looks_like_postico_urls(std::string_view text);

// A text file of Postico connection URLs, one a line, at most 2,000 read.
ImportFileOutcome read_postico_urls(std::string_view bytes);

}  // namespace vesk::engine::connection_import
