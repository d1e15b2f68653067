// SPDX-License-Identifier: Apache-2.0
#pragma once
// For tests: the on-disk states a crash (power cut, kernel crash) could leave after a recorded
// run (tests/support/recording_env.h), under three persistence models, and a way to write each
// state into a scratch directory. Knows nothing of what the run was; the caller judges states.
//
// The method is that of ALICE (Pillai et al., "All File Systems Are Not Created Equal",
// OSDI 2014) and CrashMonkey (Mohan et al., "Finding Crash-Consistency Bugs with Bounded
// Black-Box Crash Testing", OSDI 2018): record the system calls of one run, then rebuild every
// state a file system may expose after a crash from the recorded calls, the persistence points
// (flushes and syncs) and a model of what the file system may reorder or drop.
//
// A state is found by choosing the crash point k (the first k recorded operations were issued)
// and then, under the model, which of them reached the disk:
//
// OrderedMetadata, ext4 with data=ordered. The ext4 documentation (admin-guide/ext4.rst):
//   "data=ordered: All data are forced directly out to the main file system prior to its
//   metadata being committed to the journal". Metadata (creations, renames, removals, file
//   times) goes into one journal whose transactions commit in order, so the metadata that
//   survives is a prefix of what was issued. With delayed allocation a file's blocks and size
//   are only settled at writeback, so appended data not yet flushed may be missing or cut at
//   a block boundary: the well-known empty file after create-write-rename without fsync
//   (auto_da_alloc only guards a rename that replaces an existing file, which ours never do).
//   fsync makes one file's data durable. sync_tree on Linux is an fsync of every file and
//   every directory below its directory (itself included), issued together by a few threads:
//   here they complete one after another in the order of the tree, so a crash among them
//   leaves a prefix of them done (which ones are done does not matter: all of them come
//   before the final rename). A syncfs in a trace counts as the same flushes of the tree it
//   was called on (it flushes more).
// WeakPosix, in the spirit of POSIX's minimal promise and of the weakest models ALICE and
//   CrashMonkey explore: an operation is durable only when a completed flush covers it; every
//   other one may be lost independently of the others, and unflushed data may be cut at any
//   block. Covered: a file's data and time before its fsync; the entries of a directory before
//   its fsync (that of a tree sync, or the rename that flushes its target's parent, and that
//   rename itself). fsync(2) on Linux: "Calling fsync() does not necessarily ensure
//   that the entry in the directory containing the file has also reached disk." A rename is
//   atomic (it survives whole or not at all), and an operation whose precondition did not
//   survive (a file in a directory that was lost) cannot survive either.
// WindowsNtfs, the Windows program's own calls under the model of NTFS they rely on. The
//   Windows Env renames with MoveFileExW(MOVEFILE_WRITE_THROUGH) ("the function does not
//   return until the file is actually moved on the disk"), including the renames inside the
//   staging tree (it has no unflushed rename), and its sync_tree calls FlushFileBuffers on
//   every file under the directory ("causes all buffered data to be written to a file")
//   and on each directory where a write handle to one is granted; here that is assumed
//   refused, as on FAT and under Wine, the weaker case. NTFS journals metadata only, in one
//   log replayed in order after a crash (Microsoft, "NTFS recoverability"; Russinovich and
//   Solomon, Windows Internals, "NTFS recovery support"), so surviving metadata is a prefix,
//   as under ext4; it does not order file data before metadata, so a file's unflushed data
//   may be cut at a cluster (4096 bytes) or, its size already logged, read as zeros from a
//   cluster on (the valid data length lags the file size).
//
// Exhaustive ordered states: the judge of an export is a conjunction over files (each file
// under the destination complete) and over names, and names do not depend on data cuts. So
// for each crash point, the state with all data issued plus the states that cut one file at a
// time find a violation whenever any combination of cuts has one; that is what
// for_each_ordered visits, at every crash point, or on a long recording (OrderedSampling) at
// every crash point within a radius of each flush and of the final rename and at a seeded
// sample of the crash points between them (each with one drawn file cut).
//
// The end of a run, where the most is at stake, is never left to chance: sample() first
// visits, under its model, every crash point from the last flush before the final rename (the
// last rename of the recording) to the end, each with all it issued, with one file cut at a
// time (and, on Windows, read as zeros past the cut) and, under WeakPosix, with one unflushed
// operation lost at a time; then `count` seeded draws over the whole run. Combinations of
// losses in that tail are left to the draws.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/env.h"
#include "platform/path.h"
#include "tests/support/recording_env.h"

