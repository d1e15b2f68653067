#include "decrypt/container_stage.h"

#include <utility>

namespace vorn {

std::string_view container_error_message(ContainerErrorKind kind) {
  switch (kind) {
    case ContainerErrorKind::TooShort: return "backup container too short to parse a header";
    case ContainerErrorKind::MagicMismatch:
      return "backup container magic mismatch (expected VOB1)";
    case ContainerErrorKind::VersionMismatch:
      return "backup container protocol_version mismatch (expected 0x01)";
    case ContainerErrorKind::ReservedNotZero: return "backup container reserved byte must be 0x00";
    case ContainerErrorKind::MemberCountCeiling:
      return "backup container member_count exceeds the reference ceiling";
    case ContainerErrorKind::MemberTableCeiling:
      return "backup container member table exceeds the reference ceiling";
    case ContainerErrorKind::PathInvalid: return "backup container member path is invalid";
    case ContainerErrorKind::PathNotAllowlisted:
      return "backup container member path is not allowlisted";
    case ContainerErrorKind::DuplicatePath: return "backup container has a duplicate member path";
    case ContainerErrorKind::NotCanonicalOrder:
      return "backup container member table is not in canonical order";
    case ContainerErrorKind::LengthOverFamilyCap:
      return "backup container member length exceeds its family cap";
    case ContainerErrorKind::LengthsInconsistent:
      return "backup container length fields are inconsistent";
    case ContainerErrorKind::HashMismatch:
      return "backup container member hash mismatch (file is damaged)";
    case ContainerErrorKind::OperationCancelled: return "backup container operation cancelled";
    case ContainerErrorKind::IoFailure: break;
  }
  return "backup container io failure";
}

std::optional<ContainerErrorKind> RunContainerProgress::keep_going() {
  if (cancel_requested_ != nullptr && cancel_requested_()) {
    return ContainerErrorKind::OperationCancelled;
  }
  return std::nullopt;
}

std::expected<ContainerMembers, std::string> open_container_stage(Env& env,
                                                                  const std::string& path,
                                                                  ContainerProgress& progress) {
  std::expected<BackupContainer, ContainerError> opened =
      open_backup_container(env, path, progress);
  if (!opened) return std::unexpected(std::string(container_error_message(opened.error().kind)));
  return std::move(*opened);
}

std::expected<void, std::string> extract_container_stage(Env& env, const std::string& path,
                                                         const ContainerMembers& members,
                                                         const std::string& target_dir,
                                                         ContainerProgress& progress) {
  std::expected<void, ContainerError> extracted =
      extract_backup_container(env, path, members, target_dir, progress);
  if (!extracted) {
    return std::unexpected(std::string(container_error_message(extracted.error().kind)));
  }
  return {};
}

}  // namespace vorn
