// SPDX-License-Identifier: Apache-2.0
// The export run on vaults written by the independent generator (tools/vaultgen --content
// showcase): the tree is compared file by file with the one the generator states (content,
// names, folders, modes, file times), and every failing path must leave neither the
// destination nor a staging directory. Skipped without node.

#include "format/atomic_write.h"
#include "format/export_run.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "format/export_walk.h"
#include "tests/support/fault_injecting_env.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "format/vault_file_caps.h"
#include "format/work_ahead.h"
#include "platform/forwarding_env.h"
#include "platform/path.h"
#include "tests/support/hex.h"
#include "tests/support/json_reader.h"
#include "tests/support/node_tool.h"
#include "tests/support/oracle.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

constexpr const char* kGenerations[] = {"VOV1", "NTV5", "NTV6", "NTV7", "NTV8"};

using test::json_string;
using test::slurp;

SecretBuffer key_of(const std::string& hex_text) {
  const std::vector<std::uint8_t> bytes = test::unhex(hex_text);
  return SecretBuffer(std::span<const std::uint8_t>(bytes));
}

// Always the same "random" bytes: every staging name an export tries is the same one.
class FixedRandomEnv : public ForwardingEnv {
 public:
  explicit FixedRandomEnv(Env& inner) : ForwardingEnv(inner) {}
  IoResult<void> random_bytes(std::span<std::uint8_t> out) override {
    std::fill(out.begin(), out.end(), std::uint8_t{0});
    return {};
  }
};

// The staging directory an export to destination from this process names with FixedRandomEnv.
std::string fixed_staging(const std::string& destination) {
  return *staging_path(destination, static_cast<std::uint32_t>(::getpid()), 0);
}

// The export's observer and its cancellation token: counts the token's questions and
// cancels from the `cancel_at_question`-th on.
class CountingObserver : public ProgressObserver, public CancelToken {
 public:
  void progress(std::uint32_t done, std::uint32_t total, std::string_view stage) override {
    calls.push_back(std::string(stage) + " " + std::to_string(done) + "/" + std::to_string(total));
  }
  bool cancelled() const noexcept override {
    ++questions;
    return cancel_at_question != 0 && questions >= cancel_at_question;
  }
  // Recorded with the staging directories still beside `destination` at that moment.
  void stopping() override {
    calls.push_back("stopping, staging dirs: " +
                    std::to_string(test::staging_dirs_beside(destination).size()));
  }
  std::string destination;  // for stopping()
  std::vector<std::string> calls;
  mutable int questions = 0;
  int cancel_at_question = 0;  // 0: never
};

struct Generated {
  std::string vault;
  std::string expected_tree;
  std::string json;
};

class ExportRun : public ::testing::Test {
 protected:
  void SetUp() override {
    VORN_NEED_NODE_TOOLS();
    ASSERT_TRUE(dir_.ok());
  }

  // A showcase vault of the generation with its expected export tree.
  Generated generate(const std::string& generation, bool history, int seed = 11) {
    const std::string name = generation + (history ? "-h" : "") + std::to_string(seed);
    Generated g{dir_.at("vault-" + name), dir_.at("expected-" + name), ""};
    std::vector<std::string> args = {"--seed",    std::to_string(seed), "--generation",
                                     generation,  "--password",         "pw",
                                     "--content", "showcase",           "--out",
                                     g.vault,     "--expect-dir",       g.expected_tree};
    if (history) args.push_back("--history");
    const test::ToolRun made = test::generate_vault(args);
    EXPECT_EQ(made.exit_code, 0) << made.err;
    g.json = slurp(g.vault + "/vaultgen.json");
    return g;
  }

  ExportRequest request_for(const Generated& g, const std::string& destination, bool history) {
    ExportRequest request;
    request.vault_dir = g.vault;
    request.forbidden_roots = {g.vault};
    request.destination = destination;
    request.keys.scheme = json_string(g.json, "scheme") == "v0.1" ? Scheme::V0_1 : Scheme::V0_2;
    request.keys.root_key = key_of(*json_string(g.json, "rootKey"));
    if (auto group = json_string(g.json, "groupKey")) request.keys.group_key = key_of(*group);
    request.keys.items_key = key_of(*json_string(g.json, "itemsKey"));
    const std::vector<std::uint8_t> key_id = test::unhex(*json_string(g.json, "itemsKeyId"));
    std::copy(key_id.begin(), key_id.end(), request.keys.items_key_id.begin());
    request.include_history = history;
    return request;
  }

  // Both phases, as the front end calls them.
  std::expected<ExportReport, ExportError> export_both(Env& env, ExportRequest request,
                                                       CountingObserver& observer) {
    std::expected<PendingExport, ExportError> pending =
        export_vault(env, request, observer, observer);
    if (!pending) return std::unexpected(pending.error());
    return finish_export(env, std::move(*pending), request.vault_dir,
                         std::move(request.keys.items_key), request.keys.items_key_id, observer,
                         observer);
  }

  // Nothing of the export is left beside the destination.
  void expect_clean(const std::string& destination) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(destination))) << destination;
    EXPECT_EQ(test::staging_dirs_beside(destination), std::vector<std::string>{});
  }

  TempDir dir_;
};

// Every file and directory of `actual` against `expected`: the same names, the same bytes,
// directories 0700 and files 0600, and the generator's file times where it states one.
void expect_same_tree(const std::string& actual, const std::string& expected,
                      const std::string& json) {
  std::map<std::string, fs::file_type> actual_entries, expected_entries;
  for (const auto& e : fs::recursive_directory_iterator(actual)) {
    actual_entries[fs::relative(e.path(), actual).string()] = e.symlink_status().type();
  }
  for (const auto& e : fs::recursive_directory_iterator(expected)) {
    expected_entries[fs::relative(e.path(), expected).string()] = e.symlink_status().type();
  }
  EXPECT_EQ(actual_entries, expected_entries);
  struct stat root_info {};
  ASSERT_EQ(::stat(actual.c_str(), &root_info), 0);
  EXPECT_EQ(root_info.st_mode & 07777, 0700u);
  for (const auto& [relative, type] : actual_entries) {
    const std::string path = actual + "/" + relative;
    struct stat info {};
    ASSERT_EQ(::lstat(path.c_str(), &info), 0) << path;
    if (type == fs::file_type::directory) {
      EXPECT_EQ(info.st_mode & 07777, 0700u) << relative;
      continue;
    }
    EXPECT_EQ(info.st_mode & 07777, 0600u) << relative;
    EXPECT_EQ(slurp(path), slurp(expected + "/" + relative)) << relative;
    // "exportTimes": { "path": [ seconds, nanoseconds ] }
    const std::string marker = "\"" + relative + "\": [";
    if (const std::size_t at = json.find(marker); at != std::string::npos) {
      std::istringstream numbers(json.substr(at + marker.size()));
      long long seconds = 0, nanoseconds = 0;
      char comma = 0;
      numbers >> seconds >> comma >> nanoseconds;
      EXPECT_EQ(info.st_mtim.tv_sec, seconds) << relative;
      EXPECT_EQ(info.st_mtim.tv_nsec, nanoseconds) << relative;
    }
  }
}

std::string summary_of(const ExportReport& r) {
  const ExportCounts& c = r.counts;
  return "vorn-decrypt: exported " + std::to_string(c.notes) + " note(s), " +
         std::to_string(r.attachments) + " attachment(s), " + std::to_string(c.folders) +
         " folder(s), " + std::to_string(c.trashed) + " trashed, " + std::to_string(c.snapshots) +
         " snapshot(s), " + std::to_string(c.failed) + " failed";
}

TEST_F(ExportRun, EveryGenerationExportsTheStatedTree) {
  for (const char* generation : kGenerations) {
    for (bool history : {false, true}) {
      SCOPED_TRACE(std::string(generation) + (history ? " with history" : ""));
      const Generated g = generate(generation, history);
      const std::string destination =
          dir_.at(std::string("out-") + generation + (history ? "-h" : ""));
      CountingObserver observer;
      auto report = export_both(Env::system(), request_for(g, destination, history), observer);
      ASSERT_TRUE(report.has_value()) << export_error_text(report.error());
      expect_same_tree(destination, g.expected_tree, g.json);
      EXPECT_EQ(summary_of(*report), json_string(g.json, "summary"));
      EXPECT_EQ(report->counts.snapshots_found, 2u);  // counted with or without history
      EXPECT_EQ(test::staging_dirs_beside(destination), std::vector<std::string>{});
    }
  }
}

