// SPDX-License-Identifier: Apache-2.0
#pragma once
// The program's own steps: each calls the real stage, and every long one asks cancel_token(),
// which a recorded ending signal (platform/signals.h) cancels once install_signal_handlers ran.

#include "decrypt/run_steps.h"

namespace vorn {

// Implements RunSteps for the real program and holds no data members; the cancellation state lives
// behind cancel_token(). The long steps fetch their token through that virtual call, so a derived
// class that overrides cancel_token() also changes what those inherited steps obey.
class SystemRunSteps : public RunSteps {
 public:
  std::expected<Credential, std::string> read_credential(Env& env, Console& console, bool recovery,
                                                         bool identity) override;
  void install_signal_handlers() override;
  const CancelToken& cancel_token() override;
  std::optional<std::string> cloud_sync_folder(const std::string& absolute_destination) override;
  std::expected<BackupContainer, ContainerError> open_backup_container(
      Env& env, const std::string& path, ContainerCheck check) override;
  std::expected<void, ContainerError> extract_backup_container(
      Env& env, const BackupContainer& container, const std::string& target_dir) override;
  std::expected<UnlockedKeys, UnlockError> unlock(Env& env, std::ostream& err, CredentialKind kind,
                                                  const std::string& vault_root,
                                                  const SecretBuffer& credential) override;
  std::expected<PendingExport, ExportError> export_vault(Env& env, const ExportRequest& request,
                                                         ProgressObserver& observer) override;
  // Takes the pending export and the items key by value: a caller that moves them in gives them
  // up, even when the call returns an error.
  std::expected<ExportReport, ExportError> finish_export(
      Env& env, PendingExport pending, const std::string& vault_dir, SecretBuffer items_key,
      const std::array<std::uint8_t, 16>& items_key_id, ProgressObserver& observer) override;
  // Waits for a typed line, and treats a failed read as a no, so a caller cannot tell a refusal
  // from an interrupted answer.
  bool confirm(Console& console, std::string_view question) override;
  void report_device_sealed_items(Env& env, std::ostream& err,
                                  const std::string& vault_root) override;
};

}  // namespace vorn
