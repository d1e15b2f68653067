// SPDX-License-Identifier: Apache-2.0
#include "decrypt/discarding_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/path.h"
#include "tests/support/no_write_env.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace vorn {
namespace {

using test::NoWriteEnv;
using test::TempDir;

std::string kind_name(IoErrorKind kind) {
  switch (kind) {
    case IoErrorKind::NotFound:
      return "NotFound";
    case IoErrorKind::PermissionDenied:
      return "PermissionDenied";
    case IoErrorKind::AlreadyExists:
      return "AlreadyExists";
    case IoErrorKind::NotADirectory:
      return "NotADirectory";
    case IoErrorKind::IsADirectory:
      return "IsADirectory";
    case IoErrorKind::InvalidInput:
      return "InvalidInput";
    case IoErrorKind::Unsupported:
      return "Unsupported";
    case IoErrorKind::NotARegularFile:
      return "NotARegularFile";
    case IoErrorKind::FileTooLarge:
      return "FileTooLarge";
    default:
      return "kind " + std::to_string(static_cast<int>(kind));
  }
}

template <class T>
std::string outcome(const IoResult<T>& result) {
  return result ? "ok" : kind_name(result.error().kind);
}

enum class Op {
  Create,
  Mkdir,
  MkdirAll,
  RemoveFile,
  RemoveTree,
  Rename,
  Sync,
  SetTime,
  Stat,
  List,
  Read,
  ReadCapped
};

struct Step {
  Op op;
  std::string path;  // below the root ("" is the root itself)
  std::string expected;
  std::string to{};  // Rename's target, below the root
};

// One call on the env, its outcome as text: "ok", an error kind, or what a probe saw.
std::string apply(DiscardingEnv& env, const Step& step) {
  const std::string path = path::join(env.root(), step.path);
  const std::string to = path::join(env.root(), step.to);
  switch (step.op) {
    case Op::Create: {
      auto file = env.create_exclusive(path, 0600);
      if (!file) return outcome(file);
      const std::string text = "hello";
      (void)(*file)->write_all(test::bytes_of(text));
      return outcome((*file)->close());
    }
    case Op::Mkdir:
      return outcome(env.create_dir(path, 0700));
    case Op::MkdirAll:
      return outcome(env.create_dir_all(path, 0700));
    case Op::RemoveFile:
      return outcome(env.remove_file(path));
    case Op::RemoveTree:
      return outcome(env.remove_tree(path));
    case Op::Rename:
      return outcome(env.rename_no_replace_unsynced(path, to));
    case Op::Sync:
      return outcome(env.sync_tree(path));
    case Op::SetTime:
      return outcome(env.set_modified_time(path, 1700000000, 5));
    case Op::Stat: {
      auto info = env.stat(path);
      if (!info) return outcome(info);
      if (info->type == FileType::Directory) return "dir";
      return "file " + std::to_string(info->size) + " @" + std::to_string(info->modified_seconds) +
             "." + std::to_string(info->modified_nanoseconds);
    }
    case Op::List: {
      auto entries = env.list_dir(path);
      if (!entries) return outcome(entries);
      std::vector<std::string> names;
      for (const DirEntry& e : *entries) {
        names.push_back(e.name + (e.type == FileType::Directory ? "/" : ""));
      }
      std::sort(names.begin(), names.end());
      std::string shown;
      for (const std::string& name : names) shown += (shown.empty() ? "" : ",") + name;
      return "[" + shown + "]";
    }
    case Op::Read:
      return outcome(env.read_file(path));
    case Op::ReadCapped:
      return outcome(env.read_entry_capped(path, 100));
  }
  return "?";
}

// Below the root the env behaves as a file system would, each step seeing the ones before;
// the real disk is never asked to change.
TEST(DiscardingEnv, BehavesAsAFileSystemBelowItsRoot) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  NoWriteEnv disk(Env::system());
  DiscardingEnv env(disk, dir.at("virtual"));
  const Step steps[] = {
      {Op::Stat, "", "dir"},
      {Op::List, "", "[]"},
      {Op::Create, "f", "ok"},
      {Op::Stat, "f", "file 5 @0.0"},
      {Op::Create, "f", "AlreadyExists"},
      {Op::Create, "missing/g", "NotFound"},
      {Op::Create, "f/g", "NotADirectory"},
      {Op::Create, "", "AlreadyExists"},
      {Op::Mkdir, "d", "ok"},
      {Op::Mkdir, "d", "AlreadyExists"},
      {Op::Mkdir, "x/y", "NotFound"},
      {Op::MkdirAll, "x/y/z", "ok"},
      {Op::MkdirAll, "x/y", "ok"},
      {Op::MkdirAll, "f/q", "NotADirectory"},
      {Op::List, "", "[d/,f,x/]"},
      {Op::List, "f", "NotADirectory"},
      {Op::List, "nope", "NotFound"},
      // Renames never replace, and carry a whole subtree with its sizes and times.
      {Op::Rename, "f", "ok", "d/f"},
      {Op::Stat, "f", "NotFound"},
      {Op::Rename, "d/f", "AlreadyExists", "x"},
      {Op::Rename, "nope", "NotFound", "n"},
      {Op::Rename, "x", "NotFound", "gone/w"},
      {Op::Rename, "x", "InvalidInput", "x/y/w"},
      {Op::SetTime, "d/f", "ok"},
      {Op::SetTime, "nope", "NotFound"},
      {Op::Rename, "d", "ok", "e"},
      {Op::Stat, "e/f", "file 5 @1700000000.5"},
      {Op::Stat, "d/f", "NotFound"},
      {Op::List, "e", "[f]"},
      // The bytes are gone: a read fails rather than answer with anything.
      {Op::Read, "e/f", "Unsupported"},
      {Op::ReadCapped, "e/f", "Unsupported"},
      {Op::ReadCapped, "e", "NotARegularFile"},
      {Op::Read, "e", "IsADirectory"},
      {Op::Read, "nope", "NotFound"},
      {Op::Sync, "e", "ok"},
      {Op::Sync, "nope", "NotFound"},
      {Op::RemoveFile, "e", "IsADirectory"},
      {Op::RemoveFile, "e/f", "ok"},
      {Op::RemoveFile, "e/f", "NotFound"},
      {Op::RemoveTree, "x", "ok"},
      {Op::Stat, "x/y/z", "NotFound"},
      {Op::RemoveTree, "x", "NotFound"},
      {Op::List, "", "[e/]"},
      // Names that only begin like a removed one stay.
      {Op::Mkdir, "a", "ok"},
      {Op::Mkdir, "a-b", "ok"},
      {Op::Mkdir, "a/c", "ok"},
      {Op::RemoveTree, "a", "ok"},
      {Op::List, "", "[a-b/,e/]"},
      {Op::RemoveTree, "", "ok"},
      {Op::Stat, "", "NotFound"},
      {Op::Mkdir, "a", "NotFound"},
      {Op::MkdirAll, "a/b", "ok"},
      {Op::Stat, "a/b", "dir"},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(apply(env, step), step.expected) << "step on \"" << step.path << "\"";
  }
  EXPECT_EQ(disk.writes, 0);
  EXPECT_EQ(env.refused(), 0u);
  EXPECT_EQ(test::dir_names(dir.path()), std::vector<std::string>{});
}

