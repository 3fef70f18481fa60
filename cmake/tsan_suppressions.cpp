// What ThreadSanitizer must not report, read by its runtime at start-up.
//
// Asio frees a type-erased executor's shared target once its reference
// count drops to zero: a release decrement followed by an acquire fence.
// GCC 12's ThreadSanitizer does not model fences, so the free looks like a
// race with the last use on another thread.

extern "C" const char* __tsan_default_suppressions() {
  return "race:boost::asio::execution::detail::shared_target_executor\n"
         "race:boost::asio::detail::ref_count_down\n";
}