namespace vorn::test {

enum class CrashModel { OrderedMetadata, WeakPosix, WindowsNtfs };

inline std::string_view crash_model_name(CrashModel model) {
  switch (model) {
    case CrashModel::OrderedMetadata:
      return "ordered metadata (ext4 data=ordered)";
    case CrashModel::WeakPosix:
      return "weak POSIX";
    case CrashModel::WindowsNtfs:
      return "Windows flush pattern on NTFS";
  }
  return "?";
}

inline constexpr std::uint64_t kCrashBlockBytes = 4096;

// One entry of a crash state.
struct CrashNode {
  bool dir = false;
  std::size_t file = 0;      // the recorded file number
  std::uint64_t length = 0;  // the file's size
  std::uint64_t valid = 0;   // bytes of written data; from here to `length`, zeros
  bool timed = false;        // a recorded file time survived
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;

  bool operator==(const CrashNode&) const = default;
};

// Every entry below the root, by its path relative to the root ("a/b.md"); a directory's
// path sorts before its entries'. `how` tells how the state came about.
struct CrashState {
  std::string how;
  std::map<std::string, CrashNode> entries;
  std::size_t issued = 0;  // recorded operations issued before the crash (a crash point)
};

// For a long recording: the ordered crash points visited exhaustively are those within
// `radius` steps of a flush (an fsync, a tree sync, a flushed rename) or of the final rename;
// `samples` crash points drawn with `seed` from the rest.
struct OrderedSampling {
  std::size_t radius = 48;
  std::size_t samples = 200;
  std::uint64_t seed = 1;
};

class CrashExplorer {
 public:
  // `root`: the directory the run's paths lie in, which existed before it, as did
  // `existing_dirs` (relative paths below it). `ops` must outlive the explorer.
  // `missed_by_tree_sync`: files (by the path they were created as) and directories (by the
  // path they were made as) that a tree sync leaves unflushed, to plant the fault of a tree
  // flush that skips one.
  CrashExplorer(const std::vector<RecordedOp>& ops, const std::string& root,
                const std::vector<std::string>& existing_dirs,
                const std::set<std::string>& missed_by_tree_sync = {})
      : ops_(ops) {
    for (const std::string& dir : existing_dirs) initial_.entries[dir] = dir_node();
    const std::string prefix = root + "/";
    auto relative = [&](const std::string& p, std::size_t at) -> std::optional<std::string> {
      if (p.starts_with(prefix)) return p.substr(prefix.size());
      if (p == root && ops[at].kind == RecordedKind::SyncDir) return std::string();
      outside_.push_back("op " + std::to_string(at + 1) + ": " + p);
      return std::nullopt;
    };
    for (std::size_t i = 0; i < ops.size(); ++i) {
      const RecordedOp& op = ops[i];
      Step step;
      step.kind = op.kind;
      step.op = i;
      step.file = op.file;
      step.flushed = op.flushed;
      if (!op.path.empty()) {
        std::optional<std::string> p = relative(op.path, i);
        if (!p) continue;
        step.path = *p;
      }
      if (op.kind == RecordedKind::Rename) {
        std::optional<std::string> to = relative(op.to, i);
        if (!to) continue;
        step.to = *to;
      }
      if (op.kind == RecordedKind::Write) {
        written_[op.file] += op.data.size();
        step.data_end = written_[op.file];
        writes_[op.file].push_back(i);
      }
      steps_.push_back(std::move(step));
    }
    for (std::size_t j = 0; j < steps_.size(); ++j) {
      if (steps_[j].kind == RecordedKind::SetModifiedTime) {
        steps_[j].file = file_at(steps_, steps_[j].path, j);
      }
    }
    for (const RecordedOp& op : ops) {
      if (op.kind == RecordedKind::CreateFile && missed_by_tree_sync.contains(op.path)) {
        missed_.insert(op.file);
      }
      if (op.kind == RecordedKind::MakeDir && missed_by_tree_sync.contains(op.path) &&
          op.path.starts_with(prefix)) {
        missed_dirs_.insert(op.path.substr(prefix.size()));
      }
    }
    windows_ = tree_syncs_expanded(true);
    steps_ = tree_syncs_expanded(false);
    cover_ = cover_points(steps_);
  }

