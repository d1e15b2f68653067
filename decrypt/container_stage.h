#pragma once
// The run's side of the backup container: the fixed text of each error kind, the progress
// object the run hands the reader, and the two stage operations (decrypt/run.h Stages).

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "decrypt/run.h"
#include "format/backup_container.h"
#include "platform/env.h"

namespace vorn {

// "backup container too short to parse a header", ...; every IoFailure has the same text.
std::string_view container_error_message(ContainerErrorKind kind);

// Goes on until `cancel_requested` (when given) answers true, then answers
// OperationCancelled; progress is not shown.
class RunContainerProgress final : public ContainerProgress {
 public:
  explicit RunContainerProgress(bool (*cancel_requested)() = nullptr)
      : cancel_requested_(cancel_requested) {}
  std::optional<ContainerErrorKind> keep_going() override;
  void progress(std::uint32_t, std::uint32_t, std::string_view) override {}

 private:
  bool (*cancel_requested_)();
};

// The verified container, or the error's text.
std::expected<ContainerMembers, std::string> open_container_stage(Env& env,
                                                                  const std::string& path,
                                                                  ContainerProgress& progress);
// Every member written below target_dir, or the error's text.
std::expected<void, std::string> extract_container_stage(Env& env, const std::string& path,
                                                         const ContainerMembers& members,
                                                         const std::string& target_dir,
                                                         ContainerProgress& progress);

}  // namespace vorn