TEST_F(ExportRun, VaultAndDestinationChecks) {
  const Generated g = generate("NTV6", false);
  fs::create_directory(dir_.at("existing"));
  std::ofstream(dir_.at("a-file")) << "x";
  fs::create_symlink(dir_.at("nowhere"), dir_.at("dangling"));
  fs::create_directory(dir_.at("empty-vault"));
  fs::create_directories(dir_.at("dir-meta-vault/vault.meta"));
  fs::create_directories(g.vault + "/sub");
  fs::create_directory(g.vault + "2");  // a sibling whose name begins with the vault's
  struct Case {
    std::string vault;
    std::string destination;
    std::optional<ExportErrorKind> kind;  // absent: accepted
  };
  const Case cases[] = {
      {dir_.at("empty-vault"), dir_.at("out1"), ExportErrorKind::NoVault},
      {dir_.at("dir-meta-vault"), dir_.at("out2"), ExportErrorKind::NoVault},
      {g.vault, dir_.at("existing"), ExportErrorKind::DestinationAlreadyExists},
      {g.vault, dir_.at("a-file"), ExportErrorKind::DestinationAlreadyExists},
      {g.vault, dir_.at("dangling"), ExportErrorKind::DestinationAlreadyExists},
      {g.vault, dir_.at("missing/out"), ExportErrorKind::InvalidDestination},
      {g.vault, dir_.at("a-file/out"), ExportErrorKind::InvalidDestination},
      {g.vault, "bare-name", ExportErrorKind::InvalidDestination},
      {g.vault, g.vault + "/out", ExportErrorKind::DestinationNotAllowed},
      {g.vault, g.vault + "/sub/out", ExportErrorKind::DestinationNotAllowed},
      {g.vault, g.vault + "/sub/../../" + fs::path(g.vault).filename().string() + "/x",
       ExportErrorKind::DestinationNotAllowed},
      {g.vault, g.vault + "2/out", std::nullopt},
      // The staging directory's name is short whatever the destination's, and never its name.
      {g.vault, dir_.at(std::string(255, 'd')), std::nullopt},
      {g.vault, fixed_staging(dir_.at("x")), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vault + " -> " + c.destination);
    ExportRequest request = request_for(g, c.destination, false);
    request.vault_dir = c.vault;
    request.forbidden_roots = {c.vault};
    CountingObserver observer;
    auto report = export_both(Env::system(), std::move(request), observer);
    if (!c.kind) {
      EXPECT_TRUE(report.has_value());
      continue;
    }
    ASSERT_FALSE(report.has_value());
    EXPECT_EQ(report.error().kind, *c.kind);
    EXPECT_TRUE(fs::exists(g.vault + "/vault.meta"));
    if (*c.kind != ExportErrorKind::DestinationAlreadyExists) expect_clean(c.destination);
  }
  EXPECT_FALSE(fs::exists(g.vault + "/out"));
}

// A staging name that exists is never used nor removed: the next attempt draws new random
// bits (so a reused pid meets no earlier run's leftover); when every attempt meets one, the
// export fails on the create.
TEST_F(ExportRun, ATakenStagingNameIsSkippedAndLeftAlone) {
  const Generated g = generate("NTV8", false);
  const std::string destination = dir_.at("out");
  const std::string leftover = fixed_staging(destination);
  fs::create_directory(leftover);
  std::ofstream(leftover + "/theirs.txt") << "keep";
  CountingObserver observer;
  FixedRandomEnv same_name(Env::system());
  auto report = export_both(same_name, request_for(g, destination, false), observer);
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error().kind, ExportErrorKind::Io);
  EXPECT_EQ(report.error().cause.operation, IoOperation::Creating);
  EXPECT_EQ(report.error().cause.path, leftover);
  EXPECT_EQ(report.error().cause.error.kind, IoErrorKind::AlreadyExists);
  EXPECT_EQ(slurp(leftover + "/theirs.txt"), "keep");
  EXPECT_FALSE(fs::exists(destination));
  // With random bits the same leftover (of this very pid) is passed by.
  ASSERT_TRUE(export_both(Env::system(), request_for(g, destination, false), observer));
  EXPECT_EQ(slurp(leftover + "/theirs.txt"), "keep");
  EXPECT_EQ(test::staging_dirs_beside(destination),
            std::vector<std::string>{*path::file_name(leftover)});
}

TEST_F(ExportRun, DestinationCreatedDuringTheRunFailsTheRenameAndNothingIsLost) {
  const Generated g = generate("NTV7", true);
  const std::string destination = dir_.at("out");
  ExportRequest request = request_for(g, destination, true);
  SecretBuffer items_key = request.keys.items_key.clone();
  const auto key_id = request.keys.items_key_id;
  CountingObserver observer;
  auto pending = export_vault(Env::system(), request, observer, observer);
  ASSERT_TRUE(pending.has_value());
  fs::create_directory(destination);
  std::ofstream(destination + "/someone-else.txt") << "theirs";
  auto report = finish_export(Env::system(), std::move(*pending), g.vault, std::move(items_key),
                              key_id, observer, observer);
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error().kind, ExportErrorKind::Io);
  EXPECT_EQ(report.error().cause.operation, IoOperation::Renaming);
  EXPECT_EQ(report.error().cause.error.kind, IoErrorKind::AlreadyExists);
  EXPECT_EQ(slurp(destination + "/someone-else.txt"), "theirs");
  EXPECT_EQ(test::dir_names(destination), std::vector<std::string>{"someone-else.txt"});
  EXPECT_EQ(test::staging_dirs_beside(destination), std::vector<std::string>{});
}

// The showcase's note files: 8, or 6 without the attachments module (2 notes embed).
int notes_in_showcase() {
  return std::filesystem::exists(std::string(VORN_SOURCE_DIR) +
                                 "/tools/vaultgen/lib/attachments.mjs")
             ? 8
             : 6;
}

TEST_F(ExportRun, CancelledAtAnyQuestionLeavesNothing) {
  const Generated g = generate("NTV5", true);
  // Questions: 2 snapshots, the notes, the 2 attachments, then the one before the rename.
  const int last = 2 + notes_in_showcase() + (notes_in_showcase() == 8 ? 2 : 0) + 1;
  for (int question : {1, 2, 3, last - 1, last}) {
    SCOPED_TRACE(question);
    const std::string destination = dir_.at("out" + std::to_string(question));
    CountingObserver observer;
    observer.cancel_at_question = question;
    observer.destination = destination;
    auto report = export_both(Env::system(), request_for(g, destination, true), observer);
    ASSERT_FALSE(report.has_value());
    EXPECT_EQ(report.error().kind, ExportErrorKind::Cancelled);
    // Told once, last, while the staging tree was still there to remove.
    ASSERT_FALSE(observer.calls.empty());
    EXPECT_EQ(observer.calls.back(), "stopping, staging dirs: 1");
    EXPECT_EQ(std::count_if(observer.calls.begin(), observer.calls.end(),
                            [](const std::string& call) { return call.starts_with("stopping"); }),
              1);
    expect_clean(destination);
  }
}

TEST_F(ExportRun, ProgressCountsSnapshotsAndNotes) {
  const Generated g = generate("NTV6", true);
  CountingObserver observer;
  ASSERT_TRUE(export_both(Env::system(), request_for(g, dir_.at("out"), true), observer));
  // The failed snapshot ("not-a-note-id.vrn" sorts after the digits) gets no progress call;
  // the undecodable note does.
  std::vector<std::string> expected = {"snapshots 1/2"};
  const int notes = notes_in_showcase();
  for (int i = 1; i <= notes; ++i) {
    expected.push_back("notes " + std::to_string(i) + "/" + std::to_string(notes));
  }
  if (notes == 8) expected.insert(expected.end(), {"attachments 1/2", "attachments 2/2"});
  EXPECT_EQ(observer.calls, expected);
}

// Seals one extra note into the vault with the generator's note tool.
void add_note(const Generated& g, const std::string& uuid, const std::string& body_file,
              const std::string& format = "VO01") {
  const test::ToolRun made = test::run_node_tool(
      "tools/vaultgen/notes-cli.mjs",
      {"seal", "--format", format, "--note-id", uuid, "--items-key",
       *json_string(g.json, "itemsKey"), "--items-key-id", *json_string(g.json, "itemsKeyId"),
       "--body-file", body_file, "--seed", "x", "--out", g.vault + "/notes/" + uuid + ".vrn"});
  ASSERT_EQ(made.exit_code, 0) << made.err;
}

TEST_F(ExportRun, FailuresInTheWalkLeaveNeitherDestinationNorStaging) {
  struct Case {
    std::string what;
    std::function<void(const Generated&)> change;
    bool preserve_undecodable;
    ExportErrorKind kind;
  };
  const Case cases[] = {
      {"a note that is not UTF-8 when undecodable items are not preserved",
       [&](const Generated& g) {
         std::ofstream(dir_.at("bad-utf8")) << "---\ntitle: x\n---\n\xff\xfe";
         add_note(g, "ffffffff-ffff-7fff-bfff-ffffffffffff", dir_.at("bad-utf8"));
       },
       false, ExportErrorKind::CannotDecrypt},
      {"an undecodable note when they are not preserved", [](const Generated&) {}, false,
       ExportErrorKind::CannotDecrypt},
      {"a directory named like a note file",
       [](const Generated& g) {
         fs::create_directory(g.vault + "/notes/01000000-0000-7000-8000-000000000000.vrn");
       },
       true, ExportErrorKind::Io},
      {"vault.meta that does not parse",
       [](const Generated& g) {
         std::ofstream(g.vault + "/vault.meta", std::ios::trunc) << "NTV6";
       },
       true, ExportErrorKind::InvalidVaultMeta},
      {"vault.meta one byte over its cap",
       [](const Generated& g) { fs::resize_file(g.vault + "/vault.meta", kVaultMetaMaxBytes + 1); },
       true, ExportErrorKind::InvalidVaultMeta},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Generated g = generate("NTV6", false, 20 + n);
    c.change(g);
    const std::string destination = dir_.at("out" + std::to_string(n++));
    ExportRequest request = request_for(g, destination, false);
    request.preserve_undecodable = c.preserve_undecodable;
    CountingObserver observer;
    auto report = export_both(Env::system(), std::move(request), observer);
    ASSERT_FALSE(report.has_value());
    EXPECT_EQ(report.error().kind, c.kind);
    expect_clean(destination);
  }
}