  std::size_t op_count() const { return ops_.size(); }
  // Recorded paths outside the root: changes the run made elsewhere (there should be none).
  const std::vector<std::string>& outside_root() const { return outside_; }

  // The state a run without a crash leaves.
  CrashState complete() const {
    CrashState state = prefix_state(steps_, steps_.size());
    state.how = "no crash";
    return state;
  }

  // Every ordered-metadata state (see the head of this file); `visit` returns false to stop.
  // Returns the number of distinct states visited.
  std::size_t for_each_ordered(const std::function<bool(const CrashState&)>& visit,
                               std::optional<OrderedSampling> sampling = std::nullopt) const {
    std::set<std::size_t> seen;  // hashes of the states' signatures: long runs stay small
    std::size_t visited = 0;
    std::mt19937_64 random(sampling ? sampling->seed : 0);
    auto offer = [&](const CrashState& state) {
      if (!seen.insert(std::hash<std::string>{}(signature(state))).second) return true;
      ++visited;
      return visit(state);
    };
    for (const auto& [k, every_cut] : ordered_points(sampling)) {
      const CrashState base = prefix_state(steps_, k);
      if (!offer(base)) return visited;
      // Every file cut on its own, or at a sampled crash point one drawn file cut.
      std::vector<std::pair<std::string, std::uint64_t>> cut_files;
      for (const auto& [name, node] : base.entries) {
        if (node.dir) continue;
        const std::uint64_t floor = durable_floor(steps_, node.file, k);
        for (const std::uint64_t cut : cuts(floor, node.length)) {
          if (cut != node.length) cut_files.emplace_back(name, cut);
        }
      }
      if (!every_cut && !cut_files.empty()) {
        cut_files = {cut_files[static_cast<std::size_t>(random() % cut_files.size())]};
      }
      for (const auto& [name, cut] : cut_files) {
        CrashState cut_state = base;
        const std::uint64_t length = cut_state.entries[name].length;
        cut_state.entries[name].length = cut;
        cut_state.entries[name].valid = cut;
        cut_state.how += "; " + name + " cut to " + std::to_string(cut) + " of " +
                         std::to_string(length) + " bytes";
        if (!offer(cut_state)) return visited;
      }
    }
    return visited;
  }

  // The crash points for_each_ordered visits, each with whether every file cut is visited
  // there: all of them without `sampling`; with it, those near a flush or the final rename,
  // then the drawn ones (with one drawn cut each).
  std::vector<std::pair<std::size_t, bool>> ordered_points(
      std::optional<OrderedSampling> sampling) const {
    std::vector<std::pair<std::size_t, bool>> points;
    if (!sampling) {
      for (std::size_t k = 0; k <= steps_.size(); ++k) points.emplace_back(k, true);
      return points;
    }
    std::vector<bool> near(steps_.size() + 1, false);
    auto around = [&](std::size_t k) {
      const std::size_t from = k > sampling->radius ? k - sampling->radius : 0;
      for (std::size_t at = from; at <= std::min(steps_.size(), k + sampling->radius); ++at) {
        near[at] = true;
      }
    };
    around(0);
    around(steps_.size());
    for (std::size_t j = 0; j < steps_.size(); ++j) {
      if (is_flush(steps_[j]) || j == final_rename(steps_)) around(j + 1);
    }
    std::vector<std::size_t> between;
    for (std::size_t k = 0; k <= steps_.size(); ++k) {
      if (near[k]) {
        points.emplace_back(k, true);
      } else {
        between.push_back(k);
      }
    }
    std::mt19937_64 random(sampling->seed);
    std::shuffle(between.begin(), between.end(), random);
    between.resize(std::min(between.size(), sampling->samples));
    for (const std::size_t k : between) points.emplace_back(k, false);
    return points;
  }

