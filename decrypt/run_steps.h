// SPDX-License-Identifier: Apache-2.0
#pragma once
// The steps the run calls, as one interface: the program's own (SystemRunSteps) calls the
// real stages; a test derives from it and overrides the one step it wants to watch or
// break, as tests do with ForwardingEnv. Every step is pure here, so a build without one
// does not compile.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "decrypt/console.h"
#include "decrypt/credential.h"
#include "decrypt/unlock.h"
#include "format/backup_container.h"
#include "format/export_types.h"
#include "platform/cancel_token.h"
#include "platform/env.h"
#include "platform/secret_buffer.h"
#include "protocol/unlocked_keys.h"

namespace vorn {

class RunSteps {
 public:
  virtual ~RunSteps() = default;

  // Failure: the text printed after "vorn-decrypt: ".
  virtual std::expected<Credential, std::string> read_credential(Env& env, Console& console,
                                                                 bool recovery, bool identity) = 0;
  // Called once the credential has been read: the program installs its SIGINT, SIGTERM and
  // SIGHUP handlers there.
  virtual void install_signal_handlers() = 0;
  // The token every long step asks: the derivation, the container reader and the export.
  virtual const CancelToken& cancel_token() = 0;

  // The display name of the cloud-synced folder the destination lies in, or absent.
  virtual std::optional<std::string> cloud_sync_folder(const std::string& absolute_destination) = 0;

  // Reads and checks a container (TableOnly: its members are hashed by the extraction); its
  // file stays open in the result.
  virtual std::expected<BackupContainer, ContainerError> open_backup_container(
      Env& env, const std::string& path, ContainerCheck check) = 0;
  // Writes every member below target_dir (which exists), read through the container's file
  // (and hashed, once for a container opened TableOnly).
  virtual std::expected<void, ContainerError> extract_backup_container(
      Env& env, const BackupContainer& container, const std::string& target_dir) = 0;

  // Prints the derivation's progress text on `err`; Cancelled: the token stopped the
  // derivation (the run then ends as cancelled).
  virtual std::expected<UnlockedKeys, UnlockError> unlock(Env& env, std::ostream& err,
                                                          CredentialKind kind,
                                                          const std::string& vault_root,
                                                          const SecretBuffer& credential) = 0;

  // The export's two phases. The request's keys stay the caller's; the items key handed to
  // finish_export is wiped when the call ends, whatever the outcome.
  virtual std::expected<PendingExport, ExportError> export_vault(Env& env,
                                                                 const ExportRequest& request,
                                                                 ProgressObserver& observer) = 0;
  virtual std::expected<ExportReport, ExportError> finish_export(
      Env& env, PendingExport pending, const std::string& vault_dir, SecretBuffer items_key,
      const std::array<std::uint8_t, 16>& items_key_id, ProgressObserver& observer) = 0;

  // Asks `question` (without "vorn-decrypt: " and " [y/N] ") on standard error and reads the
  // answer from the terminal; called only when standard input and error are terminals. Yes
  // only for "y" or "yes" in any case; anything else, an empty line, the end of input or an
  // interrupted read is no.
  virtual bool confirm(Console& console, std::string_view question) = 0;

  // Prints its own notices; cannot fail.
  virtual void report_device_sealed_items(Env& env, std::ostream& err,
                                          const std::string& vault_root) = 0;
};

}  // namespace vorn
