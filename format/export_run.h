// SPDX-License-Identifier: Apache-2.0
#pragma once
// The export run: the two phases the front end calls one after the other.
//
//   export_vault   checks the vault and the destination, creates the staging directory
//                  "vorn-decrypt.staging-<pid>-<8 hex digits>" beside the destination, holds
//                  it open and locked, and runs the vault walk into it;
//   finish_export  copies the attachments the notes embed into it, makes the whole tree
//                  durable (Env::sync_tree) and renames it to the destination without
//                  replacing anything, flushing the destination's parent.
//
// Nothing is written outside the staging directory before the final rename, so the
// destination appears complete or not at all, and once it appears everything under it is on
// stable storage; the files inside are not flushed one by one. Every failure after the
// staging directory was created removes it. The staging tree is the run's own: inside it no
// folder is made above the staging directory (which is never made twice), and before the
// final rename its path must still name the directory the run made (StagingLost otherwise:
// what the run made is emptied through its handle, wherever it went), and every file and
// folder the run made in it must still be there (StagingChanged otherwise). The vault is
// only read. Secrets: the request's keys stay the caller's, used in place and never copied;
// the items key handed to finish_export is wiped when the call ends, whatever the outcome.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "format/export_types.h"
#include "platform/cancel_token.h"
#include "platform/env.h"
#include "platform/secret_buffer.h"

namespace vorn {

enum class DestinationCheck {
  Acceptable,
  ParentUnusable,       // no parent, an empty one, not a directory, or not resolvable
  InsideForbiddenRoot,  // the canonical parent lies at or below a canonical forbidden root
};

// Compares the destination's canonical parent with each forbidden root's canonical form,
// component by component ("vault2" beside "vault" is not inside it), and then the files
// themselves: the parent and each of its ancestors against each root, by device and inode,
// so that a bind mount of the vault, a hard-linked directory or another spelling on a
// case-insensitive file system is inside it too. A root that does not exist is skipped; one
// that cannot be resolved for another reason makes the parent unusable.
DestinationCheck check_destination(Env& env, const std::string& destination,
                                   std::span<const std::string> forbidden_roots);

// "<parent>/vorn-decrypt.staging-<pid>-<nonce as 8 hex digits>" ("-2" appended when the
// destination itself has that name), or absent when the destination has no final component that is
// UTF-8 text (a root,
// "..") or no parent. A short name of the program's own, whatever the destination's name, so
// it always fits the file system's limit on one name; beside the destination, so the final
// rename stays in one directory.
inline constexpr std::string_view kStagingPrefix = "vorn-decrypt.staging-";
std::optional<std::string> staging_path(const std::string& destination, std::uint32_t pid,
                                        std::uint32_t nonce);

// Both phases ask `cancel` between items (see walk_vault and copy_attachments) and end with
// Cancelled, the staging directory removed, once it answers true.
std::expected<PendingExport, ExportError> export_vault(Env& env, const ExportRequest& request,
                                                       ProgressObserver& observer,
                                                       const CancelToken& cancel);

std::expected<ExportReport, ExportError> finish_export(
    Env& env, PendingExport pending, const std::string& vault_dir, SecretBuffer items_key,
    const std::array<std::uint8_t, 16>& items_key_id, ProgressObserver& observer,
    const CancelToken& cancel);

// Whether the directories that would be created for `path` (its missing ancestors) would
// lie at or below one of the roots: the nearest existing ancestor, canonical, and its
// ancestors' identities, compared as check_destination compares. A path whose existing ancestors
// cannot be resolved is not inside (check_destination decides about it later).
bool lies_inside_a_root(Env& env, const std::string& path, std::span<const std::string> roots);

}  // namespace vorn
