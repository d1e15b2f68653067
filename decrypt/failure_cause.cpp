// SPDX-License-Identifier: Apache-2.0
#include "decrypt/failure_cause.h"

#include <string_view>

#include "platform/display_text.h"

namespace vorn {
namespace {

std::string_view operation_text(IoOperation operation) {
  switch (operation) {
    case IoOperation::Reading:
      return "reading";
    case IoOperation::Inspecting:
      return "inspecting";
    case IoOperation::Creating:
      return "creating";
    case IoOperation::Writing:
      return "writing";
    case IoOperation::Syncing:
      return "syncing";
    case IoOperation::Renaming:
      return "renaming";
    case IoOperation::Removing:
      return "removing";
    case IoOperation::Listing:
      return "listing";
    case IoOperation::None:
      break;
  }
  return "";
}

}  // namespace

std::string cause_line(const IoCause& cause) {
  if (cause.operation == IoOperation::None) return {};
  std::string line = "cause: ";
  line += operation_text(cause.operation);
  line += ' ';
  line += display_text(cause.path);
  line += ": ";
  line += cause.error.message();
  return line;
}

std::string cause_line_after(std::string_view failure_line, const IoCause& cause) {
  if (cause.operation == IoOperation::None) return {};
  // "could not create X: reason" says it all; a line that names another path (an ancestor of
  // the one that failed, say) still needs its cause.
  const std::string said = display_text(cause.path) + ": " + cause.error.message();
  const bool repeated = failure_line.find(said) != std::string_view::npos;
  return repeated ? std::string() : cause_line(cause);
}

}  // namespace vorn
