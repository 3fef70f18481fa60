#pragma once
// The pieces of a reading handed back once they are written, so that they
// are freed on the thread that read them. A reading allocates its rows
// where it reads them; freed on the engine's thread instead, each block
// takes the allocator's lock of the reading thread's arena while that
// thread allocates the next rows, and the two threads wait on each other
// about once a row. A reader drops what was handed back between its
// pieces. A few pieces wait at most: past that, a piece is freed where it
// is handed back, so nothing grows when no reader drops them.

#include "core/engine/row_stream.h"

namespace vesk::core {

// The engine's side: a piece it has no more use for.
void hand_back_rows(RowPiece piece);
// The reader's side (and the engine's once its reading is over): frees
// every piece handed back so far, on the calling thread.
void drop_spent_rows();

}  // namespace vesk::core
