// SPDX-License-Identifier: Apache-2.0
// The OS layer on Windows. Paths are UTF-8 inside the program and UTF-16 at every call;
// failures keep the raw Windows error code (IoError::from_windows_code).

#include <windows.h>
#include <aclapi.h>
#include <bcrypt.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "platform/env.h"
#include "platform/parallel_flush.h"
#include "platform/path.h"
#include "platform/system_env.h"
#include "platform/windows/wide_text.h"

namespace vorn {

namespace {

// Windows file times count 100 ns intervals from 1601-01-01; this many lie before 1970.
constexpr std::int64_t kUnixEpochInFileTime = 116444736000000000LL;
constexpr std::int64_t kFileTimeTicksPerSecond = 10000000LL;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::unexpected<IoError> last_error() {
  return std::unexpected(IoError::from_windows_code(GetLastError()));
}

std::unexpected<IoError> not_utf8() {
  return std::unexpected(IoError::from_windows_code(ERROR_NO_UNICODE_TRANSLATION));
}

// Closes a handle on scope exit unless released.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (valid()) CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      if (valid()) CloseHandle(handle_);
      handle_ = other.release();
    }
    return *this;
  }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE get() const { return handle_; }
  HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }

 private:
  HANDLE handle_;
};

HANDLE open_handle(const std::wstring& path, DWORD access, DWORD disposition, DWORD flags) {
  return CreateFileW(path.c_str(), access, kShareAll, nullptr, disposition, flags, nullptr);
}

void time_of(const FILETIME& time, FileInfo& info) {
  const std::int64_t ticks =
      static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                time.dwLowDateTime) -
      kUnixEpochInFileTime;
  std::int64_t seconds = ticks / kFileTimeTicksPerSecond;
  std::int64_t rest = ticks % kFileTimeTicksPerSecond;
  if (rest < 0) {  // before 1970: floor, with a positive fraction
    rest += kFileTimeTicksPerSecond;
    --seconds;
  }
  info.modified_seconds = seconds;
  info.modified_nanoseconds = static_cast<std::uint32_t>(rest * 100);
}

bool is_link_tag(DWORD tag) {
  return tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT;
}

FileType type_of_attributes(DWORD attributes, DWORD reparse_tag) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && is_link_tag(reparse_tag)) {
    return FileType::Symlink;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return FileType::Directory;
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return FileType::Other;
  return FileType::Regular;
}

// What a handle is: a file or directory on disk, or a device, pipe or console (Other).
IoResult<FileInfo> info_of_handle(HANDLE handle, bool link_itself) {
  FileInfo info;
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    info.type = FileType::Other;
    return info;
  }
  BY_HANDLE_FILE_INFORMATION data;
  if (!GetFileInformationByHandle(handle, &data)) return last_error();
  DWORD tag = 0;
  if (link_itself && (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    FILE_ATTRIBUTE_TAG_INFO tag_info;
    if (GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag_info, sizeof tag_info)) {
      tag = tag_info.ReparseTag;
    }
  }
  info.type = link_itself
                  ? type_of_attributes(data.dwFileAttributes, tag)
                  : type_of_attributes(data.dwFileAttributes & ~FILE_ATTRIBUTE_REPARSE_POINT, 0);
  info.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  time_of(data.ftLastWriteTime, info);
  info.device = data.dwVolumeSerialNumber;
  info.inode = (static_cast<std::uint64_t>(data.nFileIndexHigh) << 32) | data.nFileIndexLow;
  return info;
}

class WindowsWritableFile final : public WritableFile {
 public:
  explicit WindowsWritableFile(HANDLE handle) : handle_(handle) {}
  ~WindowsWritableFile() override {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }

  IoResult<void> write_all(std::span<const std::uint8_t> bytes) override {
    if (handle_ == INVALID_HANDLE_VALUE) {
      return std::unexpected(IoError::from_windows_code(ERROR_INVALID_HANDLE));
    }
    while (!bytes.empty()) {
      // WriteFile takes a DWORD count: large buffers go in pieces.
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
      DWORD written = 0;
      if (!WriteFile(handle_, bytes.data(), chunk, &written, nullptr)) return last_error();
      if (written == 0) return std::unexpected(IoError::of_kind(IoErrorKind::WriteZero));
      bytes = bytes.subspan(written);
    }
    return {};
  }

