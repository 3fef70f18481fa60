#pragma once

namespace vesk::base {

// Sets glibc's malloc for a long-lived server that answers with large
// texts and holds large drafts: large blocks in mappings of their own,
// given back when freed, a little free memory kept at the top of each heap
// for the next request, and small blocks merged as they are freed.
// Called once, before the first thread starts: by the process's entry, and
// by the benchmarks, so that they measure the allocator the product runs.
void tune_allocator();

}  // namespace vesk::base
