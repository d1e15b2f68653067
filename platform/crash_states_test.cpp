// SPDX-License-Identifier: Apache-2.0
// The recording Env and the crash-state models on small recordings whose answers are known:
// which states a crash can leave for each pattern of writes, syncs and renames.

#include "tests/support/crash_states.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/recording_env.h"

namespace vorn::test {
namespace {

constexpr const char* kRoot = "/r";
constexpr std::size_t kBig = 5000;  // more than one block: cut at 0 or 4096

// Small recordings, written as the program would make them.
class Log {
 public:
  Log& mkdir(const std::string& p) { return add(path_op(RecordedKind::MakeDir, at(p))); }
  Log& file(const std::string& p, std::size_t size) {
    const std::size_t n = ++files_;
    add(file_op(RecordedKind::CreateFile, n, at(p)));
    RecordedOp write = file_op(RecordedKind::Write, n);
    write.data = SecretBuffer(std::vector<std::uint8_t>(size, 'x'));
    add(std::move(write));
    return add(file_op(RecordedKind::CloseFile, n));
  }
  Log& fsync_last() { return add(file_op(RecordedKind::SyncFile, files_)); }
  Log& sync_tree(const std::string& p) { return add(path_op(RecordedKind::SyncTree, at(p))); }
  Log& sync_dir(const std::string& p) { return add(path_op(RecordedKind::SyncDir, at(p))); }
  Log& rename(const std::string& from, const std::string& to, bool flushed) {
    RecordedOp op = path_op(RecordedKind::Rename, at(from));
    op.to = at(to);
    op.flushed = flushed;
    return add(std::move(op));
  }
  std::vector<RecordedOp> take() { return std::move(ops_); }

