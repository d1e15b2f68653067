// SPDX-License-Identifier: Apache-2.0
#pragma once
// The vault walk, the body of the first export phase: it reads the vault's snapshots, notes,
// "vault.meta" and "vault.prefs", decodes each item and writes the export tree into the
// export root (the staging directory), in a fixed order:
//
//   1. note list      "notes/<uuid v7>.vrn", canonical lowercase names only, ids sorted
//   2. snapshot count regular "*.vrn" files in "snapshots" (counted even without history)
//   3. snapshots      with history: "snapshots/<name>" holds the decoded bytes unchanged
//   4. vault id       from "vault.meta"
//   5. preferences    "vault.prefs" under the "prefs-key" subkey; defaults on any failure
//   6. notes          ascending id order: decode, UTF-8 check, scope, trash, folder, name,
//                     embeds, write, file time
//   7. "_FAILED.txt"  heading, then every preserved failure: snapshots first, then notes
//   8. folders        the preferences' deliberate folders, created empty
//
// An item that does not decode is copied unchanged to "_undecodable" and listed, unless the
// request says not to preserve it; so is a note that is not UTF-8, and an embedded attachment
// that is not in the catalog, has no blob file or does not decode (its embeds keep their
// text; a damaged blob's bytes are the copy). Without preserving, these end the export
// (CannotDecrypt, AttachmentMissing, AttachmentCorrupt). Secrets: every decoded note and snapshot
// is plaintext and lives only in a SecretBuffer, wiped once written (the next note is decoded
// beside the writer, so two are held at most); the prefs subkey is wiped when the walk ends. Note
// blobs and preserved undecodable bytes are ciphertext.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "format/attachment_export.h"
#include "format/export_types.h"
#include "platform/cancel_token.h"
#include "platform/env.h"
#include "platform/uuid.h"

namespace vorn {

inline constexpr std::string_view kNotesDir = "notes";
inline constexpr std::string_view kSnapshotsDir = "snapshots";
inline constexpr std::string_view kUndecodableDir = "_undecodable";
inline constexpr std::string_view kFailedListFile = "_FAILED.txt";
inline constexpr std::string_view kFailedListHeading =
    "The following notes and snapshots could not be decrypted and were preserved under "
    "_undecodable/:";

// After the heading, a failed note or snapshot is listed by its file name alone, which never
// holds a "/". An embedded attachment that could not be exported is listed on a line that
// begins with this prefix and names vault files only (the blob and the first note that embeds
// it), never decrypted text:
//   attachment attachments/<id>, embedded in notes/<uuid>.vrn: not in the attachments catalog
//   attachment attachments/<id>, embedded in notes/<uuid>.vrn: its file is missing from the vault
//   attachment attachments/<id>, embedded in notes/<uuid>.vrn: could not be decrypted; preserved as
//   _undecodable/<id>
inline constexpr std::string_view kFailedAttachmentPrefix = "attachment attachments/";

// The line of one failed attachment (see above); `preserved_as` is the name of its copy in
// "_undecodable" when it has one.
std::string failed_attachment_line(std::string_view id, std::string_view note_file_name,
                                   AttachmentFault fault, std::string_view preserved_as);

// The note id of a "notes" entry: exactly a canonical lowercase UUID of version 7 followed
// by ".vrn" (40 characters); absent for every other name.
std::optional<Uuid> note_id_of_file_name(std::string_view name);

// True when a "snapshots" entry's name, as text, is a snapshot's: it ends with ".vrn" (case
// matters). One filter for the count and the export alike.
bool is_snapshot_file_name(std::string_view name);

// The note id a snapshot belongs to: the text before the first "__" (the whole name without
// one) in any standard UUID form, no version check.
std::optional<Uuid> snapshot_note_id(std::string_view name);

// How many leading folder components match the scope, or absent when the components lie
// outside it. Compared bytewise; an absent scope matches everything with depth 0.
std::optional<std::size_t> scope_depth(const std::optional<std::vector<std::string>>& scope,
                                       std::span<const std::string_view> components);

// Runs the walk into export_root (which exists and is empty) and returns the hand-over for
// the second phase, or the error that ends the export. The caller removes export_root on
// failure. The request's keys are used in place. `cancel` is
// asked before each snapshot and each note is read; once it answers true the walk ends with
// Cancelled (a note already read is written first, as it would be without reading ahead).
std::expected<PendingExport, ExportError> walk_vault(Env& env, const ExportRequest& request,
                                                     ProgressObserver& observer,
                                                     const CancelToken& cancel,
                                                     const std::string& export_root);

}  // namespace vorn
