// SPDX-License-Identifier: Apache-2.0
// The check against the export on generated vaults: the engine run into the check's
// in-memory env, over a disk that fails the test at any write, must build the same tree
// (names, types, sizes, file times), report the same counts and name the same failed items
// as a real export of the same vault. Skipped without node.

#include "decrypt/check_mode.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "decrypt/summary_line.h"
#include "tests/support/no_write_env.h"
#include "decrypt/unlock.h"
#include "format/export_run.h"
#include "format/export_walk.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "platform/cancel_token.h"
#include "platform/path.h"
#include "tests/support/oracle.h"

namespace vorn {
namespace {

using test::NoWriteEnv;
using test::TempDir;

// Every entry below root: "d" for a directory, "f <size>" for a file, and the file time where
// the export set one (mtimes) — through the given env, so the disk and the memory tree are
// read by the same code.
struct Tree {
  std::map<std::string, std::string> entries;
  std::map<std::string, std::string> mtimes;
};

void read_tree(Env& env, const std::string& root, const std::string& relative, Tree& tree) {
  auto entries = env.list_dir(relative.empty() ? root : path::join(root, relative));
  ASSERT_TRUE(entries) << relative;
  for (const DirEntry& entry : *entries) {
    const std::string name = relative.empty() ? entry.name : relative + "/" + entry.name;
    auto info = env.lstat(path::join(root, name));
    ASSERT_TRUE(info) << name;
    if (info->type == FileType::Directory) {
      tree.entries[name] = "d";
      read_tree(env, root, name, tree);
    } else {
      tree.entries[name] = "f " + std::to_string(info->size);
      tree.mtimes[name] =
          std::to_string(info->modified_seconds) + "." + std::to_string(info->modified_nanoseconds);
    }
  }
}

std::vector<std::string> failed_list_names(const std::string& destination) {
  std::vector<std::string> names;
  const std::string file = path::join(destination, kFailedListFile);
  if (!Env::system().lstat(file)) return names;
  std::istringstream list(test::read_text(file));
  std::string line;
  if (!std::getline(list, line)) return names;  // no list: nothing failed
  EXPECT_EQ(line, kFailedListHeading);
  while (std::getline(list, line)) names.push_back(line);
  return names;
}

class CheckMode : public ::testing::Test {
 protected:
  void SetUp() override {
    VORN_NEED_NODE_TOOLS();
    ASSERT_TRUE(dir_.ok());
  }

  std::string generate(const std::string& generation, const std::string& content) {
    const std::string vault = dir_.at("vault-" + generation + "-" + content);
    const std::string command = std::string("node '") + VORN_SOURCE_DIR +
                                "/tools/vaultgen/gen.mjs' --seed 5 --generation " + generation +
                                " --password pw --content " + content + " --history --out '" +
                                vault + "' >/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return vault;
  }

  // Both phases as the program calls them, with the request it builds.
  static std::expected<ExportReport, ExportError> export_into(Env& env, const std::string& vault,
                                                              const UnlockedKeys& keys,
                                                              const std::string& destination,
                                                              bool history) {
    ExportRequest request;
    request.vault_dir = vault;
    request.forbidden_roots = {vault};
    request.destination = destination;
    request.keys.scheme = keys.scheme;
    request.keys.root_key = keys.root_key.clone();
    if (keys.group_key) request.keys.group_key = keys.group_key->clone();
    request.keys.items_key = keys.items_key.clone();
    request.keys.items_key_id = keys.items_key_id;
    request.include_history = history;
    auto pending = export_vault(env, request, no_progress(), never_cancelled());
    if (!pending) return std::unexpected(pending.error());
    return finish_export(env, std::move(*pending), vault, keys.items_key.clone(), keys.items_key_id,
                         no_progress(), never_cancelled());
  }

