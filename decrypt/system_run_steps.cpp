// SPDX-License-Identifier: Apache-2.0
#include "decrypt/system_run_steps.h"

#include <utility>

#include "decrypt/cloud_sync.h"
#include "decrypt/sealed_notice.h"
#include "format/export_run.h"
#include "platform/answer_input.h"
#include "platform/signals.h"

namespace vorn {

// Connects the run's steps to the real stages, mostly by passing the arguments on to free
// functions of the same name. The object keeps no state; the long steps add the token from
// cancel_token(), so one cancellation reaches whichever of them is running. Two steps do more than
// forward: confirm() prompts and interprets an answer, and unlock() picks a derivation by
// credential kind.
std::expected<Credential, std::string> SystemRunSteps::read_credential(Env& env, Console& console,
                                                                       bool recovery,
                                                                       bool identity) {
  // The vorn:: qualifier is needed: the bare name would find this member first, and the call would
  // recurse without end.
  return vorn::read_credential(env, console, recovery, identity);
}

void SystemRunSteps::install_signal_handlers() { install_cancel_signal_handlers(); }

const CancelToken& SystemRunSteps::cancel_token() { return signal_cancel_token(); }

bool SystemRunSteps::confirm(Console& console, std::string_view question) {
  // The prompt has no newline, so it is flushed to be visible before the read starts to wait.
  console.err << "vorn-decrypt: " << question << " [y/N] " << std::flush;
  IoResult<std::string> typed = AnswerInput::system().read_line();
  if (!typed) {
    console.err << '\n';  // the prompt's line ends, whatever ended the answer
    return false;
  }
  std::string answer;
  // Blanks are dropped and ASCII capitals lowered before the comparison, without regard to locale.
  // " YES" with a trailing tab becomes "yes" and is accepted; "yes please" becomes "yesplease" and
  // is a no, as is an empty line.
  for (const char c : *typed) {
    if (c == ' ' || c == '\t') continue;
    answer.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return answer == "y" || answer == "yes";
}

std::optional<std::string> SystemRunSteps::cloud_sync_folder(
    const std::string& absolute_destination) {
  return vorn::cloud_sync_folder(absolute_destination);
}

std::expected<BackupContainer, ContainerError> SystemRunSteps::open_backup_container(
    Env& env, const std::string& path, ContainerCheck check) {
  // The verifying reader reports each member; the run shows no progress for it.
  return vorn::open_backup_container(env, path, no_progress(), cancel_token(), check);
}

std::expected<void, ContainerError> SystemRunSteps::extract_backup_container(
    Env& env, const BackupContainer& container, const std::string& target_dir) {
  return vorn::extract_backup_container(env, container, target_dir, cancel_token());
}

std::expected<UnlockedKeys, UnlockError> SystemRunSteps::unlock(Env& env, std::ostream& err,
                                                                CredentialKind kind,
                                                                const std::string& vault_root,
                                                                const SecretBuffer& credential) {
  const CancelToken& cancel = cancel_token();
  switch (kind) {
    case CredentialKind::RecoveryPhrase:
      return unlock_with_recovery_phrase(env, err, vault_root, credential, cancel);
    case CredentialKind::IdentityPhrase:
      return unlock_with_identity_phrase(env, err, vault_root, credential, cancel);
    // Leaves the switch for the return below it, which gives the function a value on every path. A
    // new kind needs its own case here, or it would be treated as a password.
    case CredentialKind::Password:
      break;
  }
  return unlock_with_password(env, err, vault_root, credential, cancel);
}

std::expected<PendingExport, ExportError> SystemRunSteps::export_vault(Env& env,
                                                                       const ExportRequest& request,
                                                                       ProgressObserver& observer) {
  return vorn::export_vault(env, request, observer, cancel_token());
}

std::expected<ExportReport, ExportError> SystemRunSteps::finish_export(
    Env& env, PendingExport pending, const std::string& vault_dir, SecretBuffer items_key,
    const std::array<std::uint8_t, 16>& items_key_id, ProgressObserver& observer) {
  // Both arrived by value and are moved on, so this step keeps no second copy of the items key.
  return vorn::finish_export(env, std::move(pending), vault_dir, std::move(items_key), items_key_id,
                             observer, cancel_token());
}

void SystemRunSteps::report_device_sealed_items(Env& env, std::ostream& err,
                                                const std::string& vault_root) {
  vorn::report_device_sealed_items(env, err, vault_root);
}

}  // namespace vorn
