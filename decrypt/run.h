// SPDX-License-Identifier: Apache-2.0
#pragma once
// The program's run: parse the command line, read the credential, prepare the destination,
// resolve the input, unlock, export, report, clean up. Every stage it calls comes in
// through RunSteps (decrypt/run_steps.h) so tests can drive the whole sequence with fakes.

#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "decrypt/console.h"
#include "decrypt/run_steps.h"
#include "format/export_types.h"
#include "platform/env.h"
#include "platform/io_error.h"

namespace vorn {

enum class ExitStatus : int {
  Success = 0,  // exported with no failed item, or usage requested
  Failure = 1,  // any failure after the command line was accepted
  Usage = 2,    // command line rejected
};

// How the arguments came: typed on a command line, or made from the guided start's answers.
enum class RunOrigin { CommandLine, Dialogue };

// In the dialogue, a wrong credential or a phrase with a typo may be typed again: this many
// tries in all. A command line has one.
inline constexpr int kDialogueCredentialTries = 3;

// The whole run; args are the process arguments without the program name.
ExitStatus run(std::span<const std::string> args, Env& env, Console& console, RunSteps& steps,
               RunOrigin origin = RunOrigin::CommandLine);

// <out-dir> made absolute: a "/"-rooted path unchanged, anything else joined to the current
// directory (unchanged when that cannot be determined). Never canonicalised.
std::string absolute_out_dir(Env& env, const std::string& out_dir);

// <out-dir>, once absolute, settled before any work: "." components and trailing or doubled
// separators dropped ("out/.", "out/", "./out/./" and "a/./out" are "out" and "a/out"), the
// rest kept as given. InvalidDestination
// when there is no final component to create (a final "..", a root), DestinationAlreadyExists
// when something is there (a dangling link included).
std::expected<std::string, ExportErrorKind> settle_destination(Env& env,
                                                               const std::string& absolute);

struct ResolvedInput {
  std::string vault_root;
  std::optional<std::string> temp_dir;  // set when a container was extracted into it
  // The temp dir held open and locked until the run ends: a later run's search for leftovers
  // passes it by while this run lives.
  std::shared_ptr<DirectoryHandle> temp_dir_held{};
  // ReadInPlace: the verified container, its file open; vault_root is then its own path, to
  // be read through a ContainerVaultEnv.
  std::optional<BackupContainer> in_place{};
};

// How a container is made a vault: extracted into a temporary directory (an export), or read
// where it lies (--check, which writes nothing).
enum class ContainerUse { Extract, ReadInPlace };

struct RunFailure {
  std::string text;       // printed after "vorn-decrypt: "
  IoCause cause{};        // the system call that failed, when one did: its line follows
  std::string warning{};  // a line printed last, e.g. a temp dir that could not be removed
};

// A directory is the vault root itself; anything else is opened as a backup container and
// verified, then extracted into a fresh "vorn-decrypt-container-<uuid>" directory (mode 0700)
// below the system temporary directory, or kept open to be read in place.
std::expected<ResolvedInput, RunFailure> resolve_input(Env& env, RunSteps& steps,
                                                       const std::string& vault_or_backup,
                                                       ContainerUse use = ContainerUse::Extract);

// Deletes the temp dir tree; a failure only prints a warning.
void remove_temp_dir(Env& env, Console& console, const std::string& temp_dir);

}  // namespace vorn
