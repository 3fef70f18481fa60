#include "base/text/random_uuid.h"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

namespace vesk::base {

std::string new_random_uuid() {
  // Boost's generator draws from getrandom(), sets the version and variant
  // bits, and writes lower-case hex.
  thread_local boost::uuids::random_generator generator;
  return boost::uuids::to_string(generator());
}

}  // namespace vesk::base
