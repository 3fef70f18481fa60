#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "base/json/writer.h"
#include "server/wire/encode/reply_sink.h"
#include "server/wire/grant_word.h"

namespace vesk::server {
namespace {

TEST(GrantWord, ReadsAndWritesAsTheEventAndTheRepliesWriteThem) {
  for (auto [allows_write, word] : {std::pair{false, "reads"}, std::pair{true, "writes"}}) {
    EXPECT_EQ(grant_word(approval_grant(allows_write)), word);
    std::string text;
    base::json::Writer writer(text);
    TextSink sink(writer);
    sink.begin_object(1);
    write_grant(sink, approval_grant(allows_write));
    sink.end_object();
    EXPECT_EQ(text, std::string(R"({"grant":")") + word + R"("})");
  }
}

}  // namespace
}  // namespace vesk::server
