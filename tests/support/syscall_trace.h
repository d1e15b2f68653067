// SPDX-License-Identifier: Apache-2.0
#pragma once
// For tests: the file-system system calls of a process tree as strace records them
// (`strace -f -y -s 0 -o FILE`), read into events with absolute paths, so that a test can
// check what reached the kernel below the program's own Env: which files were opened how,
// what was written, flushed, renamed or removed, in order. And a translation of those events
// into the recording the crash-state explorer replays (tests/support/crash_states.h), with
// written bytes stood in for by their count (the explorer only compares a state with the
// complete one).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>

#include "tests/support/recording_env.h"

namespace vorn::test {

// The system calls the trace asks for (strace -e trace=...).
inline constexpr const char* kTracedCalls =
    "open,openat,creat,mkdir,mkdirat,rename,renameat,renameat2,link,linkat,symlink,symlinkat,"
    "unlink,unlinkat,rmdir,truncate,ftruncate,write,pwrite64,writev,pwritev,pwritev2,fsync,"
    "fdatasync,syncfs,sync,sync_file_range,utimensat,futimesat,utimes,utime,chmod,fchmod,"
    "fchmodat,chown,fchown,fchownat,lchown,fallocate,copy_file_range,sendfile,splice";

struct SyscallEvent {
  std::string name;           // "openat", "renameat2", ...
  std::string path;           // the file the call acts on (absolute), or the fd's path
  std::string to;             // renames and links: the new name
  std::string flags;          // opens: the flags as strace prints them ("O_WRONLY|O_CREAT|...")
  long result = -1;           // the return value (-1 on failure)
  std::string result_path;    // opens: the returned descriptor's path
  std::int64_t seconds = -1;  // utimensat: the modification time set, when given
  std::uint32_t nanoseconds = 0;
};

namespace trace_detail {

// The argument list of "name(args) = result", split at top-level commas.
inline std::vector<std::string> arguments(const std::string& inside) {
  std::vector<std::string> out;
  std::string current;
  int depth = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < inside.size(); ++i) {
    const char c = inside[i];
    if (quoted) {
      current += c;
      if (c == '\\' && i + 1 < inside.size())
        current += inside[++i];
      else if (c == '"')
        quoted = false;
      continue;
    }
    if (c == '"') quoted = true;
    if (c == '[' || c == '{' || c == '(' || c == '<') ++depth;
    if (c == ']' || c == '}' || c == ')' || c == '>') --depth;
    if (c == ',' && depth == 0) {
      out.push_back(current);
      current.clear();
      if (i + 1 < inside.size() && inside[i + 1] == ' ') ++i;
      continue;
    }
    current += c;
  }
  if (!current.empty()) out.push_back(current);
  return out;
}

// "3</a/b>" -> "/a/b"; "AT_FDCWD</a>" -> "/a".
inline std::string fd_path(const std::string& arg) {
  const std::size_t open = arg.find('<');
  if (open == std::string::npos || arg.back() != '>') return "";
  return arg.substr(open + 1, arg.size() - open - 2);
}

// A quoted string argument, unescaped enough for paths ("\"x\"" -> "x").
inline std::string quoted(const std::string& arg) {
  if (arg.size() < 2 || arg.front() != '"') return "";
  std::string out;
  for (std::size_t i = 1; i + 1 < arg.size(); ++i) {
    if (arg[i] == '\\' && i + 2 < arg.size()) {
      const char n = arg[++i];
      if (n == 'x' && i + 2 < arg.size()) {
        out += static_cast<char>(std::strtol(arg.substr(i + 1, 2).c_str(), nullptr, 16));
        i += 2;
      } else {
        out += n == 'n' ? '\n' : n == 't' ? '\t' : n;
      }
      continue;
    }
    out += arg[i];
  }
  return out;
}

// A path argument relative to a directory argument ("AT_FDCWD</cwd>", "5</dir>").
inline std::string at(const std::string& dir_arg, const std::string& name_arg) {
  const std::string name = quoted(name_arg);
  if (name.starts_with("/")) return name;
  const std::string dir = fd_path(dir_arg);
  return name.empty() ? dir : dir + "/" + name;
}

}  // namespace trace_detail

