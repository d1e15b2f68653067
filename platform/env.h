// SPDX-License-Identifier: Apache-2.0
#pragma once
// The operating-system layer: every call into the OS goes through Env. Env::system() is the
// real one; tests may wrap it to inject faults. A Windows port is one more implementation.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/io_error.h"
#include "platform/secret_buffer.h"

namespace vorn {

enum class FileType { Regular, Directory, Symlink, Other };

struct FileInfo {
  FileType type = FileType::Other;
  std::uint64_t size = 0;
  std::int64_t modified_seconds = 0;  // since 1970-01-01T00:00:00Z
  std::uint32_t modified_nanoseconds = 0;
  // The file's identity: device and inode on POSIX, volume serial and file index on Windows.
  // Two paths name the same file exactly when both are equal and not both zero (an Env that
  // cannot tell leaves them zero).
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// Whether two FileInfos, from stat, lstat or a DirectoryHandle, describe the same file.
inline bool same_file(const FileInfo& a, const FileInfo& b) {
  return (a.device != 0 || a.inode != 0) && a.device == b.device && a.inode == b.inode;
}

struct DirEntry {
  std::string name;                 // the entry's name only, never "." or ".."
  FileType type = FileType::Other;  // as the entry is, links not followed
};

// A file opened for writing; closes (without sync) when destroyed.
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  // Writes every byte, retrying short writes and EINTR; zero progress is WriteZero.
  virtual IoResult<void> write_all(std::span<const std::uint8_t> bytes) = 0;
  // Flushes contents and metadata to stable storage.
  virtual IoResult<void> sync() = 0;
  virtual IoResult<void> close() = 0;
};

// A file opened for reading; closes when destroyed.
class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  // Reads up to out.size() bytes at the current position, retrying EINTR; 0 means the end
  // of the file. Fewer bytes than asked for is not an error.
  virtual IoResult<std::size_t> read(std::span<std::uint8_t> out) = 0;
  // Moves the position to `offset` bytes from the start.
  virtual IoResult<void> seek(std::uint64_t offset) = 0;
  // Moves the position to the end and returns it: the file's size.
  virtual IoResult<std::uint64_t> seek_end() = 0;
  // What the open file is now (fstat): its size, time and identity, wherever its path has
  // gone since it was opened. Position unchanged.
  virtual IoResult<FileInfo> info() = 0;
};

// A directory held open: it stays the same directory wherever it is moved, so a run can ask
// what it has become (moved, deleted) and remove what it still holds. Closes when destroyed,
// which also releases the lock.
class DirectoryHandle {
 public:
  virtual ~DirectoryHandle() = default;
  // The directory as it is now, wherever it is (its identity never changes).
  virtual IoResult<FileInfo> info() = 0;
  // Whether the directory has been removed from every folder (it can no longer be reached by
  // any path).
  virtual IoResult<bool> deleted() = 0;
  // Takes an exclusive lock that lasts as long as this handle, without waiting: AlreadyExists
  // when another handle (of this or another process) holds it. A process that ends, however
  // it ends, releases its locks.
  virtual IoResult<void> try_lock() = 0;
  // Whether the directory belongs to the user this process runs as (its owner on POSIX; on
  // Windows its owner is the process token's user, or the token's default owner, and a file
  // system that records no owner, such as FAT, counts as the user's).
  virtual IoResult<bool> owned_by_current_user() = 0;
  // Removes everything inside the directory, wherever it is now; links are removed, never
  // followed. The directory itself stays (it has no path this handle could trust).
  virtual IoResult<void> remove_contents() = 0;
};

class Env {
 public:
  virtual ~Env() = default;
  static Env& system();  // the operating system's Env: POSIX calls on Linux, Win32 on Windows

