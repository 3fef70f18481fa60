// libFuzzer entry for the JSON layer: any bytes are read at the usual depth;
// a text that reads must write a text that reads again, and writing that
// second value must give the same bytes. Any broken invariant aborts.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>

#include "base/json/parse.h"
#include "base/json/writer.h"

namespace {

[[noreturn]] void fault(const char* what, std::string_view text) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(text.size()), text.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace json = vesk::base::json;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::error_code error;
  const json::Value first = json::parse(text, error);
  if (error) return 0;
  const std::string written = json::to_string(first);
  const json::Value second = json::parse(written, error);
  if (error) fault("a written text does not read", written);
  if (json::to_string(second) != written) fault("writing again changed the text", written);
  return 0;
}
