#pragma once
// Forward declarations of the runtime kit's handles, for interface headers
// that pass them along without using them.

namespace vesk::base {

class CancelHandle;
template <class T> class UnboundedSender;
template <class T> class UnboundedReceiver;
template <class T> class BoundedSender;
template <class T> class BoundedReceiver;

}  // namespace vesk::base