  // Under WeakPosix or WindowsNtfs (OrderedMetadata too: random cuts of every file at once):
  // every state of the run's tail (see the head of this file), then `count` states drawn with
  // `seed`. Returns the number of distinct states visited.
  std::size_t sample(CrashModel model, std::uint64_t seed, std::size_t count,
                     const std::function<bool(const CrashState&)>& visit) const {
    std::mt19937_64 random(seed);
    auto below = [&](std::uint64_t n) { return n == 0 ? 0 : random() % n; };
    const std::vector<Step>& steps = model == CrashModel::WindowsNtfs ? windows_ : steps_;
    std::set<std::size_t> seen;  // hashes of the states' signatures: long runs stay small
    std::size_t visited = 0;
    auto offer = [&](CrashState state) {
      if (!seen.insert(std::hash<std::string>{}(signature(state))).second) return true;
      ++visited;
      return visit(state);
    };
    if (!tail(model, offer)) return visited;
    for (std::size_t i = 0; i < count; ++i) {
      // A quarter of the crash points right after a persistence point (a sync or a flushed
      // rename, as CrashMonkey chooses them) or at the end, where the most is at stake; the
      // rest anywhere.
      std::size_t k = static_cast<std::size_t>(below(steps.size() + 1));
      if (below(4) == 0) {
        std::vector<std::size_t> points = {steps.size()};
        for (std::size_t j = 0; j < steps.size(); ++j) {
          if (is_flush(steps[j])) points.push_back(j + 1);
        }
        k = points[static_cast<std::size_t>(below(points.size()))];
      }
      std::vector<bool> survives(k, true);
      std::string how =
          std::string(crash_model_name(model)) + ": crash after " + described(steps, k);
      if (model == CrashModel::WeakPosix) {
        // Most states lose a little, some much: the chance of loss, 1/2 to 1/64, varies
        // between states (losing a directory loses everything made in it).
        const std::uint64_t one_in = std::uint64_t{2} << below(6);
        std::size_t lost = 0;
        for (std::size_t j = 0; j < k; ++j) {
          if (!is_metadata(steps[j].kind) || cover_[j] < k) continue;
          if (below(one_in) == 0) {
            survives[j] = false;
            if (++lost <= 6) how += "; lost " + described_step(steps[j]);
          }
        }
        if (lost > 6) how += "; and " + std::to_string(lost - 6) + " more lost";
      }
      CrashState state = apply(steps, k, survives);
      for (auto& [name, node] : state.entries) {
        if (node.dir) continue;
        const std::uint64_t issued = node.length;
        const std::uint64_t floor = durable_floor(steps, node.file, k);
        const std::vector<std::uint64_t> options = cuts(floor, issued);
        const std::uint64_t cut = options[static_cast<std::size_t>(below(options.size()))];
        if (cut == issued) continue;
        node.valid = cut;
        const bool zero_tail = model == CrashModel::WindowsNtfs && below(2) == 0;
        if (!zero_tail) node.length = cut;
        how += "; " + name + (zero_tail ? " zero from " : " cut to ") + std::to_string(cut) +
               " of " + std::to_string(issued) + " bytes";
      }
      state.how = std::move(how);
      state.issued = issued_at(steps, k);
      if (!offer(std::move(state))) break;
    }
    return visited;
  }

