#pragma once
// The TLS files and server name of a connection spec. Taken as sent: the
// engines decide what a blank value means.

#include <optional>

#include "server/params/params_type.h"
#include "server/params/text.h"

namespace vesk::server::params {

struct TlsOptionsDto {
  std::optional<Text> ca_file;
  std::optional<Text> client_cert;
  std::optional<Text> client_key;
  std::optional<Text> server_name;  // the name to verify, when it is not the host

  friend bool operator==(const TlsOptionsDto&, const TlsOptionsDto&) = default;
};

VESK_PARAMS_TYPE(TlsOptionsDto);

}  // namespace vesk::server::params