// Reads an strace -f -y -s 0 log; joins calls split by another process's or thread's line, each
// placed where it returned (a flush counts once it has completed).
inline std::vector<SyscallEvent> read_syscall_trace(const std::string& file) {
  using namespace trace_detail;
  std::vector<SyscallEvent> events;
  std::map<std::string, std::string> unfinished;  // pid -> the start of its call
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    const std::string pid = line.substr(0, space);
    std::string call = line.substr(space + 1);
    while (call.starts_with(" ")) call.erase(0, 1);
    if (const std::size_t u = call.find(" <unfinished ...>"); u != std::string::npos) {
      unfinished[pid] = call.substr(0, u);
      continue;
    }
    if (call.starts_with("<... ")) {
      const std::size_t resumed = call.find(" resumed>");
      if (resumed == std::string::npos || !unfinished.contains(pid)) continue;
      // The rest is ")   = 0": strace pads the result of a resumed call.
      std::string rest = call.substr(resumed + 9);
      if (const std::size_t pad = rest.find_first_not_of(' ', 1);
          rest.starts_with(")") && pad != std::string::npos && rest[pad] == '=') {
        rest = ") " + rest.substr(pad);
      }
      call = unfinished[pid] + rest;
      unfinished.erase(pid);
    }
    const std::size_t paren = call.find('(');
    const std::size_t equals = call.rfind(") = ");
    if (paren == std::string::npos || equals == std::string::npos || equals < paren) continue;
    SyscallEvent e;
    e.name = call.substr(0, paren);
    const std::vector<std::string> a = arguments(call.substr(paren + 1, equals - paren - 1));
    std::string result = call.substr(equals + 4);
    e.result = std::strtol(result.c_str(), nullptr, 10);
    if (result.starts_with("-1")) e.result = -1;
    if (e.result >= 0) e.result_path = fd_path(result.substr(0, result.find(' ')));
    auto arg = [&](std::size_t i) { return i < a.size() ? a[i] : std::string(); };
    const std::string& n = e.name;
    if (n == "openat") {
      e.path = at(arg(0), arg(1));
      e.flags = arg(2);
    } else if (n == "open" || n == "creat") {
      e.path = at("AT_FDCWD<>", arg(0));
      e.flags = n == "creat" ? "O_WRONLY|O_CREAT|O_TRUNC" : arg(1);
    } else if (n == "mkdir" || n == "rmdir" || n == "unlink" || n == "truncate" || n == "chmod" ||
               n == "chown" || n == "lchown" || n == "utimes" || n == "utime") {
      e.path = at("AT_FDCWD<>", arg(0));
    } else if (n == "mkdirat" || n == "unlinkat" || n == "fchmodat" || n == "fchownat" ||
               n == "futimesat") {
      e.path = at(arg(0), arg(1));
      if (n == "unlinkat" && arg(2).find("AT_REMOVEDIR") != std::string::npos) e.name = "rmdir";
      if (n == "unlinkat" && e.name == "unlinkat") e.name = "unlink";
      if (n == "mkdirat") e.name = "mkdir";
    } else if (n == "rename" || n == "link" || n == "symlink") {
      e.path = at("AT_FDCWD<>", arg(0));
      e.to = at("AT_FDCWD<>", arg(1));
    } else if (n == "renameat" || n == "renameat2" || n == "linkat") {
      e.path = at(arg(0), arg(1));
      e.to = at(arg(2), arg(3));
      e.flags = arg(4);
    } else if (n == "symlinkat") {
      e.path = quoted(arg(0));
      e.to = at(arg(1), arg(2));
    } else if (n == "utimensat") {
      e.path = arg(1) == "NULL" ? fd_path(arg(0)) : at(arg(0), arg(1));
      // "[UTIME_OMIT, {tv_sec=1700000000, tv_nsec=5} /* ... */]"
      const std::string& times = arg(2);
      const std::size_t second = times.find(", {tv_sec=");
      if (second != std::string::npos) {
        e.seconds = std::strtoll(times.c_str() + second + 10, nullptr, 10);
        const std::size_t ns = times.find("tv_nsec=", second);
        if (ns != std::string::npos) {
          e.nanoseconds =
              static_cast<std::uint32_t>(std::strtoul(times.c_str() + ns + 8, nullptr, 10));
        }
      }
    } else {
      e.path = fd_path(arg(0));  // a call on a descriptor
    }
    events.push_back(std::move(e));
  }
  return events;
}

inline bool opens_for_writing(const SyscallEvent& e) {
  return (e.name == "open" || e.name == "openat" || e.name == "creat") &&
         (e.flags.find("O_WRONLY") != std::string::npos ||
          e.flags.find("O_RDWR") != std::string::npos ||
          e.flags.find("O_CREAT") != std::string::npos ||
          e.flags.find("O_TRUNC") != std::string::npos);
}