// Every file of the first tree outside "_undecodable" and "_FAILED.txt" is in the second,
// with the same content.
void expect_notes_kept(const std::string& baseline, const std::string& actual) {
  int files = 0;
  for (const auto& e : fs::recursive_directory_iterator(baseline)) {
    const std::string relative = fs::relative(e.path(), baseline).string();
    if (!e.is_regular_file() || relative.starts_with("_undecodable") || relative == "_FAILED.txt") {
      continue;
    }
    ++files;
    EXPECT_EQ(slurp(actual + "/" + relative), slurp(e.path())) << relative;
  }
  EXPECT_GT(files, 0);
}

// Lines of "_FAILED.txt", or none without it.
std::vector<std::string> failed_list(const std::string& destination) {
  std::vector<std::string> lines;
  std::ifstream file(destination + "/_FAILED.txt");
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

// The snapshot count is the list the export works through: the regular files whose names end
// with ".vrn" (".vrn" alone included: taken, and preserved as undecodable), nothing else.
TEST_F(ExportRun, SnapshotsFoundAreExactlyTheFilesTheExportTakes) {
  const Generated g = generate("NTV6", true);
  for (const bool history : {false, true}) {
    SCOPED_TRACE(history ? "with history" : "without history");
    CountingObserver observer;
    const std::string baseline = dir_.at(history ? "base-h" : "base");
    auto before = export_both(Env::system(), request_for(g, baseline, history), observer);
    ASSERT_TRUE(before.has_value()) << export_error_text(before.error());

    const std::string snapshots = g.vault + "/snapshots";
    std::ofstream(snapshots + "/.vrn") << "dot";
    std::ofstream(snapshots + "/upper.VRN") << "not ours";
    std::ofstream(snapshots + "/plain") << "not ours";
    fs::create_directory(snapshots + "/dir.vrn");
    fs::create_symlink(snapshots + "/.vrn", snapshots + "/link.vrn");
    const std::string destination = dir_.at(history ? "out-h" : "out");
    auto report = export_both(Env::system(), request_for(g, destination, history), observer);
    for (const char* added : {".vrn", "upper.VRN", "plain", "dir.vrn", "link.vrn"}) {
      fs::remove(snapshots + "/" + added);
    }
    ASSERT_TRUE(report.has_value()) << export_error_text(report.error());

    EXPECT_EQ(report->counts.snapshots_found, before->counts.snapshots_found + 1);
    EXPECT_EQ(report->counts.snapshots, before->counts.snapshots);
    EXPECT_EQ(report->counts.failed, before->counts.failed + (history ? 1u : 0u));
    const std::vector<std::string> failed = failed_list(destination);
    EXPECT_EQ(std::find(failed.begin(), failed.end(), ".vrn") != failed.end(), history);
  }
}

// A FIFO without a writer and an endless device stand in for vault files. Neither is read:
// the export ends (a FIFO would block it, the device would fill memory) and every other note
// is exported, or the vault file's refusal fails the export as its damage would.
TEST_F(ExportRun, AFifoOrADeviceAsAVaultFileIsNeverRead) {
  constexpr const char* kNote = "notes/01000000-0000-7000-8000-000000000000.vrn";
  constexpr const char* kSnapshot =
      "snapshots/01000000-0000-7000-8000-000000000000__01000000-0000-7000-8000-000000000001.vrn";
  enum class Fate { UndecodableEmpty, Ignored, Fails, AttachmentsListed };
  struct Case {
    std::string place;  // relative to the vault
    Fate fate;
    ExportErrorKind kind = ExportErrorKind::Internal;  // when it fails
  };
  // With embeds, a refused catalog is an absent one: the embedded attachments are listed as
  // not in it, and their embeds keep their text.
  const bool embeds = notes_in_showcase() == 8;
  const Case cases[] = {
      {kNote, Fate::UndecodableEmpty},
      // Snapshots are regular files only: anything else in their folder is not one.
      {kSnapshot, Fate::Ignored},
      {"vault.prefs", Fate::Ignored},
      {"vault.attachments", embeds ? Fate::AttachmentsListed : Fate::Ignored},
      // Not a regular file: not a vault at all, before the walk starts.
      {"vault.meta", Fate::Fails, ExportErrorKind::NoVault},
  };
  int n = 0;
  for (const Case& c : cases) {
    for (const bool fifo : {true, false}) {
      SCOPED_TRACE(c.place + (fifo ? " as a FIFO" : " as a link to /dev/zero"));
      const std::string run = std::to_string(n++);
      const Generated g = generate("NTV6", true, 40 + n);
      const std::string baseline = dir_.at("baseline" + run);
      CountingObserver observer;
      auto before = export_both(Env::system(), request_for(g, baseline, true), observer);
      ASSERT_TRUE(before.has_value()) << export_error_text(before.error());

      const std::string target = g.vault + "/" + c.place;
      fs::remove(target);
      if (fifo) {
        ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
      } else {
        fs::create_symlink("/dev/zero", target);
      }
      const std::string destination = dir_.at("out" + run);
      auto report = export_both(Env::system(), request_for(g, destination, true), observer);
      if (c.fate == Fate::Fails) {
        ASSERT_FALSE(report.has_value());
        EXPECT_EQ(report.error().kind, c.kind);
        expect_clean(destination);
        continue;
      }
      ASSERT_TRUE(report.has_value()) << export_error_text(report.error());
      EXPECT_EQ(report->counts.notes, before->counts.notes);
      EXPECT_EQ(report->counts.snapshots, before->counts.snapshots);
      const std::string name = fs::path(c.place).filename().string();
      const std::vector<std::string> failed = failed_list(destination);
      if (c.fate == Fate::AttachmentsListed) {
        EXPECT_EQ(report->attachments, 0u);
        EXPECT_EQ(report->counts.failed, before->counts.failed + before->attachments);
        const auto listed =
            std::count_if(failed.begin(), failed.end(), [](const std::string& line) {
              return line.starts_with("attachment attachments/") &&
                     line.ends_with(": not in the attachments catalog");
            });
        EXPECT_EQ(static_cast<std::uint32_t>(listed), before->attachments);
        continue;
      }
      expect_notes_kept(baseline, destination);
      const bool listed = std::find(failed.begin(), failed.end(), name) != failed.end();
      // A link in "notes" is no note of this vault: skipped, wherever it points.
      const Fate fate = c.place == kNote && !fifo ? Fate::Ignored : c.fate;
      if (fate == Fate::UndecodableEmpty) {
        // No bytes could be kept: the copy is empty, and the note is listed as failed.
        EXPECT_EQ(report->counts.failed, before->counts.failed + 1);
        EXPECT_TRUE(listed);
        const std::string copy = destination + "/_undecodable/" + name;
        ASSERT_TRUE(fs::is_regular_file(copy));
        EXPECT_EQ(fs::file_size(copy), 0u);
      } else {
        EXPECT_EQ(report->counts.failed, before->counts.failed);
        EXPECT_FALSE(listed);
      }
    }
  }
}

// Hostile CRDT notes (tools/automerge-corpus/hostile.mjs: a few hundred bytes that describe
// millions of operations, or a column that inflates inside a compressed change) sealed as
// real notes of the vault: each is refused by the reader, preserved unchanged as an
// undecodable note, and every other note is exported as before.
TEST_F(ExportRun, AHostileCrdtNoteIsPreservedAndTheRestExported) {
  constexpr const char* kNoteId = "01000000-0000-7000-8000-000000000000";
  const std::string hostile = dir_.at("hostile");
  const test::ToolRun make =
      test::run_node_tool("tools/automerge-corpus/hostile.mjs",
                          {"--seed", "5", "--out", hostile, "--class", "ops", "--n", "16777216",
                           "--class", "inflate", "--n", "16777216"});
  ASSERT_EQ(make.exit_code, 0) << make.err;
  int n = 0;
  for (const char* document : {"ops-16777216.automerge", "inflate-16777216.automerge"}) {
    SCOPED_TRACE(document);
    const std::string run = std::to_string(n++);
    const Generated g = generate("NTV6", false, 70 + n);
    const std::string baseline = dir_.at("hostile-baseline" + run);
    CountingObserver observer;
    auto before = export_both(Env::system(), request_for(g, baseline, false), observer);
    ASSERT_TRUE(before.has_value()) << export_error_text(before.error());

    const std::string note = g.vault + "/notes/" + kNoteId + ".vrn";
    const test::ToolRun seal = test::run_node_tool(
        "tools/vaultgen/notes-cli.mjs",
        {"seal", "--format", "NC05", "--note-id", kNoteId, "--items-key",
         *json_string(g.json, "itemsKey"), "--items-key-id", *json_string(g.json, "itemsKeyId"),
         "--body-file", hostile + "/" + document, "--seed", "h", "--out", note});
    ASSERT_EQ(seal.exit_code, 0) << seal.err;

    const std::string destination = dir_.at("hostile-out" + run);
    auto report = export_both(Env::system(), request_for(g, destination, false), observer);
    ASSERT_TRUE(report.has_value()) << export_error_text(report.error());
    expect_notes_kept(baseline, destination);
    EXPECT_EQ(report->counts.notes, before->counts.notes);
    EXPECT_EQ(report->counts.failed, before->counts.failed + 1);
    const std::string name = std::string(kNoteId) + ".vrn";
    const std::vector<std::string> failed = failed_list(destination);
    EXPECT_NE(std::find(failed.begin(), failed.end(), name), failed.end());
    EXPECT_EQ(slurp(destination + "/_undecodable/" + name), slurp(note));
  }
}

// A note whose text is not UTF-8 is an undecodable item: its vault
// file is kept under "_undecodable" and listed, and every other note is exported as before.
TEST_F(ExportRun, ANoteThatIsNotUtf8IsPreservedAndTheRestExported) {
  constexpr const char* kNoteId = "ffffffff-ffff-7fff-bfff-ffffffffffff";
  struct Case {
    const char* what;
    std::string body;
  };
  const Case cases[] = {
      {"bytes no UTF-8 starts with", "---\ntitle: x\n---\n\xff\xfe"},
      {"an overlong slash", "a \xc0\xaf b"},
      {"a surrogate", "\xed\xa0\x80"},
      {"a sequence cut at the end", "euro \xe2\x82"},
      {"Latin-1 text", "caf\xe9"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string run = std::to_string(n++);
    const Generated g = generate("NTV6", false, 80 + n);
    const std::string baseline = dir_.at("utf8-baseline" + run);
    CountingObserver observer;
    auto before = export_both(Env::system(), request_for(g, baseline, false), observer);
    ASSERT_TRUE(before.has_value()) << export_error_text(before.error());

    const std::string body = dir_.at("utf8-body" + run);
    std::ofstream(body, std::ios::binary) << c.body;
    add_note(g, kNoteId, body);
    const std::string destination = dir_.at("utf8-out" + run);
    auto report = export_both(Env::system(), request_for(g, destination, false), observer);
    ASSERT_TRUE(report.has_value()) << export_error_text(report.error());
    expect_notes_kept(baseline, destination);
    EXPECT_EQ(report->counts.notes, before->counts.notes);
    EXPECT_EQ(report->counts.failed, before->counts.failed + 1);
    const std::string name = std::string(kNoteId) + ".vrn";
    const std::vector<std::string> failed = failed_list(destination);
    ASSERT_FALSE(failed.empty());
    EXPECT_EQ(failed.back(), name);
    EXPECT_EQ(slurp(destination + "/_undecodable/" + name), slurp(g.vault + "/notes/" + name));
  }
}

// An embedded attachment whose blob file is damaged or deleted costs only itself: the
// export finishes, lists it by its vault file (a damaged blob's bytes kept under
// "_undecodable"), exports one attachment fewer, and exports every note.
TEST_F(ExportRun, AnAttachmentThatCannotBeExportedIsListedAndTheRestExported) {
  if (notes_in_showcase() != 8) GTEST_SKIP() << "the showcase has no attachments";
  struct Case {
    const char* what;
    bool damaged;  // else deleted
    const char* reason;
  };
  const Case cases[] = {
      {"damaged", true, ": could not be decrypted; preserved as _undecodable/"},
      {"deleted", false, ": its file is missing from the vault"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string run = std::to_string(n++);
    const Generated g = generate("NTV6", false, 90 + n);
    const std::string baseline = dir_.at("att-baseline" + run);
    CountingObserver observer;
    auto before = export_both(Env::system(), request_for(g, baseline, false), observer);
    ASSERT_TRUE(before.has_value()) << export_error_text(before.error());
    ASSERT_GT(before->attachments, 0u);

    // Every blob of the vault damaged, or deleted.
    std::map<std::string, std::string> damaged;
    for (const std::string& id : test::dir_names(g.vault + "/attachments")) {
      const std::string blob = g.vault + "/attachments/" + id;
      if (c.damaged) {
        std::string bytes = slurp(blob);
        bytes[bytes.size() / 2] ^= 1;
        std::ofstream(blob, std::ios::binary | std::ios::trunc) << bytes;
        damaged[id] = bytes;
      } else {
        fs::remove(blob);
      }
    }
    const std::string destination = dir_.at("att-out" + run);
    auto report = export_both(Env::system(), request_for(g, destination, false), observer);
    ASSERT_TRUE(report.has_value()) << export_error_text(report.error());
    EXPECT_EQ(report->counts.notes, before->counts.notes);
    EXPECT_EQ(report->counts.trashed, before->counts.trashed);
    EXPECT_EQ(report->attachments, 0u);
    EXPECT_EQ(report->counts.failed, before->counts.failed + before->attachments);
    std::uint32_t listed = 0;
    for (const std::string& line : failed_list(destination)) {
      if (!line.starts_with("attachment attachments/")) continue;
      ++listed;
      const std::string id = line.substr(23, 64);
      EXPECT_NE(line.find(", embedded in notes/"), std::string::npos) << line;
      EXPECT_NE(line.find(c.reason), std::string::npos) << line;
      if (c.damaged) {
        EXPECT_TRUE(line.ends_with(id)) << line;
        EXPECT_TRUE(slurp(destination + "/_undecodable/" + id) == damaged[id]) << id;
      }
      // The embeds still name the attachment as the vault did.
      bool embed_kept = false;
      for (const auto& e : fs::recursive_directory_iterator(destination)) {
        if (e.path().extension() == ".md" &&
            slurp(e.path()).find("![[att:" + id) != std::string::npos) {
          embed_kept = true;
        }
      }
      EXPECT_TRUE(embed_kept) << id;
    }
    EXPECT_EQ(listed, before->attachments);
    EXPECT_FALSE(fs::exists(destination + "/attachments"));
  }
}

// A note or snapshot file one byte over its cap is not read whole, yet its bytes are kept
// under "_undecodable" exactly (the file is sparse: its size costs no disk).
TEST_F(ExportRun, AFileOverItsCapIsPreservedByStreaming) {
  static_assert(kNoteFileMaxBytes == kSnapshotFileMaxBytes);
  constexpr std::uint64_t kCap = kNoteFileMaxBytes;
  for (const std::string place : {"notes/01000000-0000-7000-8000-000000000000.vrn",
                                  "snapshots/01000000-0000-7000-8000-000000000000__big.vrn"}) {
    SCOPED_TRACE(place);
    const Generated g = generate("NTV6", true, place.starts_with("notes") ? 60 : 61);
    const std::string source = g.vault + "/" + place;
    {
      std::ofstream(source, std::ios::binary) << "head";
      fs::resize_file(source, kCap);
      std::ofstream(source, std::ios::binary | std::ios::app) << 't';
    }
    ASSERT_EQ(fs::file_size(source), kCap + 1);
    const std::string destination = dir_.at(std::string("out-") + place.substr(0, 5));
    CountingObserver observer;
    auto report = export_both(Env::system(), request_for(g, destination, true), observer);
    ASSERT_TRUE(report.has_value()) << export_error_text(report.error());
    const std::string name = fs::path(place).filename().string();
    EXPECT_TRUE(slurp(destination + "/_undecodable/" + name) == slurp(source));
    const std::vector<std::string> failed = failed_list(destination);
    EXPECT_NE(std::find(failed.begin(), failed.end(), name), failed.end());
  }
}

// Fails the n-th exclusive create (a temporary or plain file) with "no space".
// An env whose tree removal fails: what a failed export leaves is then named, not hidden.
class StuckRemovalEnv : public ForwardingEnv {
 public:
  using ForwardingEnv::ForwardingEnv;
  IoResult<void> remove_tree(const std::string& path) override {
    removed.push_back(path);
    return std::unexpected(IoError::from_errno(EACCES));
  }
  std::vector<std::string> removed;
};

// Cancelled in the walk and in the second phase: the staging tree that could not be removed
// comes back with the error, so the front end can name the plaintext left on disk.
TEST_F(ExportRun, AStagingTreeThatCannotBeRemovedIsReported) {
  const Generated g = generate("NTV6", true);
  const int last = 2 + notes_in_showcase() + (notes_in_showcase() == 8 ? 2 : 0) + 1;
  for (int question : {1, last}) {
    SCOPED_TRACE(question);
    const std::string destination = dir_.at("stuck" + std::to_string(question));
    StuckRemovalEnv env(Env::system());
    CountingObserver observer;
    observer.cancel_at_question = question;
    auto report = export_both(env, request_for(g, destination, true), observer);
    ASSERT_FALSE(report.has_value());
    EXPECT_EQ(report.error().kind, ExportErrorKind::Cancelled);
    ASSERT_EQ(env.removed.size(), 1u);
    EXPECT_EQ(report.error().left_behind, env.removed[0]);
    EXPECT_EQ(report.error().left_behind_error.kind, IoErrorKind::PermissionDenied);
    EXPECT_TRUE(fs::is_directory(env.removed[0]));
    fs::remove_all(env.removed[0]);
  }
  // Removed as it should be: nothing to report.
  CountingObserver observer;
  observer.cancel_at_question = 1;
  auto report = export_both(Env::system(), request_for(g, dir_.at("unstuck"), true), observer);
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error().left_behind, "");
}

class FullDiskEnv : public ForwardingEnv {
 public:
  FullDiskEnv(Env& inner, int fail_at) : ForwardingEnv(inner), fail_at_(fail_at) {}
  IoResult<std::unique_ptr<WritableFile>> create_exclusive(const std::string& path,
                                                           std::uint32_t mode) override {
    if (++creates_ == fail_at_) return std::unexpected(IoError::from_errno(ENOSPC));
    return ForwardingEnv::create_exclusive(path, mode);
  }

 private:
  int fail_at_;
  int creates_ = 0;
};

TEST_F(ExportRun, AWriteFailingAnywhereLeavesNothing) {
  const Generated g = generate("VOV1", true);
  for (int fail_at : {1, 2, 4, 7, 8}) {
    SCOPED_TRACE(fail_at);
    const std::string destination = dir_.at("out" + std::to_string(fail_at));
    FullDiskEnv env(Env::system(), fail_at);
    CountingObserver observer;
    auto report = export_both(env, request_for(g, destination, true), observer);
    ASSERT_FALSE(report.has_value());
    EXPECT_EQ(report.error().kind, ExportErrorKind::Io);
    EXPECT_EQ(report.error().io, IoFailureKind::NoSpace);
    expect_clean(destination);
  }
}

// The export reads the next item while it writes the current one and decrypts it beside the
// writer. Every Env call is still made on the exporting thread, in one order, and a write that
// fails ends the reading: no vault file is read after it.
TEST_F(ExportRun, EveryCallIsTheExportersAndAFailedWriteEndsTheReading) {
  const Generated g = generate("NTV8", true);
  const auto run = [&](const std::string& destination, std::optional<test::FaultPlan> plan) {
    test::FaultInjectingEnv env(Env::system(), plan);
    CountingObserver observer;
    const bool exported = export_both(env, request_for(g, destination, true), observer).has_value();
    return std::pair{exported, env.calls()};
  };
  const auto kinds_of = [](const std::vector<test::FaultCall>& calls) {
    std::vector<test::FaultKind> kinds;
    for (const test::FaultCall& call : calls) kinds.push_back(call.kind);
    return kinds;
  };
  const auto [exported, clean] = run(dir_.at("clean"), std::nullopt);
  ASSERT_TRUE(exported);
  for (const test::FaultCall& call : clean) {
    EXPECT_EQ(call.thread, std::this_thread::get_id()) << call.path;
  }
  EXPECT_EQ(kinds_of(run(dir_.at("again"), std::nullopt).second), kinds_of(clean));

  const auto writes = static_cast<std::size_t>(std::count_if(
      clean.begin(), clean.end(),
      [](const test::FaultCall& call) { return call.kind == test::FaultKind::Write; }));
  ASSERT_GT(writes, 2u);
  for (std::size_t n = 1; n <= writes; ++n) {
    SCOPED_TRACE(n);
    const std::string destination = dir_.at("fail" + std::to_string(n));
    const auto [failed_export, calls] =
        run(destination, test::FaultPlan{test::FaultKind::Write, n, ENOSPC});
    EXPECT_FALSE(failed_export);
    const auto failed = std::find_if(calls.begin(), calls.end(),
                                     [](const test::FaultCall& call) { return call.failed; });
    ASSERT_NE(failed, calls.end());
    for (auto later = failed + 1; later != calls.end(); ++later) {
      EXPECT_FALSE(later->kind == test::FaultKind::Read && later->path.starts_with(g.vault))
          << later->path;
    }
    expect_clean(destination);
  }
}

// An attachment over the budget of working ahead is written before the next blob is read, so
// two such attachments are never held at once; smaller ones are read one ahead.
TEST_F(ExportRun, ALargeAttachmentIsWrittenBeforeTheNextBlobIsRead) {
  for (const std::size_t bytes : {std::size_t{100'000}, kWorkAheadBudgetBytes + 1}) {
    SCOPED_TRACE(bytes);
    const std::string name = "bulk-" + std::to_string(bytes);
    Generated g{dir_.at("vault-" + name), "", ""};
    const test::ToolRun made = test::generate_vault(
        {"--seed", "7", "--generation", "NTV8", "--password", "pw", "--content", "bulk", "--notes",
         "3", "--attachments", "3", "--attachment-bytes", std::to_string(bytes), "--out", g.vault});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    g.json = slurp(g.vault + "/vaultgen.json");
    ExportRequest request = request_for(g, dir_.at("out-" + name), false);
    test::FaultInjectingEnv env(Env::system());
    CountingObserver observer;
    std::expected<PendingExport, ExportError> pending =
        export_vault(env, request, observer, observer);
    ASSERT_TRUE(pending);
    env.set_label("attachments");
    const auto report = finish_export(env, std::move(*pending), request.vault_dir,
                                      std::move(request.keys.items_key), request.keys.items_key_id,
                                      observer, observer);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->attachments, 3u);
    // At each blob read: how many blobs read before it are not written yet.
    std::vector<int> held_at_read;
    int held = 0;
    const std::string blobs = g.vault + "/attachments/";
    for (const test::FaultCall& call : env.calls()) {
      if (call.label != "attachments") continue;
      if (call.kind == test::FaultKind::Read && call.path.starts_with(blobs)) {
        held_at_read.push_back(held++);
      } else if (call.kind == test::FaultKind::Write) {
        --held;
      }
    }
    const std::vector<int> expected =
        bytes > kWorkAheadBudgetBytes ? std::vector<int>{0, 0, 0} : std::vector<int>{0, 1, 1};
    EXPECT_EQ(held_at_read, expected);
  }
}

// Records the calls that write or flush, in order, as "what path".
class FlushRecordingEnv : public ForwardingEnv {
 public:
  explicit FlushRecordingEnv(Env& inner) : ForwardingEnv(inner) {}

  IoResult<std::unique_ptr<WritableFile>> create_exclusive(const std::string& path,
                                                           std::uint32_t mode) override {
    // A file that notes its flushes in the log.
    class File : public WritableFile {
     public:
      File(std::unique_ptr<WritableFile> inner, std::vector<std::string>& log, std::string path)
          : inner_(std::move(inner)), log_(log), path_(std::move(path)) {}
      IoResult<void> write_all(std::span<const std::uint8_t> bytes) override {
        return inner_->write_all(bytes);
      }
      IoResult<void> sync() override {
        log_.push_back("file-sync " + path_);
        return inner_->sync();
      }
      IoResult<void> close() override { return inner_->close(); }

     private:
      std::unique_ptr<WritableFile> inner_;
      std::vector<std::string>& log_;
      std::string path_;
    };
    log.push_back("create " + path);
    auto file = ForwardingEnv::create_exclusive(path, mode);
    if (!file) return file;
    return std::unique_ptr<WritableFile>(std::make_unique<File>(std::move(*file), log, path));
  }
  IoResult<void> rename_no_replace(const std::string& from, const std::string& to) override {
    log.push_back("rename-synced " + from + " " + to);
    return ForwardingEnv::rename_no_replace(from, to);
  }
  IoResult<void> rename_no_replace_unsynced(const std::string& from,
                                            const std::string& to) override {
    log.push_back("rename " + to);
    return ForwardingEnv::rename_no_replace_unsynced(from, to);
  }
  IoResult<void> set_modified_time(const std::string& path, std::int64_t seconds,
                                   std::uint32_t nanoseconds) override {
    log.push_back("time " + path);
    return ForwardingEnv::set_modified_time(path, seconds, nanoseconds);
  }
  IoResult<void> create_dir(const std::string& path, std::uint32_t mode) override {
    log.push_back("mkdir " + path);
    return ForwardingEnv::create_dir(path, mode);
  }
  IoResult<void> create_dir_all(const std::string& path, std::uint32_t mode) override {
    log.push_back("mkdir " + path);
    return ForwardingEnv::create_dir_all(path, mode);
  }
  IoResult<void> sync_tree(const std::string& dir) override {
    log.push_back("sync-tree " + dir);
    if (sync_tree_error) return std::unexpected(*sync_tree_error);
    return ForwardingEnv::sync_tree(dir);
  }

  std::vector<std::string> log;
  std::optional<IoError> sync_tree_error;
};

TEST_F(ExportRun, TheTreeIsFlushedOnceAsAWholeBeforeTheFinalRename) {
  const Generated g = generate("NTV8", true);
  const std::string destination = dir_.at("out");
  FlushRecordingEnv fixed(Env::system());
  FixedRandomEnv env_inner(fixed);
  FlushRecordingEnv& env = fixed;
  const std::string staging = fixed_staging(destination);
  CountingObserver observer;
  ASSERT_TRUE(export_both(env_inner, request_for(g, destination, true), observer));
  expect_same_tree(destination, g.expected_tree, g.json);

  // No file is flushed on its own and no rename inside the tree flushes its directory; the
  // whole tree is flushed after its last write, then renamed (with its parent flushed).
  ASSERT_GE(env.log.size(), 3u);
  EXPECT_EQ(env.log[env.log.size() - 2], "sync-tree " + staging);
  EXPECT_EQ(env.log.back(), "rename-synced " + staging + " " + destination);
  for (std::size_t i = 0; i + 2 < env.log.size(); ++i) {
    EXPECT_FALSE(env.log[i].starts_with("file-sync")) << env.log[i];
    EXPECT_FALSE(env.log[i].starts_with("rename-synced")) << env.log[i];
    EXPECT_FALSE(env.log[i].starts_with("sync-tree")) << env.log[i];
  }
  // The log did see the writes: notes, snapshots, attachments, file times.
  EXPECT_GT(std::count_if(env.log.begin(), env.log.end(),
                          [](const std::string& e) { return e.starts_with("time "); }),
            0);
}

TEST_F(ExportRun, AFailedTreeFlushFailsTheExportAndLeavesNothing) {
  const Generated g = generate("NTV7", false);
  struct Case {
    int error_number;
    IoFailureKind expected;
  };
  for (const Case& c : {Case{EIO, IoFailureKind::Other}, Case{ENOSPC, IoFailureKind::NoSpace},
                        Case{EDQUOT, IoFailureKind::NoSpace}}) {
    SCOPED_TRACE(c.error_number);
    const std::string destination = dir_.at("out" + std::to_string(c.error_number));
    FlushRecordingEnv env(Env::system());
    env.sync_tree_error = IoError::from_errno(c.error_number);
    CountingObserver observer;
    auto report = export_both(env, request_for(g, destination, false), observer);
    ASSERT_FALSE(report.has_value());
    EXPECT_EQ(report.error().kind, ExportErrorKind::Io);
    EXPECT_EQ(report.error().io, c.expected);
    EXPECT_EQ(report.error().cause.operation, IoOperation::Syncing);
    EXPECT_TRUE(
        report.error().cause.path.starts_with(path::join(dir_.path(), std::string(kStagingPrefix))))
        << report.error().cause.path;
    EXPECT_EQ(report.error().cause.error.code, c.error_number);
    expect_clean(destination);
    // Nothing was renamed to the destination after the failed flush.
    EXPECT_FALSE(env.log.back().starts_with("rename-synced")) << env.log.back();
  }
}

// --- names and paths through the whole engine ------------------------------------------------

struct NoteToSeal {
  std::string id;    // a version 7 UUID
  std::string text;  // the markdown
};

// The i-th id of notes added by a test: after every showcase note in id order.
std::string added_note_id(std::size_t i) {
  char tail[13];
  std::snprintf(tail, sizeof tail, "%012zx", i);
  return std::string("f0000000-0000-7000-8000-") + tail;
}

// Seals the notes into the vault in one run of the generator's note library.
void seal_notes(const Generated& g, const std::vector<NoteToSeal>& notes, const std::string& spec) {
  std::ofstream out(spec);
  out << "{\"vault\": \"" << g.vault << "\", \"itemsKey\": \"" << *json_string(g.json, "itemsKey")
      << "\", \"itemsKeyId\": \"" << *json_string(g.json, "itemsKeyId") << "\", \"notes\": [";
  for (std::size_t i = 0; i < notes.size(); ++i) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(notes[i].text.data());
    out << (i ? ", " : "") << "{\"id\": \"" << notes[i].id << "\", \"text\": \""
        << test::hex(std::span<const std::uint8_t>(bytes, notes[i].text.size())) << "\"}";
  }
  out << "]}";
  out.close();
  const test::ToolRun made = test::run_node_tool("format/testdata/seal_notes.mjs", {spec});
  ASSERT_EQ(made.exit_code, 0) << made.err;
}

// Where each "marker-N" line of the exported notes was found, relative to the destination,
// and every name in the tree checked against the limit on one name.
std::map<std::string, std::vector<std::string>> markers_in(const std::string& destination) {
  std::map<std::string, std::vector<std::string>> found;
  for (const auto& e : fs::recursive_directory_iterator(destination)) {
    const std::string name = e.path().filename().string();
    EXPECT_LE(name.size(), 255u) << e.path();
    EXPECT_LE(e.path().string().size(), 4095u);
    if (!e.is_regular_file() || !name.ends_with(".md")) continue;
    const std::string text = slurp(e.path());
    const std::size_t at = text.find("marker-");
    if (at == std::string::npos) continue;
    found[text.substr(at, text.find('\n', at) - at)].push_back(
        fs::relative(e.path(), destination).string());
  }
  return found;
}

// A directory below base whose path is `length` bytes long, made of 250-byte names.
std::string deep_directory(const std::string& base, std::size_t length) {
  std::string parent = base;
  while (parent.size() + 251 < length) parent += "/" + std::string(250, 'd');
  parent += "/" + std::string(length - parent.size() - 1, 'p');
  EXPECT_TRUE(fs::create_directories(parent));
  return parent;
}

// A generated sweep of names: titles and two-level folders of every length from 0 to 400
// bytes, of ASCII, CJK (3 bytes), emoji (4 bytes) and a letter with a combining mark. Every
// name fits, no note is lost or doubled, and a folder is never given up while its path fits.
TEST_F(ExportRun, NamesOfEveryLengthFitAndEveryNoteIsExportedOnce) {
  const Generated g = generate("NTV8", false, 90);
  const char* const units[] = {"a", "\xe6\x96\x87", "\xf0\x9f\x98\x80", "e\xcc\x81"};
  std::vector<NoteToSeal> notes;
  std::vector<std::size_t> depths;  // of each note's expected folder
  for (const std::string unit : units) {
    for (std::size_t length = 0; length <= 400; length += unit.size()) {
      std::string name;  // every whole number of units up to 400 bytes
      while (name.size() < length) name += unit;
      for (const bool in_folder : {false, true}) {
        const std::size_t i = notes.size();
        std::string text = "---\ntitle: " + name + "\n";
        if (in_folder) text += "folder: " + name + "/" + name + "\n";
        text += "---\nmarker-" + std::to_string(i) + "\n";
        notes.push_back({added_note_id(i), text});
        depths.push_back(in_folder && !name.empty() ? 2 : 0);
      }
    }
  }
  seal_notes(g, notes, dir_.at("sweep.json"));
  const std::string destination = dir_.at("out");
  CountingObserver observer;
  auto report = export_both(Env::system(), request_for(g, destination, false), observer);
  ASSERT_TRUE(report.has_value()) << export_error_text(report.error());
  EXPECT_EQ(report->counts.placed_higher, 0u);
  // The generated notes and the showcase's six.
  EXPECT_EQ(report->counts.notes, static_cast<std::uint32_t>(notes.size()) + 6);

  const auto found = markers_in(destination);
  for (std::size_t i = 0; i < notes.size(); ++i) {
    const auto it = found.find("marker-" + std::to_string(i));
    ASSERT_NE(it, found.end()) << "note " << i << " is missing";
    ASSERT_EQ(it->second.size(), 1u) << "note " << i << " is exported more than once";
    const fs::path relative(it->second[0]);
    const auto depth =
        static_cast<std::size_t>(std::distance(relative.begin(), relative.end()) - 1);
    EXPECT_EQ(depth, depths[i]) << it->second[0];
  }
  EXPECT_EQ(found.size(), notes.size());
}

// Files, folders and the export's own names share one namespace per directory: no mix of them
// fails the export, and the earlier entry (the export's own names first) keeps the plain name.
// Snapshot names that differ only in bytes that are not UTF-8 stay apart, in "snapshots", in
// "_undecodable" and in "_FAILED.txt".
TEST_F(ExportRun, FilesFoldersAndReservedNamesNeverWantOneName) {
  const Generated g = generate("NTV8", true, 91);
  std::string snapshot;  // the showcase's snapshot of a note, "<note id>__<time>.vrn"
  for (const std::string& name : test::dir_names(g.vault + "/snapshots")) {
    if (name.find("__") != std::string::npos) snapshot = name;
  }
  ASSERT_FALSE(snapshot.empty());
  struct Case {
    std::string folder;    // of a note added to the showcase
    std::string expected;  // where it is exported
  };
  const std::vector<Case> cases = {
      {"Welcome.md", "Welcome (2).md/m.md"},  // beside "Welcome.md" and "welcome (1).md"
      {"_FAILED.txt", "_FAILED (1).txt/m.md"},
      {"attachments/tram.png", "attachments/tram (1).png/m.md"},
      {"Attachments", "Attachments/m.md"},
      {"snapshots/" + snapshot,
       "snapshots/" + snapshot.substr(0, snapshot.size() - 4) + " (1).vrn/m.md"},
      {"_undecodable/not-a-note-id.vrn", "_undecodable/not-a-note-id (1).vrn/m.md"},
      {"_trash", "_trash/m.md"},
  };
  std::vector<NoteToSeal> notes;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    notes.push_back({added_note_id(i), "---\ntitle: m\nfolder: " + cases[i].folder +
                                           "\n---\nmarker-" + std::to_string(i) + "\n"});
  }
  seal_notes(g, notes, dir_.at("names.json"));
  const std::string id = snapshot.substr(0, snapshot.find("__"));
  fs::copy_file(g.vault + "/snapshots/" + snapshot, g.vault + "/snapshots/" + id + "__\xff.vrn");
  fs::copy_file(g.vault + "/snapshots/" + snapshot, g.vault + "/snapshots/" + id + "__\xfe.vrn");
  std::ofstream(g.vault + "/snapshots/bad\xff.vrn") << "ff";
  std::ofstream(g.vault + "/snapshots/bad\xfe.vrn") << "fe";
  // A 255-byte snapshot name is written under that name; 84 bytes that are not UTF-8 read as
  // 252 bytes of text, which is shortened to fit.
  const std::string long_snapshot = id + "__" + std::string(255 - id.size() - 6, 'L') + ".vrn";
  fs::copy_file(g.vault + "/snapshots/" + snapshot, g.vault + "/snapshots/" + long_snapshot);
  std::ofstream(g.vault + "/snapshots/bad" + std::string(84, '\xff') + ".vrn") << "long";

  const std::string destination = dir_.at("out");
  CountingObserver observer;
  auto report = export_both(Env::system(), request_for(g, destination, true), observer);
  ASSERT_TRUE(report.has_value()) << export_error_text(report.error());
  const auto found = markers_in(destination);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto it = found.find("marker-" + std::to_string(i));
    ASSERT_NE(it, found.end()) << cases[i].folder;
    EXPECT_EQ(it->second, std::vector<std::string>{cases[i].expected});
  }
  const std::string replaced = "\xef\xbf\xbd";  // U+FFFD, for each byte that is not UTF-8
  const std::string content = slurp(destination + "/snapshots/" + snapshot);
  EXPECT_EQ(slurp(destination + "/snapshots/" + id + "__" + replaced + ".vrn"), content);
  EXPECT_EQ(slurp(destination + "/snapshots/" + id + "__" + replaced + " (1).vrn"), content);
  // The bytes decide the order of names that read alike: 0xFE before 0xFF.
  EXPECT_EQ(slurp(destination + "/_undecodable/bad" + replaced + ".vrn"), "fe");
  EXPECT_EQ(slurp(destination + "/_undecodable/bad" + replaced + " (1).vrn"), "ff");
  EXPECT_EQ(slurp(destination + "/snapshots/" + long_snapshot), content);
  std::string shortened = "bad";
  for (int i = 0; i < 78; ++i) shortened += replaced;  // 237 bytes, room for a suffix
  shortened += ".vrn";
  EXPECT_EQ(slurp(destination + "/_undecodable/" + shortened), "long");
  const std::vector<std::string> failed = failed_list(destination);
  for (const std::string& listed :
       {"bad" + replaced + ".vrn", "bad" + replaced + " (1).vrn", shortened}) {
    EXPECT_EQ(std::count(failed.begin(), failed.end(), listed), 1) << listed;
  }
  EXPECT_EQ(report->counts.snapshots, 4u);
  EXPECT_EQ(report->counts.failed, static_cast<std::uint32_t>(failed.size() - 1));
}

