// SPDX-License-Identifier: Apache-2.0
#include "platform/name_limits.h"

namespace vorn::path {

std::size_t length_in_units(std::string_view text) noexcept { return text.size(); }

// PATH_MAX (4,096) holds the terminating NUL.
std::size_t path_max_units() noexcept { return 4095; }

}  // namespace vorn::path
