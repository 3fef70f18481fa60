#pragma once
// What a failed read becomes on the wire: the plain form with the reader
// message, or, for the listed methods, the path form, which never repeats a
// value or the reader message and shows only keys from a fixed list.

#include <span>
#include <string>
#include <string_view>

#include "server/params/reader.h"

namespace vesk::server::params {

// Whether a failed read of `method` is reported by its path.
bool is_listed_params_method(std::string_view method);
std::span<const std::string_view> listed_params_methods();

// The keys a path text may show; any other key ends it.
std::span<const std::string_view> shown_path_keys();
bool is_shown_path_key(std::string_view key);

// The path form: "Bad params for <method>: `<path>` is missing, unknown or
// has the wrong type", or "... the params are missing a field or have the
// wrong shape" when nothing of the path can be shown.
std::string bad_params_message(std::string_view method, const FailingPath& path);

// "Bad params for <method>: <reader message>".
std::string plain_params_message(std::string_view method, std::string_view message);

// The final text of a failed read of `method`, in the form the method uses.
std::string params_failure_text(std::string_view method, const Failure& failure);

}  // namespace vesk::server::params