  IoResult<void> sync() override {
    if (handle_ == INVALID_HANDLE_VALUE) {
      return std::unexpected(IoError::from_windows_code(ERROR_INVALID_HANDLE));
    }
    if (!FlushFileBuffers(handle_)) return last_error();
    return {};
  }

  IoResult<void> close() override {
    if (handle_ == INVALID_HANDLE_VALUE) return {};
    if (!CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE))) return last_error();
    return {};
  }

 private:
  HANDLE handle_;
};

class WindowsReadableFile final : public ReadableFile {
 public:
  explicit WindowsReadableFile(HANDLE handle) : handle_(handle) {}

  IoResult<std::size_t> read(std::span<std::uint8_t> out) override {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(out.size(), 1u << 30));
    DWORD got = 0;
    if (!ReadFile(handle_.get(), out.data(), chunk, &got, nullptr)) {
      if (GetLastError() == ERROR_BROKEN_PIPE || GetLastError() == ERROR_HANDLE_EOF) return 0;
      return last_error();
    }
    return static_cast<std::size_t>(got);
  }

  IoResult<void> seek(std::uint64_t offset) override {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<LONGLONG>::max())) {
      return std::unexpected(IoError::from_windows_code(ERROR_INVALID_PARAMETER));
    }
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(handle_.get(), to, nullptr, FILE_BEGIN)) return last_error();
    return {};
  }

  IoResult<std::uint64_t> seek_end() override {
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    LARGE_INTEGER end;
    if (!SetFilePointerEx(handle_.get(), zero, &end, FILE_END)) return last_error();
    return static_cast<std::uint64_t>(end.QuadPart);
  }

  IoResult<FileInfo> info() override { return info_of_handle(handle_.get(), false); }

 private:
  Handle handle_;
};

// One listed entry, with what remove_tree needs to treat links as links.
struct ListedEntry {
  std::string name;
  DWORD attributes = 0;
  DWORD reparse_tag = 0;
};

IoResult<std::vector<ListedEntry>> list_entries(const std::string& path) {
  const std::string pattern = path::join(path.empty() ? std::string(".") : path, "*");
  const std::optional<std::wstring> wide = windows::to_api_path(pattern);
  if (!wide) return not_utf8();
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileExW(wide->c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                 nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) {
    // A path that names a file: as on POSIX, listing it is "not a directory".
    const DWORD code = GetLastError();
    const std::optional<std::wstring> plain = windows::to_api_path(path);
    const DWORD attributes = plain ? GetFileAttributesW(plain->c_str()) : INVALID_FILE_ATTRIBUTES;
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return std::unexpected(IoError::from_windows_code(ERROR_DIRECTORY));
    }
    return std::unexpected(IoError::from_windows_code(code));
  }
  std::vector<ListedEntry> entries;
  for (;;) {
    const std::wstring_view name = data.cFileName;
    if (name != L"." && name != L"..") {
      entries.push_back(ListedEntry{
          windows::from_wide(name), data.dwFileAttributes,
          (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? data.dwReserved0 : 0});
    }
    if (!FindNextFileW(find, &data)) {
      const DWORD code = GetLastError();
      FindClose(find);
      if (code != ERROR_NO_MORE_FILES) return std::unexpected(IoError::from_windows_code(code));
      break;
    }
  }
  return entries;
}

IoResult<void> remove_entry(const std::string& path, DWORD attributes) {
  const std::optional<std::wstring> wide = windows::to_api_path(path);
  if (!wide) return not_utf8();
  const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (directory ? RemoveDirectoryW(wide->c_str()) : DeleteFileW(wide->c_str())) return {};
  // A read-only file is still ours to remove.
  if (GetLastError() == ERROR_ACCESS_DENIED && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    if (SetFileAttributesW(wide->c_str(), attributes & ~FILE_ATTRIBUTE_READONLY) &&
        (directory ? RemoveDirectoryW(wide->c_str()) : DeleteFileW(wide->c_str()))) {
      return {};
    }
  }
  return last_error();
}

