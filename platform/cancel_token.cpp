// SPDX-License-Identifier: Apache-2.0
#include "platform/cancel_token.h"

namespace vorn {
namespace {

// Provides one shared token that always answers false; it has no state, so threads can share it.
class Never final : public CancelToken {
 public:
  bool cancelled() const noexcept override { return false; }
};

}  // namespace

const CancelToken& never_cancelled() noexcept {
  static const Never never;
  return never;
}

}  // namespace vorn
