// A push item too large for one frame goes out as "resync", and a reply as
// "tooLarge", so the front end learns that something was lost.

#include "server/session/socket_frames.h"

#include <gtest/gtest.h>

#include <string>

#include "base/json/value.h"

namespace vesk::server {
namespace {

TEST(SocketFrames, OversizedPushBecomesResync) {
  const std::string frame_without_env = R"({"scope":"c","event":"connection","data":{"access":"writable","readOnly":false,"env":""}})";
  const std::string resync = R"({"scope":"*","event":"resync","data":{}})";
  for (const std::size_t size : {frame_size_limit, frame_size_limit + 1}) {
    SCOPED_TRACE(size);
    const PushFrame frame{"c", push::Connection{TableAccessDto::writable(), false,
                                                std::string(size - frame_without_env.size(), 'e'), std::nullopt}};
    const std::string text = push_frame_text(frame);
    if (size == frame_size_limit) {
      EXPECT_EQ(text.size(), size);
    } else {
      EXPECT_EQ(text, resync);
    }
  }
}

std::string joined(const ReplyFrame& frame) {
  std::string text;
  for (const auto& piece : frame.buffers()) text.append(static_cast<const char*>(piece.data()), piece.size());
  return text;
}

TEST(SocketFrames, AReplyFrameIsItsEnvelopeUntilItIsOverTheLimit) {
  const std::string head = R"({"id":7,"ok":true,"result":)";
  for (const std::size_t size : {frame_size_limit, frame_size_limit + 1}) {
    SCOPED_TRACE(size);
    // A written result, as a page's rows are: sent where it lies, not copied.
    const ReplyRecord written{7, ReplyResult::written('"' + std::string(size - head.size() - 3, 'x') + '"')};
    const ReplyFrame frame = reply_frame(written);
    const std::string text = joined(frame);
    if (size == frame_size_limit) {
      EXPECT_EQ(text.size(), size);
      EXPECT_EQ(text, write_reply_envelope(written));
      EXPECT_EQ(frame.body.get(), &written.outcome->written_text());
    } else {
      const auto reply = base::json::parse(text);
      ASSERT_TRUE(reply && reply->is_object()) << text.substr(0, 200);
      const base::json::Value* error = reply->as_object().find("error");
      ASSERT_TRUE(error != nullptr && error->is_object());
      EXPECT_EQ(error->as_object().find("kind")->as_string(), "tooLarge");
      EXPECT_EQ(frame.body, nullptr);
      EXPECT_EQ(reply->as_object().find("id")->number_text(), "7");
    }
  }
  // A result that is a value and an error are one piece, the envelope.
  for (const ReplyRecord& reply : {ReplyRecord{3, ReplyResult(base::json::Value(true))},
                                   ReplyRecord::failure(4, ErrorDto::bad_request("no"))}) {
    EXPECT_EQ(joined(reply_frame(reply)), write_reply_envelope(reply));
  }
}

}  // namespace
}  // namespace vesk::server