  // The first step of the tail: the one after the last flush before the final rename.
  std::size_t tail_start(CrashModel model) const {
    const std::vector<Step>& steps = model == CrashModel::WindowsNtfs ? windows_ : steps_;
    const std::size_t last = final_rename(steps);
    if (last == steps.size()) return 0;
    for (std::size_t j = last; j-- > 0;) {
      if (is_flush(steps[j])) return j + 1;
    }
    return 0;
  }

  // Writes the state into `dir` (which must not exist) through Env::system(). A file whose
  // time did not survive gets the time 0 (1970), so that it differs from any recorded time.
  IoResult<void> materialise(const CrashState& state, const std::string& dir) const {
    Env& env = Env::system();
    if (auto made = env.create_dir(dir, 0700); !made) return made;
    for (const auto& [name, node] : state.entries) {
      const std::string target = path::join(dir, name);
      if (node.dir) {
        if (auto made = env.create_dir(target, 0700); !made) return made;
        continue;
      }
      IoResult<std::unique_ptr<WritableFile>> file = env.create_exclusive(target, 0600);
      if (!file) return std::unexpected(file.error());
      std::uint64_t left = node.valid;
      if (auto found = writes_.find(node.file); found != writes_.end()) {
        for (const std::size_t at : found->second) {
          if (left == 0) break;
          const SecretBuffer& data = ops_[at].data;
          const std::size_t n =
              static_cast<std::size_t>(std::min<std::uint64_t>(left, data.size()));
          if (auto w = (*file)->write_all(data.span().first(n)); !w) return w;
          left -= n;
        }
      }
      if (node.length > node.valid) {
        const std::vector<std::uint8_t> zeros(static_cast<std::size_t>(node.length - node.valid));
        if (auto w = (*file)->write_all(zeros); !w) return w;
      }
      if (auto closed = (*file)->close(); !closed) return closed;
      if (auto set = env.set_modified_time(target, node.timed ? node.seconds : 0,
                                           node.timed ? node.nanoseconds : 0);
          !set) {
        return set;
      }
    }
    return {};
  }

 private:
  struct Step {
    RecordedKind kind = RecordedKind::MakeDir;
    std::size_t op = 0;  // index of the recorded operation
    std::string path;    // relative to the root
    std::string to;
    std::size_t file = 0;
    std::uint64_t data_end = 0;  // Write: the file's size after it
    bool flushed = false;
  };

  static bool is_flush(const Step& s) {
    return s.kind == RecordedKind::SyncFile || s.kind == RecordedKind::SyncDir ||
           (s.kind == RecordedKind::Rename && s.flushed);
  }

  // The index of the last rename (the run's final one), or steps.size() when there is none.
  static std::size_t final_rename(const std::vector<Step>& steps) {
    for (std::size_t j = steps.size(); j-- > 0;) {
      if (steps[j].kind == RecordedKind::Rename) return j;
    }
    return steps.size();
  }

  // The recorded operations issued at crash point k.
  static std::size_t issued_at(const std::vector<Step>& steps, std::size_t k) {
    return k == 0 ? 0 : steps[k - 1].op + 1;
  }

