// The stages of this build. A stage left empty is one this build does not have yet: `run`
// ends with "vorn-decrypt: internal error: <stage> is not built yet" and status 70 when it
// reaches it, and never exports while any stage the export depends on is missing.

#include "decrypt/cloud_sync.h"
#include "decrypt/container_stage.h"
#include "decrypt/credential.h"
#include "decrypt/run.h"
#include "decrypt/sealed_notice.h"
#include "decrypt/unlock.h"

namespace vorn {

Stages default_stages() {
  Stages stages;
  stages.read_credential = [](Env& env, Console& console, bool recovery, bool identity) {
    return read_credential(env, console, recovery, identity);
  };
  stages.unlock_with_password = unlock_with_password;
  stages.unlock_with_recovery_phrase = unlock_with_recovery_phrase;
  stages.unlock_with_identity_phrase = unlock_with_identity_phrase;
  stages.cloud_sync_folder = [](const std::string& destination) {
    return cloud_sync_folder(destination);
  };
  stages.open_backup_container = [](Env& env, const std::string& path) {
    RunContainerProgress progress;
    return open_container_stage(env, path, progress);
  };
  stages.extract_backup_container = [](Env& env, const std::string& path,
                                       const ContainerMembers& members,
                                       const std::string& target_dir) {
    RunContainerProgress progress;
    return extract_container_stage(env, path, members, target_dir, progress);
  };
  stages.report_device_sealed_items = report_device_sealed_items;

  // NOT BUILT YET, left empty on purpose:
  // - export_vault, finish_export: the export engine.
  return stages;
}

}  // namespace vorn
