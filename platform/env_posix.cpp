// SPDX-License-Identifier: Apache-2.0
// Env::system(): the one implementation of the OS layer on Linux.

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "platform/env.h"
#include "platform/parallel_flush.h"
#include "platform/path.h"
#include "platform/system_env.h"
#include "platform/signals.h"

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace vorn {

namespace {

std::unexpected<IoError> last_error() { return std::unexpected(IoError::from_errno(errno)); }

// The signal handlers do not restart calls, so that a signal can end a call that blocks. A
// call interrupted by a signal that asks the run to stop fails (Interrupted); any other
// interruption is retried.
bool retry_interrupted() { return errno == EINTR && !signal_cancel_token().cancelled(); }

int open_retrying(const char* path, int flags, mode_t mode = 0) {
  for (;;) {
    const int fd = ::open(path, flags, mode);
    if (fd >= 0 || !retry_interrupted()) return fd;
  }
}

int openat_retrying(int dir_fd, const char* name, int flags) {
  for (;;) {
    const int fd = ::openat(dir_fd, name, flags);
    if (fd >= 0 || !retry_interrupted()) return fd;
  }
}

FileType type_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return FileType::Regular;
  if (S_ISDIR(mode)) return FileType::Directory;
  if (S_ISLNK(mode)) return FileType::Symlink;
  return FileType::Other;
}

FileInfo info_of(const struct stat& st) {
  FileInfo info;
  info.type = type_of_mode(st.st_mode);
  info.size = static_cast<std::uint64_t>(st.st_size);
  info.modified_seconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  info.modified_nanoseconds = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
  info.device = static_cast<std::uint64_t>(st.st_dev);
  info.inode = static_cast<std::uint64_t>(st.st_ino);
  return info;
}

// Closes a descriptor on scope exit unless released.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = other.release();
    }
    return *this;
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

class PosixWritableFile final : public WritableFile {
 public:
  explicit PosixWritableFile(int fd) : fd_(fd) {}
  ~PosixWritableFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  IoResult<void> write_all(std::span<const std::uint8_t> bytes) override {
    if (fd_ < 0) return std::unexpected(IoError::from_errno(EBADF));
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (retry_interrupted()) continue;
        return last_error();
      }
      if (n == 0) return std::unexpected(IoError::of_kind(IoErrorKind::WriteZero));
      bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
  }

  IoResult<void> sync() override {
    if (fd_ < 0) return std::unexpected(IoError::from_errno(EBADF));
    if (::fsync(fd_) != 0) return last_error();
    return {};
  }

  IoResult<void> close() override {
    if (fd_ < 0) return {};
    const int fd = std::exchange(fd_, -1);
    // Linux releases the descriptor even when close reports an error; never retry it.
    if (::close(fd) != 0 && errno != EINTR) return last_error();
    return {};
  }

 private:
  int fd_;
};

class PosixReadableFile final : public ReadableFile {
 public:
  explicit PosixReadableFile(int fd) : fd_(fd) {}

  IoResult<std::size_t> read(std::span<std::uint8_t> out) override {
    for (;;) {
      const ssize_t n = ::read(fd_.get(), out.data(), out.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (!retry_interrupted()) return last_error();
    }
  }

  IoResult<void> seek(std::uint64_t offset) override {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
      return std::unexpected(IoError::from_errno(EINVAL));
    }
    if (::lseek(fd_.get(), static_cast<off_t>(offset), SEEK_SET) < 0) return last_error();
    return {};
  }

  IoResult<std::uint64_t> seek_end() override {
    const off_t end = ::lseek(fd_.get(), 0, SEEK_END);
    if (end < 0) return last_error();
    return static_cast<std::uint64_t>(end);
  }

  IoResult<FileInfo> info() override {
    struct stat st;
    if (::fstat(fd_.get(), &st) != 0) return last_error();
    return info_of(st);
  }

 private:
  Fd fd_;
};

using detail::LastLink;

