// SPDX-License-Identifier: Apache-2.0
#pragma once
// A failed operating-system call: a small fixed kind plus the raw system code, from which
// the system's own error text is produced on demand.

#include <cstdint>
#include <expected>
#include <string>

namespace vorn {

enum class IoErrorKind {
  NotFound,
  PermissionDenied,
  AlreadyExists,
  StorageFull,
  WriteZero,  // a write accepted no bytes
  Interrupted,
  UnexpectedEof,
  NotADirectory,
  IsADirectory,
  DirectoryNotEmpty,
  CrossesDevices,
  Unsupported,  // e.g. a file system that cannot rename without replacing
  InvalidInput,
  NotARegularFile,   // read_file_capped: a FIFO, device, socket or directory
  FileTooLarge,      // read_file_capped: more bytes than the cap
  ChangedWhileRead,  // the file's bytes, size, time or identity changed while it was read
  Other,
};

struct IoError {
  IoErrorKind kind = IoErrorKind::Other;
  int code = 0;  // errno on POSIX, the raw error code on Windows; 0 when there is none

  static IoError from_errno(int errno_value);
#ifdef _WIN32
  // A Windows error code (GetLastError), kept raw: its kind is the nearest one above, with
  // NotFound, PermissionDenied and StorageFull for exactly the codes the export classifies so.
  static IoError from_windows_code(std::uint32_t code);
#endif
  static IoError of_kind(IoErrorKind kind) { return IoError{kind, 0}; }
  // The system's text for the error (strerror, FormatMessage on Windows), or a fixed text for
  // code-less kinds.
  std::string message() const;
};

template <class T>
using IoResult = std::expected<T, IoError>;

// What the program was doing when a system call failed.
enum class IoOperation {
  None,        // no system call failed
  Reading,     // opening, seeking or reading a file
  Inspecting,  // looking up what a path is (stat, lstat, resolving it)
  Creating,    // creating a file or a directory
  Writing,     // writing or closing a file, setting its time
  Syncing,     // making data and names durable
  Renaming,
  Removing,
  Listing,  // reading a directory's entries
};

// A failed system call in its context: the operation, the path it was applied to (for a
// rename, the source) and the system's error. The path is one the program built or was given
// (a vault file, an export file named after a decrypted title, a temporary directory), never
// a secret.
struct IoCause {
  IoOperation operation = IoOperation::None;
  std::string path{};
  IoError error{};
};

}  // namespace vorn