// Every call that would change something outside the root is refused before it reaches the
// real env, including paths that only look like the root's.
TEST(DiscardingEnv, RefusesEveryChangeOutsideItsRoot) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  ASSERT_TRUE(test::write_new_file(dir.at("real.txt"), "real"));
  NoWriteEnv disk(Env::system());
  DiscardingEnv env(disk, dir.at("virtual"));
  ASSERT_TRUE(env.create_dir(dir.at("virtual/inside"), 0700));
  const std::string outside[] = {
      dir.path(),                   // the root's real parent
      dir.at("real.txt"),           // a real file beside it
      dir.at("virtual2"),           // a sibling that begins like the root
      dir.at("virtual/../escape"),  // out of the root by ".."
      dir.at("new/deeper"),
  };
  for (const std::string& path : outside) {
    SCOPED_TRACE(path);
    const std::string inside = dir.at("virtual/inside");
    EXPECT_EQ(outcome(env.create_exclusive(path, 0600)), "PermissionDenied");
    EXPECT_EQ(outcome(env.create_dir(path, 0700)), "PermissionDenied");
    EXPECT_EQ(outcome(env.create_dir_all(path, 0700)), "PermissionDenied");
    EXPECT_EQ(outcome(env.remove_file(path)), "PermissionDenied");
    EXPECT_EQ(outcome(env.remove_tree(path)), "PermissionDenied");
    EXPECT_EQ(outcome(env.sync_tree(path)), "PermissionDenied");
    EXPECT_EQ(outcome(env.set_modified_time(path, 1, 0)), "PermissionDenied");
    EXPECT_EQ(outcome(env.rename_no_replace(path, inside)), "PermissionDenied");
    EXPECT_EQ(outcome(env.rename_no_replace(inside, path)), "PermissionDenied");
    EXPECT_EQ(outcome(env.rename_no_replace_unsynced(inside, path)), "PermissionDenied");
  }
  EXPECT_EQ(env.refused(), 10u * std::size(outside));
  EXPECT_EQ(disk.writes, 0);
  EXPECT_EQ(test::dir_names(dir.path()), std::vector<std::string>{"real.txt"});
  // Reads outside pass through.
  EXPECT_EQ(outcome(env.read_file(dir.at("real.txt"))), "ok");
  EXPECT_EQ(outcome(env.stat(dir.at("virtual2"))), "NotFound");
}