// Removes everything inside the directory; a link (symbolic or junction) is removed itself,
// never followed. Depth first without recursion, so any depth costs no stack: each directory's
// listing is taken whole (its find handle closed) before anything below it is visited, and a
// directory is listed once more, found empty and removed, when everything below it is gone.
IoResult<void> remove_contents(const std::string& top) {
  struct Pending {
    std::string dir;
    std::vector<ListedEntry> subdirectories;  // found by the scan, not yet removed
  };
  auto scan = [](const std::string& dir) -> IoResult<Pending> {
    IoResult<std::vector<ListedEntry>> entries = list_entries(dir);
    if (!entries) return std::unexpected(entries.error());
    Pending pending{dir, {}};
    for (ListedEntry& entry : *entries) {
      const bool link = (entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
      if ((entry.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !link) {
        pending.subdirectories.push_back(std::move(entry));
      } else if (auto r = remove_entry(path::join(dir, entry.name), entry.attributes); !r) {
        return std::unexpected(r.error());
      }
    }
    return pending;
  };
  IoResult<Pending> first = scan(top);
  if (!first) return std::unexpected(first.error());
  std::vector<Pending> stack;
  stack.push_back(std::move(*first));
  while (!stack.empty()) {
    Pending& current = stack.back();
    if (current.subdirectories.empty()) {
      stack.pop_back();
      continue;
    }
    const ListedEntry& next = current.subdirectories.back();
    const std::string child = path::join(current.dir, next.name);
    IoResult<Pending> below = scan(child);
    if (!below) return std::unexpected(below.error());
    if (below->subdirectories.empty()) {
      // Empty now: removed at once, so that the stack holds only directories still in use.
      if (auto r = remove_entry(child, next.attributes); !r) return r;
      current.subdirectories.pop_back();
      continue;
    }
    stack.push_back(std::move(*below));
  }
  return {};
}

// The file flushes of sync_tree issued at once, so that NTFS can write them back together.
constexpr std::size_t kFlushThreads = 16;

// FlushFileBuffers on a file of the staging tree.
IoResult<void> flush_file(const FlushItem& item) {
  const std::optional<std::wstring> wide = windows::to_api_path(item.path);
  if (!wide) return not_utf8();
  Handle file(open_handle(*wide, GENERIC_WRITE, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL));
  if (!file.valid()) return last_error();
  if (!FlushFileBuffers(file.get())) return last_error();
  return {};
}

// A directory's own entries: NTFS flushes them through a directory handle opened for
// writing; where that is refused (FAT, older systems, Wine) the names reach the disk with the
// file flushes and the write-through rename that follows.
IoResult<void> flush_directory(const std::string& dir) {
  const std::optional<std::wstring> wide = windows::to_api_path(dir);
  if (!wide) return not_utf8();
  Handle handle(open_handle(*wide, GENERIC_WRITE, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS));
  if (handle.valid()) (void)FlushFileBuffers(handle.get());
  return {};
}

// Flushes every file under top, a few at once, then each directory once every file is
// flushed, where the file system allows. Depth first without recursion, like remove_contents,
// so a tree as deep as a path can reach (thousands of levels) costs no stack; the files go to
// the flushes as they are listed, the directories are kept for the end, deepest first.
IoResult<void> flush_tree(const std::string& top) {
  std::vector<std::string> directories;  // listed, in the order met
  IoResult<void> walked;
  {
    ParallelFlush flushes(kFlushThreads, flush_file);
    std::vector<std::string> pending = {top};
    while (walked && !pending.empty()) {
      std::string dir = std::move(pending.back());
      pending.pop_back();
      IoResult<std::vector<ListedEntry>> entries = list_entries(dir);
      if (!entries) {
        walked = std::unexpected(entries.error());
        break;
      }
      for (ListedEntry& entry : *entries) {
        if ((entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) continue;  // not ours to flush
        if ((entry.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
          pending.push_back(path::join(dir, entry.name));
        } else if (!flushes.add(FlushItem{path::join(dir, entry.name), false})) {
          break;  // finish() has the cause
        }
      }
      directories.push_back(std::move(dir));
    }
    if (IoResult<void> flushed = flushes.finish(); !flushed) return flushed;
  }
  if (!walked) return walked;
  for (auto dir = directories.rbegin(); dir != directories.rend(); ++dir) {
    if (IoResult<void> flushed = flush_directory(*dir); !flushed) return flushed;
  }
  return {};
}

using detail::LastLink;

// Opens a regular file for reading. Directories open only with backup semantics: asked for,
// so that one is refused as NotARegularFile as on POSIX, not as access denied; a device,
// pipe or console is refused the same way. With LastLink::Refuse the last component is
// opened itself (FILE_FLAG_OPEN_REPARSE_POINT), and a symbolic link or junction is refused;
// another kind of reparse point (a cloud or deduplicated file) is opened again normally.
IoResult<HANDLE> open_regular(const std::string& path, LastLink link) {
  const std::optional<std::wstring> wide = windows::to_api_path(path);
  if (!wide) return not_utf8();
  const DWORD flags = FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_BACKUP_SEMANTICS;
  Handle file(open_handle(*wide, GENERIC_READ, OPEN_EXISTING,
                          flags | (link == LastLink::Refuse ? FILE_FLAG_OPEN_REPARSE_POINT : 0)));
  if (!file.valid()) return last_error();
  IoResult<FileInfo> info = info_of_handle(file.get(), link == LastLink::Refuse);
  if (!info) return std::unexpected(info.error());
  if (link == LastLink::Refuse && info->type == FileType::Regular) {
    BY_HANDLE_FILE_INFORMATION data;
    if (!GetFileInformationByHandle(file.get(), &data)) return last_error();
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      Handle plain(open_handle(*wide, GENERIC_READ, OPEN_EXISTING, flags));
      if (!plain.valid()) return last_error();
      info = info_of_handle(plain.get(), false);
      if (!info) return std::unexpected(info.error());
      file = std::move(plain);
    }
  }
  if (info->type != FileType::Regular) {
    return std::unexpected(IoError::of_kind(IoErrorKind::NotARegularFile));
  }
  return file.release();
}

}  // namespace

namespace detail {

IoResult<std::vector<std::uint8_t>> read_regular_capped(const std::string& path,
                                                        std::uint64_t max_bytes, LastLink link) {
  IoResult<HANDLE> opened = open_regular(path, link);
  if (!opened) return std::unexpected(opened.error());
  Handle file(*opened);
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file.get(), &size)) return last_error();
  return detail::read_to_end_capped(
      static_cast<std::uint64_t>(size.QuadPart), max_bytes,
      [&file](std::uint8_t* buffer, std::size_t capacity) -> IoResult<std::size_t> {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(capacity, 1u << 30));
        DWORD got = 0;
        if (!ReadFile(file.get(), buffer, chunk, &got, nullptr)) return last_error();
        return static_cast<std::size_t>(got);
      });
}