// Calls that change a file, its name or its times (given an event with a path).
inline bool changes_file(const SyscallEvent& e) {
  static const std::set<std::string> changing = {
      "mkdir",     "rename",          "renameat", "renameat2", "link",      "linkat",   "symlink",
      "symlinkat", "unlink",          "rmdir",    "truncate",  "ftruncate", "write",    "pwrite64",
      "writev",    "pwritev",         "pwritev2", "utimensat", "futimesat", "utimes",   "utime",
      "chmod",     "fchmod",          "fchmodat", "chown",     "fchown",    "fchownat", "lchown",
      "fallocate", "copy_file_range", "sendfile", "splice"};
  return changing.contains(e.name) || opens_for_writing(e);
}

inline bool within(const std::string& p, const std::string& dir) {
  return p == dir || p.starts_with(dir + "/");
}

// The successful events translated into the explorer's recording, in order: opens that create
// (O_CREAT|O_EXCL) as CreateFile, writes as Write of as many stand-in bytes as were written,
// fsync of a file as SyncFile, syncfs as SyncTree, mkdir, unlink, rmdir, utimensat, and
// renames; a rename whose target's directory is fsynced right after it (no other change
// recorded between them) counts as flushed, and any other fsync of a directory is SyncDir.
inline std::vector<RecordedOp> recorded_ops(const std::vector<SyscallEvent>& events) {
  std::vector<RecordedOp> ops;
  std::map<std::string, std::size_t> file_at;  // a created file's current path -> its number
  std::map<std::string, std::size_t> last_rename_into;  // directory -> index in ops
  std::size_t files = 0;
  auto parent = [](const std::string& p) { return p.substr(0, p.rfind('/')); };
  for (const SyscallEvent& e : events) {
    if (e.result < 0) continue;
    const std::string& n = e.name;
    if ((n == "openat" || n == "open") && e.flags.find("O_CREAT") != std::string::npos &&
        e.flags.find("O_EXCL") != std::string::npos) {
      file_at[e.path] = ++files;
      ops.push_back(file_op(RecordedKind::CreateFile, files, e.path));
      last_rename_into.erase(parent(e.path));
    } else if ((n == "write" || n == "pwrite64" || n == "writev") && file_at.contains(e.path)) {
      RecordedOp op = file_op(RecordedKind::Write, file_at[e.path]);
      op.data = SecretBuffer(std::vector<std::uint8_t>(static_cast<std::size_t>(e.result), 'x'));
      ops.push_back(std::move(op));
    } else if ((n == "fsync" || n == "fdatasync") && file_at.contains(e.path)) {
      ops.push_back(file_op(RecordedKind::SyncFile, file_at[e.path]));
    } else if (n == "fsync" || n == "fdatasync") {  // a directory
      // The flush that follows a rename at once (that of rename_no_replace) makes it durable
      // as it returns; any other flushes the directory's entries from here on.
      if (auto found = last_rename_into.find(e.path);
          found != last_rename_into.end() && found->second + 1 == ops.size()) {
        ops[found->second].flushed = true;
        last_rename_into.erase(found);
      } else {
        ops.push_back(path_op(RecordedKind::SyncDir, e.path));
      }
    } else if (n == "syncfs") {
      ops.push_back(path_op(RecordedKind::SyncTree, e.path));
    } else if (n == "mkdir") {
      ops.push_back(path_op(RecordedKind::MakeDir, e.path));
      last_rename_into.erase(parent(e.path));
    } else if (n == "unlink") {
      ops.push_back(path_op(RecordedKind::RemoveFile, e.path));
      file_at.erase(e.path);
      last_rename_into.erase(parent(e.path));
    } else if (n == "rmdir") {
      ops.push_back(path_op(RecordedKind::RemoveDir, e.path));
      last_rename_into.erase(parent(e.path));
    } else if (n == "utimensat" && e.seconds >= 0) {
      RecordedOp op = path_op(RecordedKind::SetModifiedTime, e.path);
      op.seconds = e.seconds;
      op.nanoseconds = e.nanoseconds;
      ops.push_back(std::move(op));
    } else if (n == "rename" || n == "renameat" || n == "renameat2") {
      RecordedOp op = path_op(RecordedKind::Rename, e.path);
      op.to = e.to;
      std::map<std::string, std::size_t> moved;
      for (auto it = file_at.begin(); it != file_at.end();) {
        if (within(it->first, e.path)) {
          moved[e.to + it->first.substr(e.path.size())] = it->second;
          it = file_at.erase(it);
        } else {
          ++it;
        }
      }
      file_at.insert(moved.begin(), moved.end());
      last_rename_into.erase(parent(e.path));
      last_rename_into[parent(e.to)] = ops.size();
      ops.push_back(std::move(op));
    }
  }
  return ops;
}

}  // namespace vorn::test