// Opens a regular file for reading without waiting: O_NONBLOCK keeps a FIFO with no writer
// from blocking the open, then anything but a regular file is refused. A refused link
// (O_NOFOLLOW) is NotARegularFile as well.
IoResult<int> open_regular(const std::string& path, LastLink link) {
  const int flags =
      O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (link == LastLink::Refuse ? O_NOFOLLOW : 0);
  const int raw = open_retrying(path.c_str(), flags);
  if (raw < 0) {
    if (errno == ENXIO || (errno == ELOOP && link == LastLink::Refuse)) {
      return std::unexpected(IoError::of_kind(IoErrorKind::NotARegularFile));
    }
    return last_error();
  }
  Fd fd(raw);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return last_error();
  if (!S_ISREG(st.st_mode)) return std::unexpected(IoError::of_kind(IoErrorKind::NotARegularFile));
  // A regular file never blocks; clearing the flag keeps reads plain all the same.
  const int status_flags = ::fcntl(fd.get(), F_GETFL);
  if (status_flags < 0 || ::fcntl(fd.get(), F_SETFL, status_flags & ~O_NONBLOCK) != 0) {
    return last_error();
  }
  return fd.release();
}

}  // namespace

namespace detail {

IoResult<std::unique_ptr<ReadableFile>> open_regular_sequential(const std::string& path,
                                                                LastLink link) {
  IoResult<int> fd = open_regular(path, link);
  if (!fd) return std::unexpected(fd.error());
  // Only advice: a file system that ignores it reads the same bytes.
  (void)::posix_fadvise(*fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return std::unique_ptr<ReadableFile>(new PosixReadableFile(*fd));
}

IoResult<std::vector<std::uint8_t>> read_regular_capped(const std::string& path,
                                                        std::uint64_t max_bytes, LastLink link) {
  IoResult<int> raw = open_regular(path, link);
  if (!raw) return std::unexpected(raw.error());
  Fd fd(*raw);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return last_error();
  return detail::read_to_end_capped(
      static_cast<std::uint64_t>(st.st_size), max_bytes,
      [&fd](std::uint8_t* buffer, std::size_t capacity) -> IoResult<std::size_t> {
        for (;;) {
          const ssize_t n = ::read(fd.get(), buffer, capacity);
          if (n >= 0) return static_cast<std::size_t>(n);
          if (!retry_interrupted()) return last_error();
        }
      });
}

}  // namespace detail

namespace {

// A directory of the tree being removed: its name in its parent and its identity, so that a
// climb through ".." can be checked to arrive where the descent came from.
struct RemovalLevel {
  std::string name;
  dev_t device = 0;
  ino_t inode = 0;
  std::vector<std::string> subdirectories;  // found by the scan, not yet removed
};

bool same_directory(int fd, const RemovalLevel& level) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && st.st_dev == level.device && st.st_ino == level.inode;
}

// Hands each entry of the directory open at `fd` but "." and ".." to
// visit(name, d_type, directory fd) until visit fails or the listing does; `fd` is taken
// over and closed.
template <class Visit>
IoResult<void> for_each_dir_entry(int fd, Visit&& visit) {
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int saved = errno;
    ::close(fd);
    return std::unexpected(IoError::from_errno(saved));
  }
  IoResult<void> result;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) result = last_error();
      break;
    }
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    result = visit(std::move(name), entry->d_type, ::dirfd(dir));
    if (!result) break;
  }
  ::closedir(dir);
  return result;
}

// Removes every entry of the directory open at dir_fd that is not a directory (a link is
// removed itself, never followed) and returns the names of its subdirectories.
IoResult<std::vector<std::string>> remove_files_listing_subdirectories(int dir_fd) {
  const int list_fd = ::dup(dir_fd);
  if (list_fd < 0) return last_error();
  std::vector<std::string> subdirectories;
  IoResult<void> listed = for_each_dir_entry(
      list_fd, [&](std::string name, unsigned char d_type, int /*listing_fd*/) -> IoResult<void> {
        bool is_dir = d_type == DT_DIR;
        if (d_type == DT_UNKNOWN) {
          struct stat st;
          if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return last_error();
          is_dir = S_ISDIR(st.st_mode);
        }
        if (is_dir) {
          subdirectories.push_back(std::move(name));
        } else if (::unlinkat(dir_fd, name.c_str(), 0) != 0) {
          return last_error();
        }
        return {};
      });
  if (!listed) return std::unexpected(listed.error());
  return subdirectories;
}

