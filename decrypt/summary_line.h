// SPDX-License-Identifier: Apache-2.0
#pragma once
// The one line of counts that ends a finished export, and a check of one alike.

#include <string>
#include <string_view>

#include "format/export_types.h"

namespace vorn {

// "<verb> N note(s), N attachment(s), N folder(s), N trashed, N snapshot(s), N failed".
std::string summary_of_counts(std::string_view verb, const ExportReport& report);

}  // namespace vorn
