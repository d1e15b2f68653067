// SPDX-License-Identifier: Apache-2.0
#pragma once
// The one way long work tells its host how far it has come: the container reader after each
// member it verifies, the export after each item of each stage. The host draws it (the run's
// progress line) or ignores it.

#include <cstdint>
#include <string_view>

namespace vorn {

class ProgressObserver {
 public:
  virtual ~ProgressObserver() = default;
  // done of total in the named stage ("verify" for the container reader; the export's stage
  // names otherwise); done is 1-based, the item just finished.
  virtual void progress(std::uint32_t done, std::uint32_t total, std::string_view stage) = 0;
  // The export saw the cancellation and now removes the staging tree, which for a large
  // vault takes a while: the last call before the export returns Cancelled. The container
  // reader has nothing to undo and never calls it.
  virtual void stopping() {}
};

// An observer that shows nothing.
ProgressObserver& no_progress() noexcept;

}  // namespace vorn