// A destination whose path is long: notes whose real paths fit keep their folders; a note
// whose path does not is placed in the deepest folder where it fits, and counted.
TEST_F(ExportRun, ALongDestinationKeepsEveryFolderThatFitsAndCountsTheRest) {
  const Generated g = generate("NTV8", false, 92);
  const std::string parent = deep_directory(dir_.path(), 3790);
  const std::string destination = parent + "/out";
  const std::string x(200, 'x');
  struct Case {
    std::string folder;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"Clients/Acme/Meetings/2024", "Clients/Acme/Meetings/2024/Minutes.md"},
      {x + "/" + x, x + "/Minutes.md"},
  };
  std::vector<NoteToSeal> notes;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    notes.push_back({added_note_id(i), "---\ntitle: Minutes\nfolder: " + cases[i].folder +
                                           "\n---\nmarker-" + std::to_string(i) + "\n"});
  }
  seal_notes(g, notes, dir_.at("long.json"));
  CountingObserver observer;
  auto report = export_both(Env::system(), request_for(g, destination, false), observer);
  ASSERT_TRUE(report.has_value()) << export_error_text(report.error());
  EXPECT_EQ(report->counts.placed_higher, 1u);
  const auto found = markers_in(destination);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto it = found.find("marker-" + std::to_string(i));
    ASSERT_NE(it, found.end()) << cases[i].folder;
    EXPECT_EQ(it->second, std::vector<std::string>{cases[i].expected});
  }
}

