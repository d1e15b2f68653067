// SPDX-License-Identifier: Apache-2.0
#pragma once
// The run's side of the backup container: the fixed text of each error kind.

#include <string_view>

#include "format/backup_container.h"

namespace vorn {

// "backup container too short to parse a header", ...; every IoFailure has the same text.
// ChangedWhileRead's text is a line of its own: "the backup changed while it was being read".
std::string_view container_error_message(ContainerErrorKind kind);

}  // namespace vorn
