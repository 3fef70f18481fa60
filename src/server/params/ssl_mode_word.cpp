#include "server/params/ssl_mode_word.h"

#include "server/params/record_types.h"

namespace vesk::server::params {

// The words stand in the order of the mode's codes.
static_assert(static_cast<int>(core::SslMode::Prefer) == 0 && static_cast<int>(core::SslMode::Require) == 1 &&
              static_cast<int>(core::SslMode::Off) == 2 && static_cast<int>(core::SslMode::VerifyCa) == 3 &&
              static_cast<int>(core::SslMode::VerifyFull) == 4);

const TypeOps& TypeOf<core::SslMode>::ops() {
  static const WordType type({"prefer", "require", "off", "verifyCa", "verifyFull"}, &set_word<core::SslMode>);
  return type.ops;
}

}  // namespace vesk::server::params