// Opens the directory the levels name, from the top down, each step without following a
// link and checked against the identity recorded on the way down.
IoResult<int> reopen_by_descent(const std::string& top, std::span<const RemovalLevel> levels) {
  int fd = open_retrying(top.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return last_error();
  for (std::size_t i = 0;; ++i) {
    if (!same_directory(fd, levels[i])) {
      ::close(fd);
      return std::unexpected(IoError::from_errno(ESTALE));  // moved while being removed
    }
    if (i + 1 == levels.size()) return fd;
    const int child = openat_retrying(fd, levels[i + 1].name.c_str(),
                                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int saved = errno;
    ::close(fd);
    if (child < 0) return std::unexpected(IoError::from_errno(saved));
    fd = child;
  }
}

// Descriptors held back from the start, so that removing a failed export's plaintext can
// still open its directories once the process has reached its open-file limit (ulimit -n): a
// removal that fails with EMFILE gives them back and tries once more. A removal holds at most
// four descriptors at a time.
class DescriptorReserve {
 public:
  DescriptorReserve() {
    for (std::atomic<int>& fd : fds_) fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  }
  // Closes the descriptors still held; false when none was.
  bool release() {
    bool released = false;
    for (std::atomic<int>& fd : fds_) {
      const int held = fd.exchange(-1);
      if (held >= 0) {
        ::close(held);
        released = true;
      }
    }
    return released;
  }

 private:
  std::array<std::atomic<int>, 4> fds_;
};

DescriptorReserve& descriptor_reserve() {
  static DescriptorReserve reserve;
  return reserve;
}

template <typename Removal>
IoResult<void> removing_with_reserve(Removal removal) {
  IoResult<void> removed = removal();
  if (!removed && removed.error().code == EMFILE && descriptor_reserve().release()) {
    removed = removal();
  }
  return removed;
}

// Removes everything inside the directory `top` (which is open at top_fd), depth first and
// without recursion: one directory is open at a time (two while stepping between them), and
// the way back up is ".." checked against the identity recorded on the way down, or, when
// that check fails, a fresh descent from the top.
IoResult<void> remove_contents(const std::string& top, int top_fd) {
  std::vector<RemovalLevel> levels(1);
  struct stat top_st;
  if (::fstat(top_fd, &top_st) != 0) return last_error();
  levels[0].device = top_st.st_dev;
  levels[0].inode = top_st.st_ino;
  Fd current(::dup(top_fd));
  if (current.get() < 0) return last_error();
  IoResult<std::vector<std::string>> first = remove_files_listing_subdirectories(current.get());
  if (!first) return std::unexpected(first.error());
  levels[0].subdirectories = std::move(*first);
  for (;;) {
    RemovalLevel& level = levels.back();
    if (!level.subdirectories.empty()) {
      std::string name = std::move(level.subdirectories.back());
      level.subdirectories.pop_back();
      Fd child(openat_retrying(current.get(), name.c_str(),
                               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (child.get() < 0) return last_error();
      struct stat st;
      if (::fstat(child.get(), &st) != 0) return last_error();
      IoResult<std::vector<std::string>> below = remove_files_listing_subdirectories(child.get());
      if (!below) return std::unexpected(below.error());
      levels.push_back(RemovalLevel{std::move(name), st.st_dev, st.st_ino, std::move(*below)});
      current = std::move(child);
      continue;
    }
    if (levels.size() == 1) return {};
    // This directory is empty now: step up and remove it.
    int parent = openat_retrying(current.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent >= 0 && !same_directory(parent, levels[levels.size() - 2])) {
      ::close(parent);
      parent = -1;
    }
    if (parent < 0) {
      IoResult<int> reopened = reopen_by_descent(top, std::span(levels).first(levels.size() - 1));
      if (!reopened) return std::unexpected(reopened.error());
      parent = *reopened;
    }
    current = Fd(parent);
    if (::unlinkat(current.get(), level.name.c_str(), AT_REMOVEDIR) != 0) return last_error();
    levels.pop_back();
  }
}

// A directory held by its descriptor. The lock is flock(2), which belongs to the open file
// description: another process's flock on the same directory is refused, and the kernel drops
// it when the descriptor closes, also when the process is killed.
class PosixDirectoryHandle final : public DirectoryHandle {
 public:
  PosixDirectoryHandle(int fd, std::string opened_as) : fd_(fd), opened_as_(std::move(opened_as)) {}

  IoResult<FileInfo> info() override {
    struct stat st;
    if (::fstat(fd_.get(), &st) != 0) return last_error();
    return info_of(st);
  }

  IoResult<bool> deleted() override {
    struct stat st;
    if (::fstat(fd_.get(), &st) != 0) return last_error();
    return st.st_nlink == 0;  // a removed directory has no links left
  }

  IoResult<void> try_lock() override {
    for (;;) {
      if (::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) return {};
      if (errno == EWOULDBLOCK)
        return std::unexpected(IoError::of_kind(IoErrorKind::AlreadyExists));
      if (!retry_interrupted()) return last_error();
    }
  }

  IoResult<bool> owned_by_current_user() override {
    struct stat st;
    if (::fstat(fd_.get(), &st) != 0) return last_error();
    return st.st_uid == ::geteuid();
  }

  IoResult<void> remove_contents() override {
    // The descent starts at the descriptor; the path it was opened as is only the way back in
    // when a climb through ".." does not arrive where it came from.
    return removing_with_reserve([&] { return vorn::remove_contents(opened_as_, fd_.get()); });
  }

 private:
  Fd fd_;
  std::string opened_as_;
};

// The flushes of sync_tree issued at once: enough waiting together for the journal and the
// disk's cache flushes to serve them in groups, few enough to stay a small share of the
// machine (64 and 128 measured no better on ext4).
constexpr std::size_t kFlushThreads = 16;

// Makes one file's bytes and times, or one directory's entries, durable. The staging tree holds
// only what the run made, so a link or anything but a file or directory is never one to flush.
IoResult<void> flush_entry(const FlushItem& item) {
  if (signal_cancel_token().cancelled()) return std::unexpected(IoError::from_errno(EINTR));
  const int flags =
      O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (item.directory ? O_DIRECTORY : O_NONBLOCK | O_NOCTTY);
  const int raw = open_retrying(item.path.c_str(), flags);
  if (raw < 0) return last_error();
  Fd fd(raw);
  // fsync, not fdatasync: the file times are part of the export. EINVAL: a file system that
  // cannot sync directories.
  if (::fsync(fd.get()) != 0 && !(item.directory && errno == EINVAL)) return last_error();
  return {};
}

// Asks the kernel to start writing a file's dirty pages back, without waiting (and so to
// settle where its blocks go). Only advice: a failure here is the flush's to report.
void start_writeback(int dir_fd, const std::string& name) {
  const int fd = openat_retrying(dir_fd, name.c_str(),
                                 O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return;
  (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  ::close(fd);
}

// Visits every regular file and directory under top (top included), one directory listed at
// a time: on_file(listing_fd, name, path) for each file as it is listed, on_directory(path)
// for each directory once it is listed. Either returns false to stop the walk, which then
// returns `stopped`. Paths are whole: every path of a staging tree fits the system's path limit
// (the export places notes so).
template <class OnFile, class OnDirectory>
IoResult<void> walk_tree(const std::string& top, OnFile&& on_file, OnDirectory&& on_directory,
                         IoError stopped) {
  std::vector<std::string> pending = {top};  // directories found, not yet listed
  while (!pending.empty()) {
    const std::string dir = std::move(pending.back());
    pending.pop_back();
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (dir == top ? 0 : O_NOFOLLOW);
    const int dir_fd = open_retrying(dir.c_str(), flags);
    if (dir_fd < 0) return last_error();
    IoResult<void> listed = for_each_dir_entry(
        dir_fd, [&](std::string name, unsigned char d_type, int listing_fd) -> IoResult<void> {
          if (d_type == DT_UNKNOWN) {
            struct stat st;
            if (::fstatat(listing_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
              return last_error();
            }
            d_type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
          }
          if (d_type == DT_DIR) {
            pending.push_back(path::join(dir, name));
          } else if (d_type == DT_REG && !on_file(listing_fd, name, path::join(dir, name))) {
            return std::unexpected(stopped);
          }
          return {};
        });
    if (!listed) return listed;
    if (!on_directory(dir)) return std::unexpected(stopped);
  }
  return {};
}

// Every file and directory under top (top included) made durable, in two walks. The first
// starts the writeback of every file without waiting, so that by the time the flushes come,
// the data of the whole tree is on its way and its allocations sit in the same few journal
// transactions. The second hands each file, then each directory once listed, to a few
// threads that flush them at once, so that the flushes waiting together share each journal
// commit and cache flush. The queue between the walk and the threads is short, so memory
// stays flat.
IoResult<void> flush_tree(const std::string& top) {
  IoResult<void> started = walk_tree(
      top,
      [](int listing_fd, const std::string& name, const std::string&) {
        start_writeback(listing_fd, name);
        return true;
      },
      [](const std::string&) { return true; }, IoError{});
  if (!started) return started;
  // The workers block every signal, so a signal that cancels the run reaches this thread and
  // no flush is cut short by it; each worker asks the token before its next flush.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  ParallelFlush flushes(kFlushThreads, flush_entry);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  IoResult<void> walked = walk_tree(
      top,
      [&](int, const std::string&, const std::string& path) {
        return flushes.add(FlushItem{path, false});
      },
      [&](const std::string& dir) {
        return flushes.add(FlushItem{dir, true});
      },
      IoError::from_errno(EIO));  // a failed flush: finish() has its cause
  IoResult<void> flushed = flushes.finish();
  if (!flushed) return flushed;
  return walked;
}

class PosixEnv final : public detail::SystemEnv {
 public:
  PosixEnv() { descriptor_reserve(); }

  IoResult<std::vector<std::uint8_t>> read_file(const std::string& path) override {
    int raw = open_retrying(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (raw < 0) return last_error();
    Fd fd(raw);
    std::vector<std::uint8_t> data;
    struct stat st;
    if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      data.reserve(static_cast<std::size_t>(st.st_size));
    }
    std::uint8_t chunk[65536];
    for (;;) {
      const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
      if (n < 0) {
        if (retry_interrupted()) continue;
        return last_error();
      }
      if (n == 0) break;
      data.insert(data.end(), chunk, chunk + n);
    }
    return data;
  }

  IoResult<std::vector<DirEntry>> list_dir(const std::string& path) override {
    int raw = open_retrying(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (raw < 0) return last_error();
    std::vector<DirEntry> entries;
    IoResult<void> listed = for_each_dir_entry(
        raw, [&](std::string name, unsigned char d_type, int listing_fd) -> IoResult<void> {
          FileType type = FileType::Other;
          switch (d_type) {
            case DT_REG:
              type = FileType::Regular;
              break;
            case DT_DIR:
              type = FileType::Directory;
              break;
            case DT_LNK:
              type = FileType::Symlink;
              break;
            case DT_UNKNOWN: {
              struct stat st;
              if (::fstatat(listing_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                type = type_of_mode(st.st_mode);
              }
              break;
            }
            default:
              type = FileType::Other;
              break;
          }
          entries.push_back(DirEntry{std::move(name), type});
          return {};
        });
    if (!listed) return std::unexpected(listed.error());
    return entries;
  }

  IoResult<FileInfo> stat(const std::string& path) override {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return last_error();
    return info_of(st);
  }

  IoResult<FileInfo> lstat(const std::string& path) override {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return last_error();
    return info_of(st);
  }

  IoResult<std::unique_ptr<WritableFile>> create_exclusive(const std::string& path,
                                                           std::uint32_t mode) override {
    const int fd = open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                                 static_cast<mode_t>(mode));
    if (fd < 0) return last_error();
    return std::unique_ptr<WritableFile>(new PosixWritableFile(fd));
  }

  IoResult<void> remove_file(const std::string& path) override {
    if (::unlink(path.c_str()) != 0) return last_error();
    return {};
  }

  IoResult<void> create_dir(const std::string& path, std::uint32_t mode) override {
    if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) return last_error();
    return {};
  }

  IoResult<void> create_dir_all(const std::string& path, std::uint32_t mode) override {
    if (path.empty()) return {};
    if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0) return {};
    const int first = errno;
    if (first == ENOENT) {
      const std::optional<std::string> up = path::parent(path);
      if (up && !up->empty() && *up != path) {
        if (auto r = create_dir_all(*up, mode); !r) return r;
        if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0) return {};
        if (errno != EEXIST) return last_error();
      } else {
        return std::unexpected(IoError::from_errno(first));
      }
    } else if (first != EEXIST) {
      return std::unexpected(IoError::from_errno(first));
    }
    // Something is there: accepted only when it is a directory (links followed).
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return std::unexpected(IoError::from_errno(EEXIST));
  }

  IoResult<void> remove_tree(const std::string& path) override {
    return removing_with_reserve([&] { return remove_tree_once(path); });
  }

  IoResult<void> remove_tree_once(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return last_error();
    if (!S_ISDIR(st.st_mode)) {
      // A link (or anything else) at the top is removed itself, never followed.
      if (S_ISLNK(st.st_mode)) {
        if (::unlink(path.c_str()) != 0) return last_error();
        return {};
      }
      return std::unexpected(IoError::from_errno(ENOTDIR));
    }
    const int raw = open_retrying(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (raw < 0) return last_error();
    {
      Fd fd(raw);
      if (auto r = remove_contents(path, fd.get()); !r) return r;
    }
    if (::rmdir(path.c_str()) != 0) return last_error();
    return {};
  }

  IoResult<std::string> canonicalize(const std::string& path) override {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return last_error();
    std::string out(resolved);
    std::free(resolved);
    return out;
  }

  IoResult<void> rename_no_replace(const std::string& from, const std::string& to) override {
    if (auto renamed = rename_no_replace_unsynced(from, to); !renamed) return renamed;
    return sync_parent_dir(to);
  }

  IoResult<void> rename_no_replace_unsynced(const std::string& from,
                                            const std::string& to) override {
    // Called through syscall() so that no glibc wrapper is needed.
    const long rc = ::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                              static_cast<unsigned>(RENAME_NOREPLACE));
    if (rc != 0) {
      const int e = errno;
      // EINVAL or EOPNOTSUPP: the file system cannot honour RENAME_NOREPLACE (an NFS client,
      // FUSE without rename2); ENOSYS: no renameat2. Never a rename that could replace the
      // target here: the caller picks the fallback that keeps the guarantee (atomic_write).
      if (e == EINVAL || e == ENOSYS || e == EOPNOTSUPP) {
        return std::unexpected(IoError{IoErrorKind::Unsupported, 0});
      }
      return std::unexpected(IoError::from_errno(e));
    }
    return {};
  }

  IoResult<void> link_no_replace(const std::string& existing, const std::string& link) override {
    if (::link(existing.c_str(), link.c_str()) != 0) {
      const int e = errno;
      // EPERM: a file system without hard links (Linux reports this one for FAT and some FUSE).
      if (e == EPERM || e == ENOSYS || e == EOPNOTSUPP) {
        return std::unexpected(IoError{IoErrorKind::Unsupported, 0});
      }
      return std::unexpected(IoError::from_errno(e));
    }
    return {};
  }

  IoResult<void> rename_replacing(const std::string& from, const std::string& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
    return sync_parent_dir(to);
  }

  IoResult<std::unique_ptr<DirectoryHandle>> open_directory(const std::string& path) override {
    const int fd = open_retrying(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ELOOP) return std::unexpected(IoError::from_errno(ENOTDIR));
      return last_error();
    }
    return std::unique_ptr<DirectoryHandle>(new PosixDirectoryHandle(fd, path));
  }

  IoResult<void> sync_tree(const std::string& dir) override { return flush_tree(dir); }

  IoResult<void> sync_dir(const std::string& dir) override {
    return flush_entry(FlushItem{dir, true});
  }

  IoResult<void> set_modified_time(const std::string& path, std::int64_t seconds,
                                   std::uint32_t nanoseconds) override {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(seconds);
    times[1].tv_nsec = static_cast<long>(nanoseconds);
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) return last_error();
    return {};
  }

  IoResult<std::string> current_dir() override {
    std::string buffer(256, '\0');
    for (;;) {
      if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
        buffer.resize(std::strlen(buffer.c_str()));
        return buffer;
      }
      if (errno != ERANGE) return last_error();
      buffer.resize(buffer.size() * 2);
    }
  }

  std::string temp_dir() override {
    const char* value = std::getenv("TMPDIR");
    if (value != nullptr && path::is_absolute(value)) return value;
    return "/tmp";
  }

  std::uint32_t process_id() override { return static_cast<std::uint32_t>(::getpid()); }

  IoResult<void> random_bytes(std::span<std::uint8_t> out) override {
    while (!out.empty()) {
      const ssize_t n = ::getrandom(out.data(), out.size(), 0);
      if (n < 0) {
        if (retry_interrupted()) continue;
        return last_error();
      }
      out = out.subspan(static_cast<std::size_t>(n));
    }
    return {};
  }

  bool stdin_is_terminal() override { return ::isatty(STDIN_FILENO) == 1; }

 private:
  static IoResult<void> sync_parent_dir(const std::string& path) {
    const std::optional<std::string> up = path::parent(path);
    const char* dir = (up && !up->empty()) ? up->c_str() : ".";
    const int raw = open_retrying(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (raw < 0) return last_error();
    Fd fd(raw);
    // EINVAL: a file system that cannot sync directories; the rename itself has happened.
    if (::fsync(fd.get()) != 0 && errno != EINVAL) return last_error();
    return {};
  }
};

}  // namespace

Env& Env::system() {
  static PosixEnv env;
  return env;
}

}  // namespace vorn
