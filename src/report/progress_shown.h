// The status line's part in the reports' listings.
#pragma once

#include "term/progress.h"

namespace vexlor {

// Shows the progress of one piece of work for as long as it runs (nothing without a
// `progress`). Its end, whether the work returns or fails, erases the status line before
// anything else is written.
class ProgressShown {
 public:
  explicit ProgressShown(Progress* progress) : progress_(progress) {
    if (progress_ != nullptr) progress_->begin();
  }
  ~ProgressShown() {
    if (progress_ != nullptr) progress_->end();
  }
  ProgressShown(const ProgressShown&) = delete;
  ProgressShown& operator=(const ProgressShown&) = delete;

 private:
  Progress* progress_;
};

}  // namespace vexlor
