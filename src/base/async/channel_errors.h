#pragma once
// Outcomes shared by the channels of the runtime kit.

namespace vesk::base {

// Why a receiver's try_recv gave nothing.
enum class TryRecvError {
  // Nothing is queued now; more may come.
  Empty,
  // Nothing is queued and nothing more can come.
  Disconnected,
};

// Why a bounded sender's try_send did not queue its value.
enum class TrySendError {
  Full,
  Closed,
};

}  // namespace vesk::base