  // Every state of the tail under `model`, the latest crash points first: all issued, one
  // file cut, one unflushed operation lost (WeakPosix). False when `offer` stopped.
  bool tail(CrashModel model, const std::function<bool(CrashState)>& offer) const {
    const bool windows = model == CrashModel::WindowsNtfs;
    const std::vector<Step>& steps = windows ? windows_ : steps_;
    const std::string name = std::string(crash_model_name(model)) + " (tail): crash after ";
    for (std::size_t k = steps.size() + 1; k-- > tail_start(model);) {
      const CrashState base = apply(steps, k, std::vector<bool>(k, true));
      auto with = [&](CrashState state, std::string how) {
        state.how = name + described(steps, k) + how;
        state.issued = issued_at(steps, k);
        return offer(std::move(state));
      };
      if (!with(base, "")) return false;
      for (const auto& [entry, node] : base.entries) {
        if (node.dir) continue;
        const std::uint64_t floor = durable_floor(steps, node.file, k);
        for (const std::uint64_t cut : cuts(floor, node.length)) {
          if (cut == node.length) continue;
          for (const bool zero_tail : {false, true}) {
            if (zero_tail && !windows) continue;
            CrashState state = base;
            state.entries[entry].valid = cut;
            if (!zero_tail) state.entries[entry].length = cut;
            if (!with(std::move(state), "; " + entry + (zero_tail ? " zero from " : " cut to ") +
                                            std::to_string(cut) + " of " +
                                            std::to_string(node.length) + " bytes")) {
              return false;
            }
          }
        }
      }
      if (model != CrashModel::WeakPosix) continue;
      for (std::size_t j = 0; j < k; ++j) {
        if (!is_metadata(steps[j].kind) || cover_[j] < k) continue;
        std::vector<bool> survives(k, true);
        survives[j] = false;
        if (!with(apply(steps, k, survives), "; lost " + described_step(steps[j]))) return false;
      }
    }
    return true;
  }

  static bool is_metadata(RecordedKind kind) {
    switch (kind) {
      case RecordedKind::MakeDir:
      case RecordedKind::CreateFile:
      case RecordedKind::Rename:
      case RecordedKind::RemoveFile:
      case RecordedKind::RemoveDir:
      case RecordedKind::SetModifiedTime:
        return true;
      default:
        return false;
    }
  }

  static std::string parent_of(const std::string& p) {
    const std::size_t slash = p.rfind('/');
    return slash == std::string::npos ? std::string() : p.substr(0, slash);
  }

  std::string described_step(const Step& s) const {
    std::string text = "op " + std::to_string(s.op + 1) + " (";
    switch (s.kind) {
      case RecordedKind::MakeDir:
        text += "mkdir " + s.path;
        break;
      case RecordedKind::CreateFile:
        text += "create " + s.path;
        break;
      case RecordedKind::Write:
        text += "write file " + std::to_string(s.file);
        break;
      case RecordedKind::SyncFile:
        text += "sync file " + std::to_string(s.file);
        break;
      case RecordedKind::CloseFile:
        text += "close file " + std::to_string(s.file);
        break;
      case RecordedKind::SyncTree:
        text += "sync tree " + s.path;
        break;
      case RecordedKind::SyncDir:
        text += "sync directory " + (s.path.empty() ? "." : s.path);
        break;
      case RecordedKind::Rename:
        text += std::string(s.flushed ? "flushed " : "") + "rename " + s.path + " -> " + s.to;
        break;
      case RecordedKind::RemoveFile:
        text += "remove " + s.path;
        break;
      case RecordedKind::RemoveDir:
        text += "rmdir " + s.path;
        break;
      case RecordedKind::SetModifiedTime:
        text += "set time " + s.path;
        break;
    }
    return text + ")";
  }

  std::string described(const std::vector<Step>& steps, std::size_t k) const {
    if (k == 0) return "no operation";
    return std::to_string(k) + " of " + std::to_string(steps.size()) + " steps, the last " +
           described_step(steps[k - 1]);
  }

  // Everything issued before the crash point survived.
  CrashState prefix_state(const std::vector<Step>& steps, std::size_t k) const {
    CrashState state = apply(steps, k, std::vector<bool>(k, true));
    state.how = "ordered metadata: crash after " + described(steps, k);
    state.issued = issued_at(steps, k);
    return state;
  }