IoResult<std::unique_ptr<ReadableFile>> open_regular_sequential(const std::string& path,
                                                                LastLink link) {
  IoResult<HANDLE> opened = open_regular(path, link);
  if (!opened) return std::unexpected(opened.error());
  return std::unique_ptr<ReadableFile>(new WindowsReadableFile(*opened));
}

}  // namespace detail

namespace {

// Whether `sid` is the process token's user or the token's default owner of what it creates
// (an elevated administrator's new files belong to the Administrators group).
IoResult<bool> is_current_user(PSID sid) {
  HANDLE raw_token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw_token)) return last_error();
  Handle token(raw_token);
  for (const TOKEN_INFORMATION_CLASS which : {TokenUser, TokenOwner}) {
    DWORD needed = 0;
    GetTokenInformation(token.get(), which, nullptr, 0, &needed);
    if (needed == 0) return last_error();
    std::vector<std::uint8_t> buffer(needed);
    if (!GetTokenInformation(token.get(), which, buffer.data(), needed, &needed)) {
      return last_error();
    }
    const PSID user = which == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid
                                         : reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner;
    if (EqualSid(sid, user)) return true;
  }
  return false;
}

// A directory held by a handle that shares everything (it never stops a rename or a removal).
// Directories cannot be locked with LockFileEx; the lock is a named mutex whose name is the
// directory's identity: another process's wait on it times out at once, and the system
// releases it (abandoned) when its holder ends, however it ends.
class WindowsDirectoryHandle final : public DirectoryHandle {
 public:
  WindowsDirectoryHandle(HANDLE handle, std::string opened_as)
      : handle_(handle), opened_as_(std::move(opened_as)) {}