 private:
  static std::string at(const std::string& p) { return std::string(kRoot) + "/" + p; }
  Log& add(RecordedOp op) {
    ops_.push_back(std::move(op));
    return *this;
  }
  std::vector<RecordedOp> ops_;
  std::size_t files_ = 0;
};

// Whether some state of the model satisfies `wanted` (ordered: every state; others: 2000
// samples, far more than these recordings have states).
bool reachable(const CrashExplorer& explorer, CrashModel model,
               const std::function<bool(const CrashState&)>& wanted) {
  bool found = false;
  auto visit = [&](const CrashState& state) {
    found = wanted(state);
    return !found;
  };
  if (model == CrashModel::OrderedMetadata) {
    explorer.for_each_ordered(visit);
  } else {
    explorer.sample(model, 7, 2000, visit);
  }
  return found;
}

bool partial(const CrashState& state, const std::string& name) {
  auto found = state.entries.find(name);
  return found != state.entries.end() && found->second.valid < kBig;
}

TEST(CrashModels, AFileRenamedBeforeItsDataIsDurableCanBePartialUnderItsFinalName) {
  const struct {
    const char* name;
    std::function<Log()> log;
    bool partial_final;  // under every model
  } cases[] = {
      {"unflushed rename",
       [] { return std::move(Log().file("a.tmp", kBig).rename("a.tmp", "a", false)); }, true},
      {"flushed rename",
       [] { return std::move(Log().file("a.tmp", kBig).rename("a.tmp", "a", true)); }, true},
      {"file flushed first",
       [] { return std::move(Log().file("a.tmp", kBig).fsync_last().rename("a.tmp", "a", false)); },
       false},
      {"tree synced first",
       [] {
         return std::move(Log().file("a.tmp", kBig).sync_tree("").rename("a.tmp", "a", false));
       },
       false},
      {"synced after",
       [] { return std::move(Log().file("a.tmp", kBig).rename("a.tmp", "a", true).sync_tree("")); },
       true},
  };
  for (const auto& c : cases) {
    const std::vector<RecordedOp> ops = c.log().take();
    const CrashExplorer explorer(ops, kRoot, {});
    EXPECT_TRUE(explorer.outside_root().empty());
    for (const CrashModel model :
         {CrashModel::OrderedMetadata, CrashModel::WeakPosix, CrashModel::WindowsNtfs}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::string(crash_model_name(model)));
      EXPECT_EQ(reachable(explorer, model, [](const CrashState& s) { return partial(s, "a"); }),
                c.partial_final);
      EXPECT_FALSE(partial(explorer.complete(), "a"));  // without a crash it is whole
    }
  }
}

TEST(CrashModels, OnlyTheWeakModelLosesAnEarlierOperationAndKeepsALaterOne) {
  const std::vector<RecordedOp> ops = Log().mkdir("x").mkdir("y").take();
  const CrashExplorer explorer(ops, kRoot, {});
  const auto later_only = [](const CrashState& s) {
    return s.entries.contains("y") && !s.entries.contains("x");
  };
  EXPECT_FALSE(reachable(explorer, CrashModel::OrderedMetadata, later_only));
  EXPECT_FALSE(reachable(explorer, CrashModel::WindowsNtfs, later_only));
  EXPECT_TRUE(reachable(explorer, CrashModel::WeakPosix, later_only));
  // A flushed rename into a directory makes the directory's entries durable (not the
  // directory's own entry in its parent): past the rename, x may be lost, never x/a alone.
  const std::vector<RecordedOp> flushed =
      Log().mkdir("x").file("x/a.tmp", 1).rename("x/a.tmp", "x/a", true).mkdir("y").take();
  const CrashExplorer after_flush(flushed, kRoot, {});
  EXPECT_FALSE(reachable(after_flush, CrashModel::WeakPosix, [](const CrashState& s) {
    return s.how.find("crash after 6 of 6") != std::string::npos && s.entries.contains("x") &&
           !s.entries.contains("x/a");
  }));
  EXPECT_TRUE(reachable(after_flush, CrashModel::WeakPosix, [](const CrashState& s) {
    return s.entries.contains("y") && !s.entries.contains("x");
  }));
}

// A folder's entries survive the weak model once the folder itself is flushed: by its own
// flush or as part of a tree sync, unless the tree sync leaves that folder out. Each file's
// data and time are flushed in every case, so only the names are at stake.
TEST(CrashModels, AFoldersEntriesAreDurableOnlyAfterItsOwnFlush) {
  auto run = [](bool dir_flush, bool tree_sync) {
    Log log;
    log.mkdir("t").mkdir("t/sub").file("t/sub/a", 10).fsync_last();
    if (dir_flush) log.sync_dir("t/sub").sync_dir("t");
    if (tree_sync) log.sync_tree("t");
    return log.rename("t", "dest", true).take();
  };
  const struct {
    const char* name;
    std::vector<RecordedOp> ops;
    std::set<std::string> missed;
    bool may_lose;  // a state after the final rename with dest but without dest/sub/a
  } cases[] = {
      {"no folder flushed", run(false, false), {}, true},
      {"each folder flushed", run(true, false), {}, false},
      {"the tree synced", run(false, true), {}, false},
      {"the tree synced without t/sub", run(false, true), {std::string(kRoot) + "/t/sub"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CrashExplorer explorer(c.ops, kRoot, {}, c.missed);
    EXPECT_EQ(reachable(explorer, CrashModel::WeakPosix,
                        [&](const CrashState& s) {
                          return s.issued == c.ops.size() && s.entries.contains("dest") &&
                                 !s.entries.contains("dest/sub/a");
                        }),
              c.may_lose);
  }
}

TEST(CrashModels, TheWindowsModelFlushesEachFileOfTheTreeAndMayZeroWhatItHasNot) {
  // Two files renamed into place (written through on Windows), then the tree synced: up to
  // the flush of each, that file may read as zeros at its full size.
  const std::vector<RecordedOp> ops = Log()
                                          .file("a.tmp", kBig)
                                          .rename("a.tmp", "a", false)
                                          .file("b.tmp", kBig)
                                          .rename("b.tmp", "b", false)
                                          .sync_tree("")
                                          .take();
  const CrashExplorer explorer(ops, kRoot, {});
  EXPECT_TRUE(reachable(explorer, CrashModel::WindowsNtfs, [](const CrashState& s) {
    auto a = s.entries.find("a");
    return a != s.entries.end() && a->second.length == kBig && a->second.valid < kBig;
  }));
}

// The end of a run is visited whole by the sampled models: a file renamed into place and never
// flushed, among many flushed ones, is found without a single drawn state, by every seed; and
// a tree sync that skips one file leaves that file open to a cut.
TEST(CrashModels, TheSampledModelsVisitEveryStateAfterTheLastFlushBeforeTheFinalRename) {
  Log log;
  log.mkdir("t");
  for (int i = 0; i < 40; ++i) log.file("t/f" + std::to_string(i), kBig).fsync_last();
  const std::vector<RecordedOp> unflushed =
      log.file("t/late", kBig).rename("t", "dest", true).take();
  Log synced_log;
  synced_log.mkdir("t");
  for (int i = 0; i < 40; ++i) synced_log.file("t/f" + std::to_string(i), kBig);
  const std::vector<RecordedOp> synced = synced_log.sync_tree("t").rename("t", "dest", true).take();
  const struct {
    const char* name;
    const std::vector<RecordedOp>& ops;
    std::set<std::string> missed;
    const char* partial;
  } cases[] = {
      {"one file never flushed", unflushed, {}, "dest/late"},
      {"one file skipped by the tree sync", synced, {std::string(kRoot) + "/t/f17"}, "dest/f17"},
      {"nothing skipped", synced, {}, nullptr}};
  for (const auto& c : cases) {
    const CrashExplorer explorer(c.ops, kRoot, {}, c.missed);
    for (const CrashModel model : {CrashModel::WeakPosix, CrashModel::WindowsNtfs}) {
      for (std::uint64_t seed = 1; seed <= 5; ++seed) {
        SCOPED_TRACE(std::string(c.name) + ", " + std::string(crash_model_name(model)) + ", seed " +
                     std::to_string(seed));
        std::set<std::string> partial;
        explorer.sample(model, seed, 0, [&](const CrashState& s) {
          for (const auto& [name, node] : s.entries) {
            if (name.starts_with("dest/") && !node.dir && node.valid < kBig) partial.insert(name);
          }
          return true;
        });
        EXPECT_EQ(partial, c.partial ? std::set<std::string>{c.partial} : std::set<std::string>{});
      }
    }
  }
}

// On a long recording the ordered model visits every crash point near a flush or the final
// rename, and only a sample of those between.
TEST(CrashModels, OrderedSamplingKeepsEveryCrashPointNearAFlushOrTheFinalRename) {
  Log log;
  for (int i = 0; i < 60; ++i) log.mkdir("d" + std::to_string(i));
  log.mkdir("t").file("t/a", 1).fsync_last();
  for (int i = 0; i < 60; ++i) log.mkdir("e" + std::to_string(i));
  const std::vector<RecordedOp> ops = log.rename("t", "dest", true).take();
  const CrashExplorer explorer(ops, kRoot, {});
  const std::size_t steps = ops.size();
  const std::size_t flush = 60 + 5;  // crash point after the fsync
  std::set<std::size_t> exhaustive, sampled;
  for (const auto& [k, every_cut] : explorer.ordered_points(OrderedSampling{5, 10, 3})) {
    (every_cut ? exhaustive : sampled).insert(k);
  }
  for (const std::size_t k : {std::size_t{0}, flush - 5, flush, flush + 5, steps - 5, steps}) {
    EXPECT_TRUE(exhaustive.contains(k)) << k;
  }
  EXPECT_FALSE(exhaustive.contains(flush + 6));
  EXPECT_FALSE(exhaustive.contains(steps - 6));
  EXPECT_EQ(sampled.size(), 10u);
  for (const std::size_t k : sampled) EXPECT_FALSE(exhaustive.contains(k)) << k;
  EXPECT_EQ(explorer.ordered_points(std::nullopt).size(), steps + 1);
}

TEST(RecordingEnv, RecordsEachDirectoryMadeAndEachEntryRemovedInTheOrderOfTheDisk) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  RecordingEnv env(Env::system());
  ASSERT_TRUE(env.create_dir_all(dir.at("a/b"), 0700));
  auto file = env.create_exclusive(dir.at("a/b/f"), 0600);
  ASSERT_TRUE(file);
  const std::vector<std::uint8_t> bytes = {1, 2, 3};
  ASSERT_TRUE((*file)->write_all(bytes));
  ASSERT_TRUE((*file)->close());
  ASSERT_TRUE(env.remove_tree(dir.at("a")));
  EXPECT_FALSE(env.remove_file(dir.at("missing")));  // failed: nothing happened, nothing recorded

  std::vector<std::string> seen;
  for (const RecordedOp& op : env.ops()) {
    std::string where =
        op.path.empty() ? "#" + std::to_string(op.file) : op.path.substr(dir.path().size());
    std::replace(where.begin(), where.end(), '\\', '/');  // Windows joins with '\'
    seen.push_back(std::to_string(static_cast<int>(op.kind)) + " " + where);
  }
  const auto kind = [](RecordedKind k) { return std::to_string(static_cast<int>(k)) + " "; };
  EXPECT_EQ(seen,
            (std::vector<std::string>{
                kind(RecordedKind::MakeDir) + "/a", kind(RecordedKind::MakeDir) + "/a/b",
                kind(RecordedKind::CreateFile) + "/a/b/f", kind(RecordedKind::Write) + "#1",
                kind(RecordedKind::CloseFile) + "#1", kind(RecordedKind::RemoveFile) + "/a/b/f",
                kind(RecordedKind::RemoveDir) + "/a/b", kind(RecordedKind::RemoveDir) + "/a"}));
  EXPECT_EQ(env.ops()[3].data.view(), std::string_view("\1\2\3", 3));
}

}  // namespace
}  // namespace vorn::test
