// libFuzzer entry: the first byte picks the dialect and the lexer flags, the
// rest is the script. Any broken invariant aborts.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "core/sql/statement_splitter.h"
#include "core/sql/tokenizer.h"
#include "support/sql_token_checks.h"

namespace {

void check(const std::string& fault, const char* what) {
  if (fault.empty()) return;
  std::fprintf(stderr, "%s: %s\n", what, fault.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto dialect = static_cast<vesk::core::SqlDialect>(data[0] % 3);
  const bool backslash_escapes = (data[0] & 0x10) != 0;
  const bool ansi_quotes = (data[0] & 0x20) != 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  check(vesk::test::token_cover_fault(text, vesk::core::tokenize_sql(text, dialect, backslash_escapes, ansi_quotes)),
        "tokens");
  check(vesk::test::statement_fault(text,
                                    vesk::core::split_statement_spans(text, dialect, backslash_escapes, ansi_quotes)),
        "statements");
  return 0;
}