  IoResult<FileInfo> info() override { return info_of_handle(handle_.get(), true); }

  IoResult<bool> deleted() override {
    FILE_STANDARD_INFO standard;
    if (!GetFileInformationByHandleEx(handle_.get(), FileStandardInfo, &standard,
                                      sizeof standard)) {
      return last_error();
    }
    return standard.DeletePending != FALSE || standard.NumberOfLinks == 0;
  }

  IoResult<void> try_lock() override {
    if (lock_.valid()) return {};
    IoResult<FileInfo> held = info();
    if (!held) return std::unexpected(held.error());
    const std::wstring name = L"Local\\vorn-decrypt-dir-" + std::to_wstring(held->device) + L"-" +
                              std::to_wstring(held->inode);
    Handle mutex(CreateMutexW(nullptr, FALSE, name.c_str()));
    if (!mutex.valid()) return last_error();
    const DWORD waited = WaitForSingleObject(mutex.get(), 0);
    if (waited == WAIT_TIMEOUT)
      return std::unexpected(IoError::of_kind(IoErrorKind::AlreadyExists));
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) return last_error();
    lock_ = std::move(mutex);
    return {};
  }

  IoResult<bool> owned_by_current_user() override {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD read = GetSecurityInfo(handle_.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                                       &owner, nullptr, nullptr, nullptr, &descriptor);
    if (read != ERROR_SUCCESS) return std::unexpected(IoError::from_windows_code(read));
    // A file system without security (FAT, exFAT) names no owner: nobody else owns it.
    IoResult<bool> ours = owner == nullptr ? IoResult<bool>(true) : is_current_user(owner);
    LocalFree(descriptor);
    return ours;
  }

  IoResult<void> remove_contents() override {
    // Windows removes by path: only while the path still names this directory.
    const std::optional<std::wstring> wide = windows::to_api_path(opened_as_);
    if (!wide) return not_utf8();
    Handle now(open_handle(*wide, 0, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT));
    if (!now.valid()) return last_error();
    IoResult<FileInfo> there = info_of_handle(now.get(), true);
    IoResult<FileInfo> held = info();
    if (!there || !held) return std::unexpected(!there ? there.error() : held.error());
    if (!same_file(*there, *held)) {
      return std::unexpected(IoError::from_windows_code(ERROR_FILE_NOT_FOUND));
    }
    return vorn::remove_contents(opened_as_);
  }

  ~WindowsDirectoryHandle() override {
    if (lock_.valid()) ReleaseMutex(lock_.get());
  }

 private:
  Handle handle_;
  std::string opened_as_;
  Handle lock_{nullptr};
};

