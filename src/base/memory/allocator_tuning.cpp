#include "base/memory/allocator_tuning.h"

#include <malloc.h>

namespace vesk::base {

void tune_allocator() {
  // glibc starts mapping blocks of 128 KiB and more apart from its heaps,
  // but raises that threshold to the size of every such block freed, up to
  // 32 MiB. Once a workspace of large query tabs has been answered, its
  // texts and frames of megabytes are cut from the heaps, and the holes
  // they leave stay with the process, even after every tab is closed
  // (figures in docs/engine/workspace.md). A fixed threshold keeps every
  // large block in a mapping of its own, returned when freed.
  ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  // Fixing the mmap threshold also fixes the trim threshold at its default
  // of 128 KiB, and a grid page's reply and rows, freed once it is sent,
  // free more than that at the top of their heap: each page then gave its
  // memory back to the system and faulted it in again for the next, page
  // faults that cost more than the page's own work where faults are dear
  // (a virtual machine). 1 MiB a heap keeps a page's worth.
  ::mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
  // No fast bins: a small block freed goes to the thread's cache or is
  // merged with its free neighbours at once. With fast bins, freeing the
  // tens of thousands of small blocks of a large draft (its rows, keys and
  // cells, in several copies) left them unmerged, and each later large
  // block freed or asked for merged them all again: a save of 10,000
  // staged edits spent a third of its time in that merging
  // (docs/engine/workspace.md).
  ::mallopt(M_MXFAST, 0);
}

}  // namespace vesk::base
