// SPDX-License-Identifier: Apache-2.0
#pragma once
// Everything that crosses the export engine's boundary: the request, the hand-over between
// the two phases, the report and the error kinds (the host's observer is a ProgressObserver).
//
// The boundary is the engine's published interface, and a few of its names serve other hosts,
// not this program. They are kept so the interface stays whole, and listed here, the one
// place that says so:
// - NotUnlocked and Busy: this front end unlocks before it exports and runs one export at a
//   time, so nothing here sets them; they keep their texts.
// - ExportRequest's folder_scope, include_trashed and preserve_undecodable: this front end
//   always asks for every folder, trashed notes included, and undecodable items preserved.
//   The engine honours the other settings too; only preserve_undecodable's is tested.
// - The interface's diagnostic events: this program installs no sink for them, so none is
//   emitted.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "format/progress_observer.h"
#include "platform/env.h"
#include "platform/io_error.h"
#include "protocol/unlocked_keys.h"

namespace vorn {

enum class IoFailureKind { PermissionDenied, NotFound, NoSpace, Other };

IoFailureKind io_failure_kind(const IoError& error);

enum class ExportErrorKind {
  NotUnlocked,
  Busy,
  NoVault,
  InvalidDestination,
  DestinationNotAllowed,
  DestinationAlreadyExists,
  CannotDecrypt,
  InvalidPlaintextEncoding,
  InvalidVaultMeta,
  AttachmentMissing,
  AttachmentCorrupt,
  Cancelled,
  StagingLost,     // the staging directory was moved, removed or replaced during the run
  StagingChanged,  // a file or folder the run made in the staging tree went missing
  Io,
  Internal,
};

struct ExportError {
  ExportErrorKind kind = ExportErrorKind::Internal;
  IoFailureKind io = IoFailureKind::Other;  // meaningful for Io only
  IoCause cause{};  // Io, and a destination already there: what failed or was found, where
  // A tree the failed export could not remove, which may hold decrypted notes (empty: none),
  // and why; the front end names it.
  std::string left_behind{};
  IoError left_behind_error{};

  static ExportError of(ExportErrorKind kind) { return ExportError{kind, IoFailureKind::Other}; }
  static ExportError from_io(IoOperation operation, std::string path, const IoError& error) {
    return ExportError{ExportErrorKind::Io, io_failure_kind(error),
                       IoCause{operation, std::move(path), error}};
  }
};

// The fixed user-facing text of each kind ("an IO error occurred" for every Io).
std::string_view export_error_text(const ExportError& error);

struct ExportRequest {
  std::string vault_dir;
  std::vector<std::string> forbidden_roots;
  std::string destination;
  std::optional<std::vector<std::string>> folder_scope;
  UnlockedKeys keys;
  bool include_trashed = true;
  bool preserve_undecodable = true;
  bool include_history = false;
};

// What the first phase counted, handed over to the report unchanged.
struct ExportCounts {
  std::uint32_t notes = 0;
  std::uint32_t folders = 0;
  std::uint32_t trashed_skipped = 0;
  std::uint32_t snapshots_found = 0;
  std::uint32_t failed = 0;
  std::uint32_t trashed = 0;
  std::uint32_t snapshots = 0;
  // Notes placed in a higher folder than their own: their full path was longer than the
  // file system allows.
  std::uint32_t placed_higher = 0;
};

struct ExportReport {
  ExportCounts counts{};
  std::uint32_t attachments = 0;
  // Set when the export is complete under its final name but its entry there could not be
  // flushed: the parent may be written to but not opened for reading (0333, a 1733 drop box).
  // The export stays; the run warns that a power loss soon could still take it.
  std::optional<IoCause> not_durable{};
};

// One attachment a note referenced, to be copied in the second phase.
struct AttachmentExport {
  std::string attachment_id;  // 64 lowercase hex digits
  std::string content_type;
  std::string relative_path;  // below the export root, '/'-separated
};

struct PendingExport {
  std::string staging_dir;
  // The staging directory held open since the run made it: before the final rename the path
  // must still name this directory, and a failure removes what it holds wherever it went.
  // Empty only for a PendingExport made by hand (tests), which skips both.
  std::shared_ptr<DirectoryHandle> staging_handle;
  // Every name the run made in the staging tree (its full path), and whether it is a folder:
  // before the final rename each must still be there, so that a tree someone deleted into
  // is never renamed into place as the export. Empty for a PendingExport made by hand.
  std::map<std::string, bool> staging_entries;
  std::string destination;
  std::vector<AttachmentExport> attachments;
  ExportCounts counts{};
};

}  // namespace vorn