class WindowsEnv final : public detail::SystemEnv {
 public:
  IoResult<std::vector<std::uint8_t>> read_file(const std::string& path) override {
    const std::optional<std::wstring> wide = windows::to_api_path(path);
    if (!wide) return not_utf8();
    Handle file(open_handle(*wide, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN));
    if (!file.valid()) return last_error();
    std::vector<std::uint8_t> data;
    LARGE_INTEGER size;
    if (GetFileSizeEx(file.get(), &size) && size.QuadPart > 0) {
      data.reserve(static_cast<std::size_t>(size.QuadPart));
    }
    std::vector<std::uint8_t> chunk(65536);
    for (;;) {
      DWORD got = 0;
      if (!ReadFile(file.get(), chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr)) {
        if (GetLastError() == ERROR_BROKEN_PIPE || GetLastError() == ERROR_HANDLE_EOF) break;
        return last_error();
      }
      if (got == 0) break;
      data.insert(data.end(), chunk.begin(), chunk.begin() + got);
    }
    return data;
  }

  IoResult<std::vector<DirEntry>> list_dir(const std::string& path) override {
    IoResult<std::vector<ListedEntry>> listed = list_entries(path);
    if (!listed) return std::unexpected(listed.error());
    std::vector<DirEntry> entries;
    entries.reserve(listed->size());
    for (ListedEntry& entry : *listed) {
      entries.push_back(
          DirEntry{std::move(entry.name), type_of_attributes(entry.attributes, entry.reparse_tag)});
    }
    return entries;
  }

  IoResult<FileInfo> stat(const std::string& path) override { return info_of_path(path, false); }
  IoResult<FileInfo> lstat(const std::string& path) override { return info_of_path(path, true); }

