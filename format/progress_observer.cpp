// SPDX-License-Identifier: Apache-2.0
#include "format/progress_observer.h"

namespace vorn {
namespace {

// Supplies one shared observer that discards its calls, built on first use, so callers need no
// null check.
class NoProgress final : public ProgressObserver {
 public:
  void progress(std::uint32_t, std::uint32_t, std::string_view) override {}
};

}  // namespace

ProgressObserver& no_progress() noexcept {
  static NoProgress none;
  return none;
}

}  // namespace vorn
