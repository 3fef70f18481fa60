// A push item too large for one frame goes out as "resync", so the front end
// learns that an event was lost.

#include "server/session/socket_frames.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace vesk::server