  IoResult<std::unique_ptr<WritableFile>> create_exclusive(const std::string& path,
                                                           std::uint32_t /*mode*/) override {
    const std::optional<std::wstring> wide = windows::to_api_path(path);
    if (!wide) return not_utf8();
    HANDLE handle = open_handle(*wide, GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
    if (handle == INVALID_HANDLE_VALUE) return last_error();
    return std::unique_ptr<WritableFile>(new WindowsWritableFile(handle));
  }

  IoResult<void> remove_file(const std::string& path) override {
    const std::optional<std::wstring> wide = windows::to_api_path(path);
    if (!wide) return not_utf8();
    if (!DeleteFileW(wide->c_str())) return last_error();
    return {};
  }

  IoResult<void> create_dir(const std::string& path, std::uint32_t /*mode*/) override {
    const std::optional<std::wstring> wide = windows::to_api_path(path);
    if (!wide) return not_utf8();
    if (!CreateDirectoryW(wide->c_str(), nullptr)) return last_error();
    return {};
  }

  IoResult<void> create_dir_all(const std::string& path, std::uint32_t) override {
    if (path.empty()) return {};
    IoResult<bool> there = create_one_dir(path);
    if (!there) return std::unexpected(there.error());
    if (*there) return {};
    // Missing ancestors are found going up, then made going down, in loops: a path of 32767
    // units can hold over ten thousand levels, too many for recursion on the stack. parent()
    // writes its result in normal form, so every further ancestor is a prefix of the first
    // and only lengths are kept.
    const auto parent_missing = [] {
      return std::unexpected(IoError::from_windows_code(ERROR_PATH_NOT_FOUND));
    };
    const std::optional<std::string> top = path::parent(path);
    if (!top || top->empty()) return parent_missing();
    std::vector<std::size_t> missing{top->size()};  // deepest first
    for (;;) {
      there = create_one_dir(top->substr(0, missing.back()));
      if (!there) return std::unexpected(there.error());
      if (*there) break;
      const std::optional<std::string> up =
          path::parent(std::string_view(*top).substr(0, missing.back()));
      if (!up || up->empty() || up->size() >= missing.back() || !top->starts_with(*up)) {
        return parent_missing();
      }
      missing.push_back(up->size());
    }
    missing.pop_back();  // made or already there
    for (; !missing.empty(); missing.pop_back()) {
      there = create_one_dir(top->substr(0, missing.back()));
      if (!there) return std::unexpected(there.error());
      if (!*there) return parent_missing();  // removed again meanwhile
    }
    there = create_one_dir(path);
    if (!there) return std::unexpected(there.error());
    if (!*there) return parent_missing();
    return {};
  }

  IoResult<void> remove_tree(const std::string& path) override {
    const std::optional<std::wstring> wide = windows::to_api_path(path);
    if (!wide) return not_utf8();
    const DWORD attributes = GetFileAttributesW(wide->c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return last_error();
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      return remove_entry(path, attributes);  // a link at the top is removed, never followed
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return std::unexpected(IoError::from_windows_code(ERROR_DIRECTORY));
    }
    if (auto r = remove_contents(path); !r) return r;
    return remove_entry(path, attributes);
  }

  IoResult<std::string> canonicalize(const std::string& path) override {
    const std::optional<std::wstring> wide = windows::to_api_path(path);
    if (!wide) return not_utf8();
    Handle handle(open_handle(*wide, 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS));
    if (!handle.valid()) return last_error();
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
      const DWORD n =
          GetFinalPathNameByHandleW(handle.get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
      if (n == 0) return last_error();
      if (n < buffer.size()) {
        buffer.resize(n);
        break;
      }
      buffer.resize(n + 1);
    }
    // Windows gives the verbatim form, \\?\C:\... or \\?\UNC\server\share\...; the program
    // gets C:/... or //server/share/...: the same file, and '/'-separated like a POSIX
    // canonical path, so that comparing components (is one path inside another) works alike.
    std::wstring_view text = buffer;
    std::wstring plain;
    if (text.starts_with(L"\\\\?\\UNC\\")) {
      plain.assign(2, L'\\');
      plain.append(text.substr(8));
    } else if (text.starts_with(L"\\\\?\\")) {
      plain = std::wstring(text.substr(4));
    } else {
      plain = std::wstring(text);
    }
    std::replace(plain.begin(), plain.end(), L'\\', L'/');
    return windows::from_wide(plain);
  }

  IoResult<void> rename_no_replace(const std::string& from, const std::string& to) override {
    const std::optional<std::wstring> wide_from = windows::to_api_path(from);
    const std::optional<std::wstring> wide_to = windows::to_api_path(to);
    if (!wide_from || !wide_to) return not_utf8();
    // Never MOVEFILE_REPLACE_EXISTING: an existing target fails with ERROR_ALREADY_EXISTS.
    // Write-through: the call returns once the rename is on disk.
    if (!MoveFileExW(wide_from->c_str(), wide_to->c_str(), MOVEFILE_WRITE_THROUGH)) {
      return last_error();
    }
    return {};
  }

  IoResult<void> set_modified_time(const std::string& path, std::int64_t seconds,
                                   std::uint32_t nanoseconds) override {
    const std::optional<std::wstring> wide = windows::to_api_path(path);
    if (!wide) return not_utf8();
    Handle file(
        open_handle(*wide, FILE_WRITE_ATTRIBUTES, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS));
    if (!file.valid()) return last_error();
    // 100 ns units: the nanoseconds are truncated to a multiple of 100.
    const std::uint64_t ticks = static_cast<std::uint64_t>(
        seconds * kFileTimeTicksPerSecond + nanoseconds / 100 + kUnixEpochInFileTime);
    FILETIME modified;
    modified.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
    modified.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    if (!SetFileTime(file.get(), nullptr, nullptr, &modified)) return last_error();
    return {};
  }

  IoResult<void> link_no_replace(const std::string& existing, const std::string& link) override {
    const std::optional<std::wstring> wide_existing = windows::to_api_path(existing);
    const std::optional<std::wstring> wide_link = windows::to_api_path(link);
    if (!wide_existing || !wide_link) return not_utf8();
    if (!CreateHardLinkW(wide_link->c_str(), wide_existing->c_str(), nullptr)) return last_error();
    return {};
  }

  IoResult<void> rename_replacing(const std::string& from, const std::string& to) override {
    const std::optional<std::wstring> wide_from = windows::to_api_path(from);
    const std::optional<std::wstring> wide_to = windows::to_api_path(to);
    if (!wide_from || !wide_to) return not_utf8();
    if (!MoveFileExW(wide_from->c_str(), wide_to->c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return last_error();
    }
    return {};
  }

  IoResult<std::unique_ptr<DirectoryHandle>> open_directory(const std::string& path) override {
    const std::optional<std::wstring> wide = windows::to_api_path(path);
    if (!wide) return not_utf8();
    // READ_CONTROL reads the owner (owned_by_current_user); an owner always has it.
    Handle handle(open_handle(*wide, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | READ_CONTROL,
                              OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT));
    if (!handle.valid()) return last_error();
    IoResult<FileInfo> info = info_of_handle(handle.get(), true);
    if (!info) return std::unexpected(info.error());
    if (info->type != FileType::Directory) {
      return std::unexpected(IoError::from_windows_code(ERROR_DIRECTORY));
    }
    return std::unique_ptr<DirectoryHandle>(new WindowsDirectoryHandle(handle.release(), path));
  }

  IoResult<void> sync_tree(const std::string& dir) override { return flush_tree(dir); }
  IoResult<void> sync_dir(const std::string& dir) override { return flush_directory(dir); }

  IoResult<std::string> current_dir() override {
    const DWORD needed = GetCurrentDirectoryW(0, nullptr);
    if (needed == 0) return last_error();
    std::wstring buffer(needed, L'\0');
    const DWORD n = GetCurrentDirectoryW(needed, buffer.data());
    if (n == 0 || n >= needed) return last_error();
    buffer.resize(n);
    return windows::from_wide(buffer);
  }

  std::string temp_dir() override {
    wchar_t buffer[MAX_PATH + 2];
    const DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
    if (n == 0 || n > MAX_PATH + 1) return ".";
    std::wstring dir(buffer, n);
    // Without the trailing separator, except for a root such as C:\.
    if (dir.size() > 3 && (dir.back() == L'\\' || dir.back() == L'/')) dir.pop_back();
    return windows::from_wide(dir);
  }

  std::uint32_t process_id() override { return GetCurrentProcessId(); }

  IoResult<void> random_bytes(std::span<std::uint8_t> out) override {
    while (!out.empty()) {
      const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(out.size(), 1u << 20));
      const NTSTATUS status =
          BCryptGenRandom(nullptr, out.data(), chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
      if (status < 0) return std::unexpected(IoError::of_kind(IoErrorKind::Other));
      out = out.subspan(chunk);
    }
    return {};
  }

  bool stdin_is_terminal() override {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
  }

 private:
  // Makes one directory: true when it is there (made now, or a directory already, links
  // followed), false when its parent is missing.
  IoResult<bool> create_one_dir(const std::string& path) {
    const std::optional<std::wstring> wide = windows::to_api_path(path);
    if (!wide) return not_utf8();
    if (CreateDirectoryW(wide->c_str(), nullptr)) return true;
    const DWORD code = GetLastError();
    if (code == ERROR_PATH_NOT_FOUND) return false;
    // A drive root answers ERROR_ACCESS_DENIED: it exists, which the check below sees.
    if (code != ERROR_ALREADY_EXISTS && code != ERROR_ACCESS_DENIED) {
      return std::unexpected(IoError::from_windows_code(code));
    }
    IoResult<FileInfo> info = stat(path);
    if (info && info->type == FileType::Directory) return true;
    return std::unexpected(IoError::from_windows_code(code));
  }

  static IoResult<FileInfo> info_of_path(const std::string& path, bool link_itself) {
    const std::optional<std::wstring> wide = windows::to_api_path(path);
    if (!wide) return not_utf8();
    // Access 0: attributes only, which even a file opened elsewhere without sharing allows.
    const DWORD flags =
        FILE_FLAG_BACKUP_SEMANTICS | (link_itself ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    Handle handle(open_handle(*wide, 0, OPEN_EXISTING, flags));
    if (!handle.valid()) return last_error();
    return info_of_handle(handle.get(), link_itself);
  }
};

}  // namespace

// The system's Env. (Its name is the POSIX one's: one name for the real Env on every system.)
Env& Env::system() {
  static WindowsEnv env;
  return env;
}

}  // namespace vorn