  TempDir dir_;
};

TEST_F(CheckMode, RendersTheExportsTreeAndWritesNothing) {
  struct Case {
    const char* generation;
    const char* content;  // showcase: with damaged items; demo: without
    bool history;
  };
  const Case cases[] = {
      {"VOV1", "showcase", true}, {"NTV5", "showcase", true}, {"NTV6", "showcase", true},
      {"NTV7", "showcase", true}, {"NTV8", "showcase", true}, {"NTV8", "showcase", false},
      {"NTV6", "demo", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.generation) + " " + c.content + (c.history ? " history" : ""));
    const std::string vault = generate(c.generation, c.content);
    std::ostringstream progress;
    auto keys =
        unlock_with_password(Env::system(), progress, vault, SecretBuffer(test::bytes_of("pw")));
    ASSERT_TRUE(keys);

    const std::string real_destination =
        dir_.at(std::string("out-") + c.generation + c.content + (c.history ? "-h" : ""));
    auto exported = export_into(Env::system(), vault, *keys, real_destination, c.history);
    ASSERT_TRUE(exported) << export_error_text(exported.error());

    NoWriteEnv disk(Env::system());
    CheckRun check(disk);
    auto checked = export_into(check.env(), vault, *keys, check.destination(), c.history);
    ASSERT_TRUE(checked) << export_error_text(checked.error());

    EXPECT_EQ(summary_of_counts("", *checked), summary_of_counts("", *exported));
    EXPECT_EQ(checked->counts.placed_higher, exported->counts.placed_higher);
    Tree real, memory;
    read_tree(Env::system(), real_destination, "", real);
    read_tree(check.env(), check.destination(), "", memory);
    EXPECT_EQ(memory.entries, real.entries);
    // A file time the export set is the note's own; the others are the moment of writing.
    for (const auto& [name, time] : memory.mtimes) {
      if (time != "0.0") {
        EXPECT_EQ(time, real.mtimes[name]) << name;
      }
    }
    EXPECT_EQ(check.failed_items(), failed_list_names(real_destination));
    EXPECT_EQ(check.failed_items().empty(), std::string(c.content) == "demo");

    std::ostringstream err;
    EXPECT_EQ(check.report(err, *checked), checked->counts.failed == 0);
    EXPECT_NE(err.str().find("vorn-decrypt: " + summary_of_counts("checked", *exported) + "\n"),
              std::string::npos)
        << err.str();
    EXPECT_EQ(disk.writes, 0);
    EXPECT_FALSE(Env::system().lstat(path::parent(check.destination()).value_or("")));
  }
}

// The failed list holds vault file names only; each becomes one line, quoted, and the
// heading is never taken for a name.
TEST(CheckReport, NamesEachFailedItemFromTheExportsList) {
  // An attachment's line is shown as the export wrote it; a snapshot's name that only
  // begins like one (it cannot hold a "/") is still a name.
  const std::string kAttachmentLine =
      failed_attachment_line(std::string(64, 'a'), "018cc252-0f58-7c88-aed8-c17419ddebbb.vrn",
                             AttachmentFault::NotInCatalog, "");
  // A note's vault file may be named with terminal controls: its attachment line shows them
  // escaped.
  const std::string kHostileNoteLine = failed_attachment_line(
      std::string(64, 'b'), "odd\x1b[2J.vrn", AttachmentFault::NotInCatalog, "");
  NoWriteEnv disk(Env::system());
  CheckRun check(disk);
  Env& env = check.env();
  const std::string staging = *staging_path(check.destination(), env.process_id(), 0x5eed);
  ASSERT_TRUE(env.create_dir_all(staging, 0700));
  auto file = env.create_exclusive(path::join(staging, kFailedListFile), 0600);
  ASSERT_TRUE(file);
  const std::string list = std::string(kFailedListHeading) +
                           "\n018cc252-0f58-7c88-aed8-c17419ddebbb.vrn\nodd\x1b[2Jname.vrn\n" +
                           kAttachmentLine + "\n" + kHostileNoteLine +
                           "\nattachment attachments.vrn\n";
  ASSERT_TRUE((*file)->write_all(test::bytes_of(list)));
  ASSERT_TRUE((*file)->close());
  ASSERT_TRUE(env.rename_no_replace(staging, check.destination()));

  const ExportReport report{.counts = {.notes = 3, .failed = 5}};
  std::ostringstream err;
  EXPECT_FALSE(check.report(err, report));
  EXPECT_EQ(err.str(),
            "vorn-decrypt: could not decrypt \"018cc252-0f58-7c88-aed8-c17419ddebbb.vrn\"\n"
            "vorn-decrypt: could not decrypt \"odd\\u{1b}[2Jname.vrn\"\n"
            "vorn-decrypt: attachment attachments/" +
                std::string(64, 'a') +
                ", embedded in notes/018cc252-0f58-7c88-aed8-c17419ddebbb.vrn: not in the "
                "attachments catalog\n"
                "vorn-decrypt: attachment attachments/" +
                std::string(64, 'b') +
                ", embedded in notes/odd\\u{1b}[2J.vrn: not in the attachments catalog\n"
                "vorn-decrypt: could not decrypt \"attachment attachments.vrn\"\n"
                "vorn-decrypt: checked 3 note(s), 0 attachment(s), 0 folder(s), 0 trashed, "
                "0 snapshot(s), 5 failed\n"
                "vorn-decrypt: 5 item(s) could not be decrypted\n");
  EXPECT_EQ(disk.writes, 0);
}

}  // namespace
}  // namespace vorn