  // Files and directories.
  // The whole file, following links; no cap, for the program's own files.
  virtual IoResult<std::vector<std::uint8_t>> read_file(const std::string& path) = 0;
  // Opens a file for reading in chunks, for files too large to hold whole; the system is
  // told that it will be read front to back. Only a regular file (a link to one is followed):
  // opened without blocking, so a FIFO, socket or device is NotARegularFile, never waited on.
  virtual IoResult<std::unique_ptr<ReadableFile>> open_sequential(const std::string& path) = 0;
  // Reads a file that must be a regular file (a link to one is followed) of at most max_bytes
  // bytes, for files from outside the program. Opened without blocking, so a FIFO is refused
  // (NotARegularFile) rather than waited on, as are devices, sockets and directories. Larger
  // than max_bytes, by its size or by what reading finds (a file that grows), is FileTooLarge;
  // nothing past max_bytes + 1 bytes is read.
  virtual IoResult<std::vector<std::uint8_t>> read_file_capped(const std::string& path,
                                                               std::uint64_t max_bytes) = 0;
  // The same two reads for an entry listed inside a folder that is not ours (a vault's note
  // or snapshot): a symbolic link (or junction) in the last component is refused as
  // NotARegularFile, never followed, so an entry swapped for a link after it was listed
  // cannot bring another file's bytes in. Opened without blocking, like read_file_capped.
  virtual IoResult<std::vector<std::uint8_t>> read_entry_capped(const std::string& path,
                                                                std::uint64_t max_bytes) = 0;
  virtual IoResult<std::unique_ptr<ReadableFile>> open_entry_sequential(
      const std::string& path) = 0;
  // The entries' names and types (links not followed), never "." or "..".
  virtual IoResult<std::vector<DirEntry>> list_dir(const std::string& path) = 0;
  // Type, size, modification time and identity (device and inode, or volume and file id).
  virtual IoResult<FileInfo> stat(const std::string& path) = 0;   // follows links
  virtual IoResult<FileInfo> lstat(const std::string& path) = 0;  // does not
  // Creates a new file that must not exist yet (O_CREAT|O_EXCL), with the given mode.
  virtual IoResult<std::unique_ptr<WritableFile>> create_exclusive(const std::string& path,
                                                                   std::uint32_t mode) = 0;
  // Removes one file or link (never what a link names).
  virtual IoResult<void> remove_file(const std::string& path) = 0;
  // One directory; fails with AlreadyExists when something is there.
  virtual IoResult<void> create_dir(const std::string& path, std::uint32_t mode) = 0;
  // Every missing ancestor and the directory itself; existing directories are accepted.
  virtual IoResult<void> create_dir_all(const std::string& path, std::uint32_t mode) = 0;
  // The directory and everything below it; links are removed, never followed. Works at any
  // depth with a bounded number of open descriptors (never one per level).
  virtual IoResult<void> remove_tree(const std::string& path) = 0;
  // The absolute path of an existing file, links and "." / ".." resolved.
  virtual IoResult<std::string> canonicalize(const std::string& path) = 0;
  // Renames a file or directory; fails with AlreadyExists when the target exists and with
  // Unsupported where the file system cannot refuse to replace. Syncs the target's parent
  // directory afterwards so the rename is durable.
  virtual IoResult<void> rename_no_replace(const std::string& from, const std::string& to) = 0;
  // The same rename without the flush of the target's parent: for renames inside a tree that
  // a later sync_tree makes durable as a whole. The default is the flushed rename, which is
  // always safe, only slower.
  virtual IoResult<void> rename_no_replace_unsynced(const std::string& from,
                                                    const std::string& to) {
    return rename_no_replace(from, to);
  }
  // The fallbacks for a file system that cannot rename without replacing (Unsupported above):
  // Makes `link` a second name of the file `existing` (a hard link); fails with AlreadyExists
  // when `link` exists, and with Unsupported where the file system has no hard links.
  virtual IoResult<void> link_no_replace(const std::string& existing, const std::string& link) = 0;
  // A plain rename, which replaces what `to` names where the system allows it (an empty
  // directory, a file): only for callers that have just seen `to` absent. Syncs the target's
  // parent directory afterwards, like rename_no_replace.
  virtual IoResult<void> rename_replacing(const std::string& from, const std::string& to) = 0;
  // Opens an existing directory and holds it (see DirectoryHandle). A link in the last
  // component is refused (NotADirectory), never followed.
  virtual IoResult<std::unique_ptr<DirectoryHandle>> open_directory(const std::string& path) = 0;
  // Every byte and name written under `dir` so far reaches stable storage (the staging tree
  // before its final rename): file contents, file times, and the entries of `dir` and of every
  // directory below it. `dir` itself is not made durable in its parent.
  virtual IoResult<void> sync_tree(const std::string& dir) = 0;
  // The entries of one directory reach stable storage (its names, not what they name): for
  // a directory the run made outside any tree it syncs. Where the file system cannot flush a
  // directory, the names go with its next flushes, and this succeeds.
  virtual IoResult<void> sync_dir(const std::string& dir) = 0;
  // Sets the last-write time only (the access time is left alone).
  virtual IoResult<void> set_modified_time(const std::string& path, std::int64_t seconds,
                                           std::uint32_t nanoseconds) = 0;

  // Process and system.
  virtual IoResult<std::string> current_dir() = 0;  // the working directory, absolute
  // $TMPDIR when absolute, else "/tmp" (on Windows the system's temporary folder).
  virtual std::string temp_dir() = 0;
  virtual std::uint32_t process_id() = 0;  // for names that say whose they are
  // Fills `out` from the system's secure generator (getrandom, BCryptGenRandom).
  virtual IoResult<void> random_bytes(std::span<std::uint8_t> out) = 0;
  virtual bool stdin_is_terminal() = 0;  // whether the credential can be typed at a prompt
};

}  // namespace vorn