  // The first k steps where `survives`, each only where its precondition holds; every file
  // with all the data issued to it before the crash point.
  CrashState apply(const std::vector<Step>& steps, std::size_t k,
                   const std::vector<bool>& survives) const {
    CrashState state = initial_;
    std::map<std::string, CrashNode>& e = state.entries;
    auto has_dir = [&](const std::string& p) {
      if (p.empty()) return true;
      auto found = e.find(p);
      return found != e.end() && found->second.dir;
    };
    auto children = [&](const std::string& p) {
      return std::pair(e.lower_bound(p + "/"), e.lower_bound(p + "0"));  // '0' follows '/'
    };
    std::map<std::size_t, std::uint64_t> issued;
    for (std::size_t j = 0; j < k; ++j) {
      const Step& s = steps[j];
      if (s.kind == RecordedKind::Write) issued[s.file] = s.data_end;
      if (!survives[j]) continue;
      switch (s.kind) {
        case RecordedKind::MakeDir:
          if (has_dir(parent_of(s.path)) && !e.contains(s.path)) e[s.path] = dir_node();
          break;
        case RecordedKind::CreateFile:
          if (has_dir(parent_of(s.path)) && !e.contains(s.path)) {
            CrashNode node;
            node.file = s.file;
            e[s.path] = node;
          }
          break;
        case RecordedKind::Rename: {
          if (!e.contains(s.path) || e.contains(s.to) || !has_dir(parent_of(s.to)) ||
              s.to.starts_with(s.path + "/")) {
            break;
          }
          std::vector<std::pair<std::string, CrashNode>> moved = {{s.to, e[s.path]}};
          auto [from, end] = children(s.path);
          for (auto it = from; it != end; ++it) {
            moved.emplace_back(s.to + it->first.substr(s.path.size()), it->second);
          }
          e.erase(from, end);
          e.erase(s.path);
          for (auto& [name, node] : moved) e[name] = node;
          break;
        }
        case RecordedKind::RemoveFile:
          if (auto found = e.find(s.path); found != e.end() && !found->second.dir) e.erase(found);
          break;
        case RecordedKind::RemoveDir: {
          auto [from, end] = children(s.path);
          if (has_dir(s.path) && from == end) e.erase(s.path);
          break;
        }
        case RecordedKind::SetModifiedTime:
          if (auto found = e.find(s.path); found != e.end() && !found->second.dir) {
            found->second.timed = true;
            found->second.seconds = ops_[s.op].seconds;
            found->second.nanoseconds = ops_[s.op].nanoseconds;
          }
          break;
        default:
          break;
      }
    }
    for (auto& [name, node] : e) {
      if (node.dir) continue;
      node.length = issued[node.file];
      node.valid = node.length;
    }
    return state;
  }

  // The bytes of `file` durable at crash point k: those issued before its last completed
  // sync (a tree sync has become one per file).
  std::uint64_t durable_floor(const std::vector<Step>& steps, std::size_t file,
                              std::size_t k) const {
    std::uint64_t written = 0, floor = 0;
    for (std::size_t j = 0; j < k; ++j) {
      const Step& s = steps[j];
      if (s.kind == RecordedKind::Write && s.file == file) written = s.data_end;
      if (s.kind == RecordedKind::SyncFile && s.file == file) {
        floor = written;
      }
    }
    return floor;
  }

  // The sizes unflushed data may be cut to: the durable floor, each block boundary above it,
  // and all of it.
  static std::vector<std::uint64_t> cuts(std::uint64_t floor, std::uint64_t issued) {
    std::vector<std::uint64_t> out = {floor};
    for (std::uint64_t b = (floor / kCrashBlockBytes + 1) * kCrashBlockBytes; b < issued;
         b += kCrashBlockBytes) {
      out.push_back(b);
    }
    if (issued != floor) out.push_back(issued);
    return out;
  }

