#pragma once
// STAND-IN for the kept-draft store of the table states until they land: it
// only holds the drafts read from "ui.drafts" at start, under its own lock.
// The table-state issue replaces it with the store that installs a draft
// when its table opens and writes the drafts back.

#include <mutex>
#include <utility>

#include "engine/tables/kept_draft.h"

namespace vesk::engine {

class KeptDraftStore {
 public:
  void install(KeptDrafts drafts) {
    std::lock_guard guard(mutex_);
    drafts_ = std::move(drafts);
  }

  KeptDrafts copy() const {
    std::lock_guard guard(mutex_);
    return drafts_;
  }

 private:
  mutable std::mutex mutex_;
  KeptDrafts drafts_;
};

}  // namespace vesk::engine
