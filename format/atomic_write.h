// SPDX-License-Identifier: Apache-2.0
#pragma once
// Writing the export's files: every exported file is written through a temporary sibling and
// a rename that never replaces an existing file.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "platform/env.h"
#include "platform/io_error.h"

namespace vorn {

// Exported directories are created with this mode, exported files with kExportFileMode.
inline constexpr std::uint32_t kExportDirMode = 0700;
inline constexpr std::uint32_t kExportFileMode = 0600;

// The temporary sibling write_file_atomic creates first: "[{pid}-{n}].tmp", at most
// kTempNameMaxBytes long whatever the target's name, so it fits wherever the target does and
// the rename stays in one directory. No exported name takes this form: names from user text
// never keep "[" or "]" (sanitize_component), and names copied from vault files (snapshots,
// "_undecodable" copies) end in ".vrn".
std::string temp_file_name(std::uint32_t pid, std::uint64_t n);
inline constexpr std::size_t kTempNameMaxBytes = 37;  // "[4294967295-18446744073709551615].tmp"

// How many temporary names write_file_atomic tries before it gives up.
inline constexpr int kTempNameAttempts = 16;

// Writes bytes to target so that the target is either absent or complete, and never
// replaces an existing file:
//   1. an existing target (links followed) fails with AlreadyExists;
//   2. up to 16 temporary siblings temp_file_name(pid, n), n from a process-wide atomic
//      counter starting at 0 and incremented on every attempt, are tried with
//      Env::create_exclusive (mode 0600); only AlreadyExists moves on to the next name, and
//      the 16th collision fails with AlreadyExists;
//   3. write all bytes, close, rename onto the target without replacing
//      (rename_file_no_replace);
//   4. if 3 fails, the file is closed and the temporary file removed (a failure of that
//      removal is ignored) before the failure is returned.
// Nothing is flushed here: every target lies in the staging tree, which one Env::sync_tree
// makes durable before its final rename, so a flush per file would buy nothing (the tree is
// not visible before that rename) and costs a journal commit and a disk flush per file.
// The bytes are usually plaintext in a SecretBuffer: nothing here copies them, and the
// caller wipes them. Replacing an existing target is never wanted in this program and is not
// offered.
// A failure is the file-system failure as it is (callers turn it into an ExportError with
// ExportError::from_io, which makes the text); the two raised here are AlreadyExists.
IoResult<void> write_file_atomic(Env& env, const std::string& target,
                                 std::span<const std::uint8_t> bytes);

// Renames a file or a directory without replacing anything at `to` (AlreadyExists when
// something is there), durably: the target's parent directory is flushed afterwards. Where
// the file system cannot refuse to replace (Env::rename_no_replace is Unsupported: an NFS
// client, FUSE without rename2), `to` is checked to be absent and then renamed onto: the
// guarantee then has a window of one system call, in which an empty directory (or a file)
// that someone else creates at `to` would be replaced.
IoResult<void> rename_no_replace(Env& env, const std::string& from, const std::string& to);

// Renames a file inside the staging tree without replacing, and without flushing (one
// sync_tree flushes the tree). Where the file system cannot refuse to replace, a hard link
// and the removal of `from` keep the guarantee whole; where it has no hard links either, the
// checked rename of rename_no_replace (only this run creates names in its staging tree).
IoResult<void> rename_file_no_replace(Env& env, const std::string& from, const std::string& to);

}  // namespace vorn