// A destination so long that even its root cannot hold a name of 255 bytes: names written
// there (notes, snapshots, attachments, "_undecodable" copies) are shortened to the room the
// path leaves, and the export succeeds with every path within the limit.
TEST_F(ExportRun, ADestinationTooLongForWholeNamesShortensThemToFit) {
  const Generated g = generate("NTV8", true, 93);
  const std::string parent = deep_directory(dir_.path(), 3995);
  const std::vector<NoteToSeal> notes = {
      {added_note_id(0), "---\ntitle: " + std::string(200, 'T') + "\n---\nmarker-0\n"},
      {added_note_id(1), "---\ntitle: " + std::string(200, 'T') + "\n---\nmarker-1\n"},
      {added_note_id(2), "---\ntitle: m\nfolder: " + std::string(100, 'x') + "\n---\nmarker-2\n"},
  };
  seal_notes(g, notes, dir_.at("toolong.json"));
  const std::string destination = parent + "/out";
  CountingObserver observer;
  auto report = export_both(Env::system(), request_for(g, destination, true), observer);
  ASSERT_TRUE(report.has_value()) << export_error_text(report.error());
  EXPECT_EQ(report->counts.placed_higher, 1u);
  EXPECT_EQ(report->counts.snapshots, 1u);
  EXPECT_EQ(report->attachments, 2u);
  const auto found = markers_in(destination);  // every path within the limit
  for (const std::string marker : {"marker-0", "marker-1", "marker-2"}) {
    const auto it = found.find(marker);
    ASSERT_NE(it, found.end()) << marker;
    EXPECT_EQ(it->second.size(), 1u) << marker;
    EXPECT_EQ(fs::path(it->second[0]).parent_path(), "") << it->second[0];
  }
  EXPECT_NE(found.at("marker-0"), found.at("marker-1"));
  // Exactly as many files as a destination of an ordinary length gets.
  const std::string baseline = dir_.at("baseline");
  ASSERT_TRUE(export_both(Env::system(), request_for(g, baseline, true), observer));
  const auto count_files = [](const std::string& root) {
    return std::count_if(fs::recursive_directory_iterator(root), fs::recursive_directory_iterator(),
                         [](const fs::directory_entry& e) { return e.is_regular_file(); });
  };
  EXPECT_EQ(count_files(destination), count_files(baseline));
}

