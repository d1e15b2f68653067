// The stages of this build. A stage left empty is one this build does not have yet: `run`
// ends with "vorn-decrypt: internal error: <stage> is not built yet" and status 70 when it
// reaches it, and never exports while any stage the export depends on is missing.

#include "decrypt/cloud_sync.h"
#include "decrypt/container_stage.h"
#include "decrypt/credential.h"
#include "decrypt/run.h"
#include "decrypt/sealed_notice.h"
#include "decrypt/unlock.h"
#include "format/export_run.h"
#include "platform/signals.h"

namespace vorn {

Stages default_stages() {
  Stages stages;
  stages.read_credential = [](Env& env, Console& console, bool recovery, bool identity) {
    return read_credential(env, console, recovery, identity);
  };
  // The derivation polls the flag a recorded SIGINT, SIGTERM or SIGHUP sets at every slice
  // and stops with Cancelled.
  stages.unlock_with_password = [](Env& env, std::ostream& err, const std::string& vault_root,
                                   const SecretBuffer& password) {
    return unlock_with_password(env, err, vault_root, password, &cancel_requested());
  };
  stages.unlock_with_recovery_phrase = [](Env& env, std::ostream& err,
                                          const std::string& vault_root,
                                          const SecretBuffer& phrase) {
    return unlock_with_recovery_phrase(env, err, vault_root, phrase, &cancel_requested());
  };
  stages.unlock_with_identity_phrase = [](Env& env, std::ostream& err,
                                          const std::string& vault_root,
                                          const SecretBuffer& phrase) {
    return unlock_with_identity_phrase(env, err, vault_root, phrase, &cancel_requested());
  };
  stages.cloud_sync_folder = [](const std::string& destination) {
    return cloud_sync_folder(destination);
  };
  // The reader asks before every member and every 64 KiB chunk; a recorded SIGINT, SIGTERM
  // or SIGHUP stops it with OperationCancelled.
  stages.open_backup_container = [](Env& env, const std::string& path) {
    RunContainerProgress progress([] { return cancel_signal() != 0; });
    return open_container_stage(env, path, progress);
  };
  stages.extract_backup_container = [](Env& env, const std::string& path,
                                       const ContainerMembers& members,
                                       const std::string& target_dir) {
    RunContainerProgress progress([] { return cancel_signal() != 0; });
    return extract_container_stage(env, path, members, target_dir, progress);
  };
  stages.export_vault = [](Env& env, ExportRequest request, ExportObserver& observer) {
    return export_vault(env, std::move(request), observer);
  };
  stages.finish_export = [](Env& env, PendingExport pending, const std::string& vault_dir,
                            SecretBuffer items_key, const std::array<std::uint8_t, 16>& key_id,
                            ExportObserver& observer) {
    return finish_export(env, std::move(pending), vault_dir, std::move(items_key), key_id,
                         observer);
  };
  stages.report_device_sealed_items = report_device_sealed_items;
  stages.install_signal_handlers = install_cancel_signal_handlers;
  stages.cancel_signal = cancel_signal;
  return stages;
}

}  // namespace vorn
