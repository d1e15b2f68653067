// The stages of this build. A stage left empty is one this build does not have yet: `run`
// ends with "vorn-decrypt: internal error: <stage> is not built yet" and status 70 when it
// reaches it, and never exports while any stage the export depends on is missing.

#include "decrypt/credential.h"
#include "decrypt/run.h"
#include "decrypt/unlock.h"
#include "format/export_run.h"
#include "platform/signals.h"

namespace vorn {

Stages default_stages() {
  Stages stages;
  stages.read_credential = [](Env& env, Console& console, bool recovery, bool identity) {
    return read_credential(env, console, recovery, identity);
  };
  stages.unlock_with_password = unlock_with_password;
  stages.unlock_with_recovery_phrase = unlock_with_recovery_phrase;
  stages.unlock_with_identity_phrase = unlock_with_identity_phrase;
  stages.export_vault = [](Env& env, ExportRequest request, ExportObserver& observer) {
    return export_vault(env, std::move(request), observer);
  };
  stages.finish_export = [](Env& env, PendingExport pending, const std::string& vault_dir,
                            SecretBuffer items_key, const std::array<std::uint8_t, 16>& key_id,
                            ExportObserver& observer) {
    return finish_export(env, std::move(pending), vault_dir, std::move(items_key), key_id,
                         observer);
  };
  stages.install_signal_handlers = install_cancel_signal_handlers;
  stages.cancel_signal = cancel_signal;

  // NOT BUILT YET, each left empty on purpose:
  // - cloud_sync_folder: the cloud-sync destination guard. While it is missing the run
  //   goes on to the unlock (so the command line, credential, destination, input and
  //   unlock messages all work) but stops with the internal error before anything is
  //   exported; it never answers "no cloud folder" on the guard's behalf.
  // - open_backup_container, extract_backup_container: the backup container reader.
  // - report_device_sealed_items: the device-sealed items notice.
  return stages;
}

}  // namespace vorn