TEST(ExportWalkNames, NoteAndSnapshotFileNames) {
  EXPECT_TRUE(note_id_of_file_name("018cc251-f7e8-7ab5-a335-edf7a5f63c07.vrn"));
  for (const char* ignored :
       {"018CC251-F7E8-7AB5-A335-EDF7A5F63C07.vrn",  // uppercase
        "79791d2b-3762-45c4-9068-aba5653de2d8.vrn",  // version 4
        "{018cc251-f7e8-7ab5-a335-edf7a5f63c07}.vrn", "018cc251-f7e8-7ab5-a335-edf7a5f63c07",
        "018cc251-f7e8-7ab5-a335-edf7a5f63c07.vrnx"}) {
    EXPECT_FALSE(note_id_of_file_name(ignored)) << ignored;
  }
  EXPECT_TRUE(is_snapshot_file_name("a.vrn"));
  EXPECT_TRUE(is_snapshot_file_name("..vrn"));
  EXPECT_TRUE(is_snapshot_file_name(".vrn"));  // exported (as undecodable), so counted too
  EXPECT_FALSE(is_snapshot_file_name("a.VRN"));
  EXPECT_FALSE(is_snapshot_file_name("a.vrnx"));
  EXPECT_TRUE(snapshot_note_id("018cc251-f7e8-7ab5-a335-edf7a5f63c07__2024.vrn"));
  EXPECT_TRUE(snapshot_note_id("{018CC251-F7E8-7AB5-A335-EDF7A5F63C07}__x.vrn"));
  EXPECT_FALSE(snapshot_note_id("018cc251-f7e8-7ab5-a335-edf7a5f63c07.vrn"));  // no "__"
}