// A kept file holds its bytes through a rename; its reads respect the cap.
TEST(DiscardingEnv, KeptFileIsReadableAfterARename) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  NoWriteEnv disk(Env::system());
  DiscardingEnv env(disk, dir.at("virtual"));
  env.keep_contents_at(dir.at("virtual/stage/list.txt"));
  ASSERT_TRUE(env.create_dir(dir.at("virtual/stage"), 0700));
  auto file = env.create_exclusive(dir.at("virtual/stage/list.txt"), 0600);
  ASSERT_TRUE(file);
  ASSERT_TRUE((*file)->write_all(test::bytes_of("a\n")));
  ASSERT_TRUE((*file)->write_all(test::bytes_of("b\n")));
  ASSERT_TRUE((*file)->close());
  ASSERT_TRUE(env.rename_no_replace(dir.at("virtual/stage"), dir.at("virtual/final")));
  auto bytes = env.read_file(dir.at("virtual/final/list.txt"));
  ASSERT_TRUE(bytes);
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "a\nb\n");
  EXPECT_EQ(outcome(env.read_file_capped(dir.at("virtual/final/list.txt"), 3)), "FileTooLarge");
  EXPECT_EQ(outcome(env.read_file_capped(dir.at("virtual/final/list.txt"), 4)), "ok");
  EXPECT_EQ(disk.writes, 0);
}

// The canonical form of a path below the root is the root's real parent, canonical, followed
// by the names: what the engine compares with the vault's canonical path.
TEST(DiscardingEnv, CanonicalFormBelowTheRoot) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  NoWriteEnv disk(Env::system());
  DiscardingEnv env(disk, dir.at("virtual"));
  ASSERT_TRUE(env.create_dir_all(dir.at("virtual/a/b"), 0700));
  auto real_parent = Env::system().canonicalize(dir.path());
  ASSERT_TRUE(real_parent);
  auto canonical = env.canonicalize(dir.at("virtual/a/b"));
  ASSERT_TRUE(canonical);
  EXPECT_EQ(*canonical, path::join(path::join(path::join(*real_parent, "virtual"), "a"), "b"));
  EXPECT_EQ(outcome(env.canonicalize(dir.at("virtual/a/c"))), "NotFound");

  // Below a parent that does not exist, the text stands: there is no link to resolve.
  DiscardingEnv nowhere(disk, dir.at("missing/virtual"));
  ASSERT_TRUE(nowhere.create_dir(dir.at("missing/virtual/a"), 0700));
  auto text = nowhere.canonicalize(dir.at("missing/virtual/a"));
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, path::join(path::join(dir.at("missing"), "virtual"), "a"));
  EXPECT_EQ(disk.writes, 0);
}

}  // namespace
}  // namespace vorn
