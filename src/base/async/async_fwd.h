#pragma once
// Forward declarations of the runtime kit's handles, for interface headers
// that pass them along without using them.

namespace vesk::base {

class CancelHandle;
template <class T> class UnboundedSender;
template <class T> class UnboundedReceiver;
template <class T> class BoundedSender;
template <class T> class BoundedReceiver;
template <class T> class OneshotSender;
template <class T> class OneshotReceiver;
template <class T> class BroadcastSender;
template <class T> class BroadcastReceiver;
template <class T> class WatchSender;
template <class T> class WatchReceiver;
template <class T> class JoinHandle;
template <class T> class AbortOnDrop;
class TaskSet;
class AsyncMutex;
class Semaphore;
class SemaphorePermit;

}  // namespace vesk::base