TEST(ExportWalkScope, ComponentsAgainstTheScope) {
  const std::vector<std::string_view> work_projects = {"Work", "Projects"};
  const std::optional<std::vector<std::string>> none;
  const std::optional<std::vector<std::string>> work = std::vector<std::string>{"Work"};
  const std::optional<std::vector<std::string>> lower = std::vector<std::string>{"work"};
  EXPECT_EQ(scope_depth(none, work_projects), 0u);
  EXPECT_EQ(scope_depth(work, work_projects), 1u);
  EXPECT_EQ(scope_depth(lower, work_projects), std::nullopt);  // bytewise
  EXPECT_EQ(scope_depth(work, {}), std::nullopt);
}

// What someone does to the staging directory while the export runs.
enum class StagingMishap { Removed, RemovedAndRemade, MovedAway, NoteRemoved, FolderRemoved };

// Does the mishap once, at the first call that `at` names: a file created in the walk
// ("create", the third one) or just after the flush of the whole tree, the last step before
// the final rename.
class StagingMishapEnv : public ForwardingEnv {
 public:
  StagingMishapEnv(Env& inner, StagingMishap mishap, std::string at, std::string moved_to)
      : ForwardingEnv(inner), mishap_(mishap), at_(std::move(at)), moved_to_(std::move(moved_to)) {}

  IoResult<std::unique_ptr<WritableFile>> create_exclusive(const std::string& path,
                                                           std::uint32_t mode) override {
    if (at_ == "create" && ++creates_ == 3) strike(path);
    return ForwardingEnv::create_exclusive(path, mode);
  }
  IoResult<void> sync_tree(const std::string& dir) override {
    IoResult<void> synced = ForwardingEnv::sync_tree(dir);
    if (at_ == "sync") strike(dir + "/x");
    return synced;
  }

  std::string staging;

 private:
  void strike(const std::string& inside) {
    if (!staging.empty()) return;
    // The staging directory is the ancestor whose name begins with the prefix.
    for (std::optional<std::string> at = path::parent(inside); at; at = path::parent(*at)) {
      if (path::file_name(*at)->starts_with(kStagingPrefix)) {
        staging = *at;
        break;
      }
    }
    ASSERT_FALSE(staging.empty()) << inside;
    switch (mishap_) {
      case StagingMishap::Removed:
        fs::remove_all(staging);
        break;
      case StagingMishap::RemovedAndRemade:
        fs::remove_all(staging);
        fs::create_directory(staging);
        std::ofstream(staging + "/theirs.txt") << "theirs";
        break;
      case StagingMishap::MovedAway:
        fs::rename(staging, moved_to_);
        break;
      case StagingMishap::NoteRemoved:
      case StagingMishap::FolderRemoved: {
        // Inside the tree, not the tree: the first note, or the first folder with all it holds.
        const bool folder = mishap_ == StagingMishap::FolderRemoved;
        for (const auto& e : fs::recursive_directory_iterator(staging)) {
          if (folder ? e.is_directory() : e.path().extension() == ".md") {
            fs::remove_all(e.path());
            return;
          }
        }
        ADD_FAILURE() << "nothing to remove in " << staging;
        break;
      }
    }
  }

  StagingMishap mishap_;
  std::string at_;
  std::string moved_to_;
  int creates_ = 0;
};

