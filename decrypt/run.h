#pragma once
// The program's run: parse the command line, read the credential, prepare the destination,
// resolve the input, unlock, export, report, clean up. Every stage it calls comes in
// through a Stages table so tests can drive the whole sequence with fakes.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "decrypt/console.h"
#include "decrypt/credential.h"
#include "format/backup_container.h"
#include "format/export_types.h"
#include "platform/env.h"
#include "platform/secret_buffer.h"
#include "protocol/unlocked_keys.h"

namespace vorn {

enum class ExitStatus : int {
  Success = 0,   // exported with no failed item, or usage requested
  Failure = 1,   // any failure after the command line was accepted
  Usage = 2,     // command line rejected
  Internal = 70, // a fatal internal error, e.g. a stage this build does not have
};

// The verified member list of an opened backup container; only the container reader
// looks inside it.
using ContainerMembers = BackupContainer;

// The stage operations `run` calls. An empty function is a stage this build does not have
// yet: reaching it ends the run with an internal error (status 70), never with a pretend
// success.
struct Stages {
  // Failure: the text printed after "vorn-decrypt: ".
  std::function<std::expected<Credential, std::string>(Env&, Console&, bool recovery,
                                                       bool identity)>
      read_credential;
  // The display name of the cloud-synced folder the destination lies in, or absent.
  std::function<std::optional<std::string>(const std::string& absolute_destination)>
      cloud_sync_folder;
  // Reads and verifies a container; failure: the container error's message.
  std::function<std::expected<ContainerMembers, std::string>(Env&, const std::string& path)>
      open_backup_container;
  // Writes every member below target_dir (which exists); failure: the error's message.
  std::function<std::expected<void, std::string>(Env&, const std::string& path,
                                                 const ContainerMembers& members,
                                                 const std::string& target_dir)>
      extract_backup_container;

  // Cancelled: a recorded signal stopped the key derivation (the run then ends as cancelled).
  using Unlock = std::function<std::expected<UnlockedKeys, UnlockError>(
      Env&, std::ostream& err, const std::string& vault_root, const SecretBuffer& credential)>;
  Unlock unlock_with_password;
  Unlock unlock_with_recovery_phrase;
  Unlock unlock_with_identity_phrase;

  std::function<std::expected<PendingExport, ExportError>(Env&, ExportRequest, ExportObserver&)>
      export_vault;
  // The items key is wiped when the call ends, whatever the outcome.
  std::function<std::expected<ExportReport, ExportError>(
      Env&, PendingExport, const std::string& vault_dir, SecretBuffer items_key,
      const std::array<std::uint8_t, 16>& items_key_id, ExportObserver&)>
      finish_export;
  // Prints its own notices; cannot fail.
  std::function<void(Env&, std::ostream& err, const std::string& vault_root)>
      report_device_sealed_items;

  // Not stages of the export but of the process: called once the credential has been read
  // (the program installs its SIGINT, SIGTERM and SIGHUP handlers there), and polled by the
  // export's observer (a non-zero signal number stops the export with Cancelled). Either may
  // be empty: no handlers, never cancelled.
  std::function<void()> install_signal_handlers;
  std::function<int()> cancel_signal;
};

// The stages of this build (decrypt/default_stages.cpp).
Stages default_stages();

// The whole run; args are the process arguments without the program name.
ExitStatus run(std::span<const std::string> args, Env& env, Console& console,
               const Stages& stages);

// <out-dir> made absolute: a "/"-rooted path unchanged, anything else joined to the current
// directory (unchanged when that cannot be determined). Never canonicalised.
std::string absolute_out_dir(Env& env, const std::string& out_dir);

// <out-dir>, once absolute, settled before any work: trailing separators and "." components
// dropped ("out/.", "out/" and "out/./" are "out"), the rest kept as given. InvalidDestination
// when there is no final component to create (a final "..", a root), DestinationAlreadyExists
// when something is there (a dangling link included).
std::expected<std::string, ExportErrorKind> settle_destination(Env& env,
                                                               const std::string& absolute);

struct ResolvedInput {
  std::string vault_root;
  std::optional<std::string> temp_dir;  // set when a container was extracted into it
};

struct RunFailure {
  std::string text;  // printed after "vorn-decrypt: "
  ExitStatus status = ExitStatus::Failure;
};

// A directory is the vault root itself; anything else is opened as a backup container and
// extracted into a fresh "vorn-decrypt-container-<uuid>" directory (mode 0700) below the
// system temporary directory.
std::expected<ResolvedInput, RunFailure> resolve_input(Env& env, const Stages& stages,
                                                       const std::string& vault_or_backup);

// Deletes the temp dir tree; a failure only prints a warning.
void remove_temp_dir(Env& env, Console& console, const std::string& temp_dir);

}  // namespace vorn
