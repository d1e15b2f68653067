// SPDX-License-Identifier: Apache-2.0
#include "tests/support/tree_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "tests/support/files.h"

namespace vorn::test {

namespace {

std::vector<std::string> names_in(int dir_fd) {
  std::vector<std::string> names;
  // closedir closes the descriptor given to fdopendir, so a duplicate is handed over and the
  // caller's dir_fd stays usable for the *at calls that follow.
  const int listing_fd = ::dup(dir_fd);
  if (listing_fd < 0) return names;
  DIR* listing = ::fdopendir(listing_fd);
  if (listing == nullptr) {
    ::close(listing_fd);
    return names;
  }
  while (const dirent* e = ::readdir(listing)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(listing);
  std::sort(names.begin(), names.end());
  return names;
}

std::string read_all(int fd) {
  std::string bytes;
  std::string buffer(65536, '\0');
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got <= 0) return bytes;
    bytes.append(buffer.data(), static_cast<std::size_t>(got));
  }
}

void walk_level(int dir_fd, const std::string& prefix, std::vector<TreeEntry>& out) {
  for (const std::string& name : names_in(dir_fd)) {
    struct stat info {};
    if (::fstatat(dir_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    TreeEntry entry;
    entry.path = prefix.empty() ? name : prefix + "/" + name;
    entry.mode = info.st_mode;
    entry.mtime_s = info.st_mtim.tv_sec;
    entry.mtime_ns = info.st_mtim.tv_nsec;
    entry.ctime_s = info.st_ctim.tv_sec;
    entry.ctime_ns = info.st_ctim.tv_nsec;
    if (S_ISREG(info.st_mode)) {
      entry.type = 'f';
      const int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      if (fd >= 0) {
        entry.content = read_all(fd);
        ::close(fd);
      }
    } else if (S_ISLNK(info.st_mode)) {
      entry.type = 'l';
      // On the heap: this frame repeats once per level of a deep tree.
      std::string target(8192, '\0');
      const ssize_t n = ::readlinkat(dir_fd, name.c_str(), target.data(), target.size());
      if (n > 0) entry.content = target.substr(0, static_cast<std::size_t>(n));
    } else if (S_ISDIR(info.st_mode)) {
      entry.type = 'd';
    } else {
      entry.type = 'o';
    }
    out.push_back(entry);
    if (entry.type == 'd') {
      const int child =
          ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child >= 0) {
        walk_level(child, entry.path, out);
        ::close(child);
      }
    }
  }
}

}  // namespace

std::optional<std::vector<TreeEntry>> walk_tree(const std::string& root) {
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::vector<TreeEntry> entries;
  walk_level(fd, "", entries);
  ::close(fd);
  return entries;
}

std::vector<std::string> list_names(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {};
  std::vector<std::string> names = names_in(fd);
  ::close(fd);
  return names;
}

std::map<std::string, std::string> tree_of(const std::string& root, FileDetail detail) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> tree;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    std::string& value = tree[fs::relative(it->path(), root).string()];
    // is_directory follows links, so a link to a directory is recorded as "<dir>" too, although
    // the iterator does not descend into it.
    if (it->is_directory()) {
      value = "<dir>";
      continue;
    }
    if (detail == FileDetail::ModeAndBytes) {
      struct stat info {};
      ::lstat(it->path().c_str(), &info);
      // The mask drops the file type bits and keeps the permissions with setuid, setgid and
      // sticky.
      value = std::to_string(info.st_mode & 07777) + ":";
    }
    value += slurp(it->path());
  }
  return tree;
}

std::optional<TreeEntry> root_entry(const std::string& root) {
  struct stat info {};
  if (::stat(root.c_str(), &info) != 0) return std::nullopt;
  TreeEntry entry;
  entry.path = ".";
  entry.type = S_ISDIR(info.st_mode) ? 'd' : S_ISREG(info.st_mode) ? 'f' : 'o';
  entry.mode = info.st_mode;
  entry.mtime_s = info.st_mtim.tv_sec;
  entry.mtime_ns = info.st_mtim.tv_nsec;
  entry.ctime_s = info.st_ctim.tv_sec;
  entry.ctime_ns = info.st_ctim.tv_nsec;
  if (entry.type == 'd') {
    for (const std::string& name : list_names(root)) entry.content += name + "\n";
  }
  return entry;
}

std::map<std::string, std::string> snapshot_of(const std::string& root) {
  std::map<std::string, std::string> entries;
  auto add = [&](const std::filesystem::path& p, const std::string& name) {
    struct stat info {};
    ::lstat(p.c_str(), &info);
    std::string value = std::to_string(info.st_mode) + ":" + std::to_string(info.st_mtim.tv_sec) +
                        "." + std::to_string(info.st_mtim.tv_nsec) + "/" +
                        std::to_string(info.st_ctim.tv_sec) + "." +
                        std::to_string(info.st_ctim.tv_nsec);
    if (S_ISREG(info.st_mode)) value += ":" + slurp(p);
    entries[name] = value;
  };
  add(root, ".");
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(root))) return entries;
  for (const std::string& name : list_names(root)) entries["."] += "\n" + name;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    add(e.path(), std::filesystem::relative(e.path(), root).string());
  }
  return entries;
}

}  // namespace vorn::test