// The staging tree is the run's own until the final rename: whatever happens to it (moved,
// removed, re-made, or a note or folder deleted inside it), the export fails instead of
// reporting a partial or foreign tree as the export, no folder is
// re-made in its place, a moved tree is emptied where it went, and a directory someone else
// made at its name is left to them (and named as holding what the run wrote into it).
TEST_F(ExportRun, AStagingDirectoryRemovedOrMovedFailsTheExport) {
  const Generated g = generate("NTV8", true);
  struct Case {
    StagingMishap mishap;
    const char* at;
  };
  const Case cases[] = {
      {StagingMishap::Removed, "create"},          {StagingMishap::Removed, "sync"},
      {StagingMishap::RemovedAndRemade, "create"}, {StagingMishap::RemovedAndRemade, "sync"},
      {StagingMishap::MovedAway, "create"},        {StagingMishap::MovedAway, "sync"},
      {StagingMishap::NoteRemoved, "sync"},        {StagingMishap::FolderRemoved, "sync"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.mishap)) + " at " + c.at);
    // A folder of its own: a directory someone made at a staging name stays theirs.
    const std::string parent = dir_.at("case" + std::to_string(n++));
    fs::create_directory(parent);
    const std::string destination = parent + "/out";
    const std::string moved_to = parent + "/moved";
    StagingMishapEnv env(Env::system(), c.mishap, c.at, moved_to);
    CountingObserver observer;
    auto report = export_both(env, request_for(g, destination, true), observer);
    ASSERT_FALSE(env.staging.empty());
    ASSERT_FALSE(report.has_value());
    EXPECT_FALSE(fs::exists(fs::symlink_status(destination)));
    const bool inside =
        c.mishap == StagingMishap::NoteRemoved || c.mishap == StagingMishap::FolderRemoved;
    if (std::string_view(c.at) == "sync") {
      EXPECT_EQ(report.error().kind,
                inside ? ExportErrorKind::StagingChanged : ExportErrorKind::StagingLost);
    }
    switch (c.mishap) {
      case StagingMishap::NoteRemoved:
      case StagingMishap::FolderRemoved:
      case StagingMishap::Removed:
        EXPECT_EQ(test::staging_dirs_beside(destination), std::vector<std::string>{});
        EXPECT_EQ(report.error().left_behind, "");
        break;
      case StagingMishap::RemovedAndRemade:
        EXPECT_EQ(slurp(env.staging + "/theirs.txt"), "theirs");
        if (test::dir_names(env.staging).size() > 1) {
          EXPECT_EQ(report.error().left_behind, env.staging);
        }
        break;
      case StagingMishap::MovedAway:
        EXPECT_EQ(test::staging_dirs_beside(destination), std::vector<std::string>{});
        EXPECT_EQ(test::dir_names(moved_to), std::vector<std::string>{});  // emptied where it went
        EXPECT_EQ(report.error().left_behind, "");
        break;
    }
  }
}

// A file system that cannot rename without replacing: the export completes with the same
// tree, by hard links inside the staging tree (or, without hard links, by the checked
// rename), and the final rename still refuses a destination that appeared meanwhile.
class NoReplaceUnsupportedEnv : public ForwardingEnv {
 public:
  NoReplaceUnsupportedEnv(Env& inner, bool links) : ForwardingEnv(inner), links_(links) {}
  IoResult<void> rename_no_replace(const std::string&, const std::string&) override {
    return std::unexpected(IoError::of_kind(IoErrorKind::Unsupported));
  }
  IoResult<void> rename_no_replace_unsynced(const std::string&, const std::string&) override {
    return std::unexpected(IoError::of_kind(IoErrorKind::Unsupported));
  }
  IoResult<void> link_no_replace(const std::string& existing, const std::string& link) override {
    if (!links_) return std::unexpected(IoError::of_kind(IoErrorKind::Unsupported));
    return ForwardingEnv::link_no_replace(existing, link);
  }

 private:
  bool links_;
};

TEST_F(ExportRun, WithoutNoReplaceRenameTheExportIsTheSame) {
  const Generated g = generate("NTV8", true);
  for (const bool links : {true, false}) {
    SCOPED_TRACE(links ? "hard links" : "no hard links");
    const std::string destination = dir_.at(links ? "out-links" : "out-plain");
    NoReplaceUnsupportedEnv env(Env::system(), links);
    CountingObserver observer;
    auto report = export_both(env, request_for(g, destination, true), observer);
    ASSERT_TRUE(report.has_value()) << export_error_text(report.error());
    expect_same_tree(destination, g.expected_tree, g.json);
    EXPECT_EQ(test::staging_dirs_beside(destination), std::vector<std::string>{});
  }
}

TEST_F(ExportRun, WithoutNoReplaceRenameADestinationThatAppearedIsNotReplaced) {
  const Generated g = generate("NTV7", false);
  for (const bool empty : {true, false}) {
    SCOPED_TRACE(empty ? "an empty directory" : "a directory with a file");
    const std::string destination = dir_.at(empty ? "out-empty" : "out-full");
    ExportRequest request = request_for(g, destination, false);
    SecretBuffer items_key = request.keys.items_key.clone();
    const auto key_id = request.keys.items_key_id;
    NoReplaceUnsupportedEnv env(Env::system(), true);
    CountingObserver observer;
    auto pending = export_vault(env, request, observer, observer);
    ASSERT_TRUE(pending.has_value());
    fs::create_directory(destination);
    if (!empty) std::ofstream(destination + "/someone-else.txt") << "theirs";
    auto report = finish_export(env, std::move(*pending), g.vault, std::move(items_key), key_id,
                                observer, observer);
    ASSERT_FALSE(report.has_value());
    EXPECT_EQ(report.error().cause.operation, IoOperation::Renaming);
    EXPECT_EQ(report.error().cause.error.kind, IoErrorKind::AlreadyExists);
    EXPECT_EQ(test::dir_names(destination),
              empty ? std::vector<std::string>{} : std::vector<std::string>{"someone-else.txt"});
    EXPECT_EQ(test::staging_dirs_beside(destination), std::vector<std::string>{});
  }
}

// The final rename refused with "Permission denied": after renaming (the parent could be
// written to but not opened to flush it, as a 0333 folder or a 1733 drop box), or before.
class ParentFlushRefusedEnv : public ForwardingEnv {
 public:
  ParentFlushRefusedEnv(Env& inner, bool renamed) : ForwardingEnv(inner), renamed_(renamed) {}
  IoResult<void> rename_no_replace(const std::string& from, const std::string& to) override {
    if (renamed_) {
      if (IoResult<void> moved = inner().rename_no_replace_unsynced(from, to); !moved) return moved;
    }
    return std::unexpected(IoError::from_errno(EACCES));
  }

 private:
  bool renamed_;
};

// A parent that refuses only the flush keeps the complete export, with the cause to warn
// with; one that refuses the rename itself leaves nothing.
TEST_F(ExportRun, AParentThatCannotBeFlushedKeepsTheCompleteExport) {
  const Generated g = generate("NTV8", true);
  for (const bool renamed : {true, false}) {
    SCOPED_TRACE(renamed ? "refused after the rename" : "refused before it");
    const std::string destination = dir_.at(renamed ? "out-kept" : "out-refused");
    ParentFlushRefusedEnv env(Env::system(), renamed);
    CountingObserver observer;
    auto report = export_both(env, request_for(g, destination, true), observer);
    EXPECT_EQ(test::staging_dirs_beside(destination), std::vector<std::string>{});
    if (!renamed) {
      ASSERT_FALSE(report.has_value());
      EXPECT_EQ(report.error().cause.error.kind, IoErrorKind::PermissionDenied);
      EXPECT_FALSE(fs::exists(fs::symlink_status(destination)));
      continue;
    }
    ASSERT_TRUE(report.has_value()) << export_error_text(report.error());
    expect_same_tree(destination, g.expected_tree, g.json);
    ASSERT_TRUE(report->not_durable.has_value());
    EXPECT_EQ(report->not_durable->operation, IoOperation::Syncing);
    EXPECT_EQ(report->not_durable->path, path::parent(destination).value_or(""));
    EXPECT_EQ(report->not_durable->error.kind, IoErrorKind::PermissionDenied);
  }
}

// Inside the vault means the same directory, not the same spelling: a bind mount of the vault
// (root only; skipped elsewhere) is the vault, for the export's check and for the folders the
// front end would make.
TEST_F(ExportRun, ADestinationThroughABindMountOfTheVaultIsInsideIt) {
  const Generated g = generate("NTV7", false);
  const std::string bound = dir_.at("bound");
  fs::create_directory(bound);
  if (::mount(g.vault.c_str(), bound.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "no bind mount here: " << std::strerror(errno);
  }
  struct Unmount {
    std::string at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{bound};
  fs::create_directory(g.vault + "/sub");
  const std::string roots[] = {g.vault};
  for (const std::string& destination : {bound + "/out", bound + "/sub/out"}) {
    SCOPED_TRACE(destination);
    EXPECT_EQ(check_destination(Env::system(), destination, roots),
              DestinationCheck::InsideForbiddenRoot);
    EXPECT_TRUE(lies_inside_a_root(Env::system(), bound + "/sub/new/deeper/out", roots));
    CountingObserver observer;
    auto report = export_both(Env::system(), request_for(g, destination, false), observer);
    ASSERT_FALSE(report.has_value());
    EXPECT_EQ(report.error().kind, ExportErrorKind::DestinationNotAllowed);
  }
  EXPECT_EQ(test::dir_names(g.vault + "/sub"), std::vector<std::string>{});
  // Beside the mount, nothing is inside.
  EXPECT_EQ(check_destination(Env::system(), dir_.at("beside"), roots),
            DestinationCheck::Acceptable);
  EXPECT_FALSE(lies_inside_a_root(Env::system(), dir_.at("new/beside"), roots));
}

}  // namespace
}  // namespace vorn