  // For each metadata step, the first step after which a completed flush makes it durable
  // under WeakPosix (steps.size() when none does); covered at crash point k when below k.
  static std::vector<std::size_t> cover_points(const std::vector<Step>& steps) {
    std::vector<std::size_t> cover(steps.size(), steps.size());
    for (std::size_t j = 0; j < steps.size(); ++j) {
      const Step& op = steps[j];
      if (op.kind == RecordedKind::Rename && op.flushed) {  // durable once it returned
        cover[j] = j;
        continue;
      }
      const std::string& entry = op.kind == RecordedKind::Rename ? op.to : op.path;
      for (std::size_t s = j + 1; s < steps.size() && cover[j] == steps.size(); ++s) {
        const Step& flush = steps[s];
        const bool entries = op.kind != RecordedKind::SetModifiedTime;
        const bool directory =
            entries && ((flush.kind == RecordedKind::Rename && flush.flushed &&
                         parent_of(entry) == parent_of(flush.to)) ||
                        (flush.kind == RecordedKind::SyncDir && parent_of(entry) == flush.path));
        const bool file_time = flush.kind == RecordedKind::SyncFile &&
                               op.kind == RecordedKind::SetModifiedTime && op.file == flush.file;
        if (directory || file_time) cover[j] = s;
      }
    }
    return cover;
  }

  // The file number at `p` after the first `k` steps, all surviving; 0 when none.
  std::size_t file_at(const std::vector<Step>& steps, const std::string& p, std::size_t k) const {
    const CrashState state = apply(steps, k, std::vector<bool>(k, true));
    auto found = state.entries.find(p);
    return found == state.entries.end() ? 0 : found->second.file;
  }

  // The steps with every tree sync made of the flushes it is on the system: on Linux an
  // fsync of each file, then of each directory, below the tree sync's directory (itself
  // included); on Windows one FlushFileBuffers per file (the directory flushes are taken as
  // refused) and every rename written through. A planted miss leaves its flush out.
  std::vector<Step> tree_syncs_expanded(bool windows) const {
    std::vector<Step> out;
    for (std::size_t j = 0; j < steps_.size(); ++j) {
      Step s = steps_[j];
      if (windows && s.kind == RecordedKind::Rename) s.flushed = true;
      if (s.kind != RecordedKind::SyncTree) {
        out.push_back(std::move(s));
        continue;
      }
      const CrashState now = apply(steps_, j, std::vector<bool>(j, true));
      auto below = [&](const std::string& name) {
        return s.path.empty() || name.starts_with(s.path + "/");
      };
      for (const auto& [name, node] : now.entries) {
        if (node.dir || !below(name) || missed_.contains(node.file)) continue;
        Step flush = s;
        flush.kind = RecordedKind::SyncFile;
        flush.file = node.file;
        out.push_back(std::move(flush));
      }
      if (windows) continue;
      std::vector<std::string> dirs = {s.path};
      for (const auto& [name, node] : now.entries) {
        if (node.dir && below(name)) dirs.push_back(name);
      }
      for (const std::string& dir : dirs) {
        if (missed_dirs_.contains(dir)) continue;
        Step flush = s;
        flush.kind = RecordedKind::SyncDir;
        flush.path = dir;
        out.push_back(std::move(flush));
      }
    }
    return out;
  }

  static std::string signature(const CrashState& state) {
    std::string text;
    for (const auto& [name, node] : state.entries) {
      text += name + '\0' + (node.dir ? "d" : std::to_string(node.file)) + ':' +
              std::to_string(node.length) + ':' + std::to_string(node.valid) + ':' +
              (node.timed ? std::to_string(node.seconds) + "." + std::to_string(node.nanoseconds)
                          : "-") +
              '\n';
    }
    return text;
  }

  static CrashNode dir_node() {
    CrashNode node;
    node.dir = true;
    return node;
  }

  const std::vector<RecordedOp>& ops_;
  CrashState initial_;
  std::vector<std::size_t> cover_;
  std::set<std::size_t> missed_;
  std::set<std::string> missed_dirs_;
  std::vector<Step> steps_;
  std::vector<Step> windows_;
  std::vector<std::string> outside_;
  std::map<std::size_t, std::uint64_t> written_;
  std::map<std::size_t, std::vector<std::size_t>> writes_;
};

}  // namespace vorn::test
