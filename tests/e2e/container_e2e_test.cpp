// SPDX-License-Identifier: Apache-2.0
// Backup containers given to the built program: every container error the user can meet,
// with its exact line, and that nothing is left in the temporary directory afterwards.
// Valid containers come from the independent generator (tools/vaultgen); skipped without node.

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/container_bytes.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/oracle.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tree_walk.h"
#include "tests/support/node_tool.h"

namespace vorn::test {
namespace {

using test::container_bytes;
using test::container_entry;
using test::container_header;
using test::set_be;
using Member = test::ContainerMemberBytes;

const std::string kNote = "notes/0192f0c1-7b3a-7c4d-8e5f-a1b2c3d4e5f6.vrn";
const std::string kProgress = "Deriving the vault key (Argon2id, ~1-3 s)... ";
const std::string kNotValid = "vorn-decrypt: not a valid .vorn-backup container: ";

class ContainerE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    VORN_NEED_NODE_TOOLS();
    ASSERT_TRUE(scratch_dir_.ok());
    tmp_ = scratch_ + "/tmp";
    ASSERT_EQ(::mkdir(tmp_.c_str(), 0700), 0);

    // A generated vault with password "pw", two more members, packed by the generator.
    vault_ = scratch_ + "/vault";
    ASSERT_EQ(node({"tools/vaultgen/gen.mjs", "--seed", "5", "--generation", "NTV6", "--password",
                    "pw", "--out", vault_}),
              0);
    ASSERT_EQ(::mkdir((vault_ + "/notes").c_str(), 0700), 0);
    write_file(vault_ + "/" + kNote, std::string(70'000, 'n'));  // more than one chunk
    write_file(vault_ + "/vault.prefs", "prefs");
    const std::string packed = scratch_ + "/vault.vorn-backup";
    ASSERT_EQ(node({"tools/vaultgen/container.mjs", "--dir", vault_, "--out", packed}), 0);
    valid_ = slurp(packed);
    meta_ = slurp(vault_ + "/vault.meta");
  }
  int node(std::vector<std::string> args, std::string* err = nullptr) {
    const std::string script = args.front();
    args.erase(args.begin());
    const ToolRun made = run_node_tool(script, args);
    EXPECT_EQ(made.exit_code, 0) << made.err;
    if (err) *err = made.err;
    return made.exit_code;
  }

  ProcessResult run(const std::string& input, const std::string& tmpdir = "",
                    std::vector<std::string> switches = {}, const std::string& out = "") {
    ProcessOptions options;
    options.args = std::move(switches);
    options.args.push_back(input);
    options.args.push_back(out.empty() ? scratch_ + "/out" : out);
    options.stdin_bytes = "pw\n";
    options.working_dir = scratch_;
    options.env["TMPDIR"] = tmpdir.empty() ? tmp_ : tmpdir;
    return run_process(VORN_DECRYPT_BINARY, options);
  }

  std::string container_file(const std::string& bytes) {
    const std::string p = scratch_ + "/case" + std::to_string(count_++) + ".vorn-backup";
    write_file(p, bytes);
    return p;
  }

  TempDir scratch_dir_{"container-e2e"};
  const std::string& scratch_ = scratch_dir_.path();
  std::string tmp_, vault_, valid_, meta_;
  int count_ = 0;
};

TEST_F(ContainerE2e, EveryContainerErrorHasItsLineAndLeavesNothingBehind) {
  // The generator's container holds, in order: the note, vault.meta and vault.prefs.
  ASSERT_EQ(valid_.substr(24, kNote.size()), kNote);
  auto changed = [&](const std::function<void(std::string&)>& change) {
    std::string bytes = valid_;
    change(bytes);
    return bytes;
  };
  auto with = [&](std::vector<Member> members) { return container_bytes(members); };
  // The member table ends this many bytes before the end: its last byte ends vault.prefs' hash.
  const std::size_t payload = 70'000 + meta_.size() + 5;
  const struct {
    const char* what;
    std::string bytes;
    std::string message;
  } cases[] = {
      {"21 bytes", valid_.substr(0, 21), "backup container too short to parse a header"},
      {"magic", changed([](std::string& b) { b[0] = 'X'; }),
       "backup container magic mismatch (expected VOB1)"},
      {"version", changed([](std::string& b) { b[4] = 2; }),
       "backup container protocol_version mismatch (expected 0x01)"},
      {"reserved", changed([](std::string& b) { b[5] = 1; }),
       "backup container reserved byte must be 0x00"},
      {"member count over the ceiling",
       changed([](std::string& b) { set_be(b, test::kContainerCountAt, 1'048'577, 4); }),
       "backup container member_count exceeds the reference ceiling"},
      {"member count at the ceiling",
       changed([](std::string& b) { set_be(b, test::kContainerCountAt, 1'048'576, 4); }),
       "backup container length fields are inconsistent"},
      {"member table over the ceiling",
       changed([](std::string& b) { set_be(b, test::kContainerTableAt, 16'777'217, 4); }),
       "backup container member table exceeds the reference ceiling"},
      {"a byte after the payload", valid_ + "x", "backup container length fields are inconsistent"},
      {"ends early", valid_.substr(0, valid_.size() - 1),
       "backup container length fields are inconsistent"},
      {"payload length lies", changed([&](std::string& b) {
         set_be(b, test::kContainerPayloadAt, ~std::uint64_t{0} - 10, 8);
       }),
       "backup container length fields are inconsistent"},
      {"path with ..", with({{"../vault.meta", meta_}}), "backup container member path is invalid"},
      {"path with a leading /", with({{"/vault.meta", meta_}}),
       "backup container member path is invalid"},
      {"path with a backslash", with({{"notes\\x", meta_}}),
       "backup container member path is invalid"},
      {"path with NUL", with({{std::string("vault.meta\0", 11), meta_}}),
       "backup container member path is invalid"},
      {"path with a doubled /", with({{"notes//x", meta_}}),
       "backup container member path is invalid"},
      {"path outside every family", with({{"captures/x", "x"}, {"vault.meta", meta_}}),
       "backup container member path is not allowlisted"},
      {"same path twice", with({{"vault.meta", meta_}, {"vault.meta", meta_}}),
       "backup container has a duplicate member path"},
      {"out of order", with({{"vault.prefs", "p"}, {"vault.meta", meta_}}),
       "backup container member table is not in canonical order"},
      {"a member over its cap", with({{"vault.meta", std::string(65'982, 'm')}}),
       "backup container member length exceeds its family cap"},
      {"a flipped byte in the last member", changed([](std::string& b) { b.back() ^= 1; }),
       "backup container member hash mismatch (file is damaged)"},
      {"a wrong hash in the last member",
       changed([&](std::string& b) { b[b.size() - payload - 1] ^= 1; }),
       "backup container member hash mismatch (file is damaged)"},
      {"a missing file", "", "backup container io failure"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string input = std::string(c.what) == "a missing file"
                                  ? scratch_ + "/no-such.vorn-backup"
                                  : container_file(c.bytes);
    const ProcessResult r = run(input);
    EXPECT_EQ(r.term_signal, 0);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    std::string err = kNotValid + c.message + "\n";
    if (std::string(c.what) == "a missing file") {
      err += "vorn-decrypt: cause: reading " + input + ": No such file or directory\n";
    }
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(list_names(tmp_), std::vector<std::string>{});
    EXPECT_EQ(list_names(scratch_ + "/out"), std::vector<std::string>{});
  }
}

TEST_F(ContainerE2e, AnUnreadableContainerIsAnIoFailure) {
  const std::string p = container_file(valid_);
  ASSERT_EQ(::chmod(p.c_str(), 0), 0);
  ProcessResult r;
  if (::geteuid() == 0) {
    // Root reads any file: run the program without the capabilities that override file
    // modes, so the mode stops it as it stops anyone else.
    ProcessOptions options;
    options.args = {"--bounding-set",
                    "-dac_override,-dac_read_search,-fowner",
                    "--inh-caps=-all",
                    VORN_DECRYPT_BINARY,
                    p,
                    scratch_ + "/out"};
    options.stdin_bytes = "pw\n";
    options.working_dir = scratch_;
    options.env["TMPDIR"] = tmp_;
    r = run_process("/usr/bin/setpriv", options);
  } else {
    r = run(p);
  }
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, kNotValid + "backup container io failure\nvorn-decrypt: cause: reading " + p +
                       ": Permission denied\n");
  EXPECT_TRUE(list_names(tmp_).empty());
}

TEST_F(ContainerE2e, TempDirThatCannotBeCreated) {
  const ProcessResult r = run(container_file(valid_), scratch_ + "/no-such-tmp");
  EXPECT_EQ(r.exit_code, 1);
  // The temp dir's name is random: the cause line names it below the missing directory.
  const std::string line = "vorn-decrypt: could not create temp dir: No such file or directory\n";
  const std::string cause =
      "vorn-decrypt: cause: creating " + scratch_ + "/no-such-tmp/vorn-decrypt-container-";
  EXPECT_TRUE(r.err.starts_with(line + cause)) << r.err;
  EXPECT_TRUE(r.err.ends_with(": No such file or directory\n")) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
}

TEST_F(ContainerE2e, AGeneratedContainerUnlocksFromItsTempDirWhichIsThenRemoved) {
  const std::string p = container_file(valid_);
  ProcessOptions options;
  options.args = {p, scratch_ + "/out"};
  options.stdin_bytes = "wrong\n";
  options.working_dir = scratch_;
  options.env["TMPDIR"] = tmp_;
  const ProcessResult wrong = run_process(VORN_DECRYPT_BINARY, options);
  EXPECT_EQ(wrong.exit_code, 1);
  EXPECT_EQ(wrong.err, kProgress +
                           "vorn-decrypt: wrong password/phrase, or the vault is damaged\n"
                           "  A vault created from an identity opens with the master password "
                           "or --identity, not with a vault recovery phrase.\n");
  EXPECT_TRUE(list_names(tmp_).empty());

  const ProcessResult right = run(p);
  EXPECT_TRUE(right.err.starts_with(kProgress + "done\n")) << right.err;
  EXPECT_TRUE(list_names(tmp_).empty());
}

// A signal while the container is verified or extracted: the reader stops, the temp dir is
// removed, and the process ends by that signal.
TEST_F(ContainerE2e, ASignalStopsTheReaderAndTheRunEndsByIt) {
  // Eight attachments of 65 MiB of zeros, left as holes in the file: about half a second
  // of hashing, and much longer to write out.
  constexpr std::uint64_t kSize = 65 * 1024 * 1024;
  const std::string zeros(kSize, '\0');
  std::string table;
  for (const char digit : std::string("01234567")) {
    const std::string path = "attachments/" + std::string(64, digit);
    table += container_entry(path, kSize, test::container_member_hash(path, zeros));
  }
  const std::string head = container_header(8, 8 * kSize, static_cast<std::uint32_t>(table.size()));
  const std::string p = container_file(head + table);
  ASSERT_EQ(::truncate(p.c_str(), static_cast<off_t>(head.size() + table.size() + 8 * kSize)), 0);

  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    ProcessOptions options;
    options.args = {p, scratch_ + "/out"};
    options.working_dir = scratch_;
    options.env["TMPDIR"] = tmp_;
    ChildProcess child(VORN_DECRYPT_BINARY, options);
    ASSERT_TRUE(child.started());
    child.write_stdin("pw\n");
    child.close_stdin();
    // Once the credential is read the handlers are in place; the container is read next.
    ASSERT_TRUE(child.wait_until_catching(signal_number, std::chrono::seconds(30)))
        << child.err_so_far();
    ASSERT_EQ(::kill(child.pid(), signal_number), 0);
    const ProcessResult r = child.finish();
    EXPECT_EQ(r.term_signal, signal_number) << r.exit_code << " " << r.err;
    EXPECT_TRUE(r.err == kNotValid + "backup container operation cancelled\n" ||
                r.err ==
                    "vorn-decrypt: could not extract container: backup container operation "
                    "cancelled\n")
        << r.err;
    EXPECT_TRUE(list_names(tmp_).empty());
  }
}

// A signal during the key derivation: it stops within a slice, the extracted temp dir is
// removed and the process ends by that signal. The vault's cost is raised to 16 passes over
// 512 MiB, many seconds of work; the wrap no longer matches, which the cancel never reaches.
// How soon it stops is measured against the same program deriving one pass of that cost to
// the end in this run, so a busy machine slows both alike.
TEST_F(ContainerE2e, ASignalDuringTheKeyDerivationEndsTheRunByItWithinASlice) {
  // The time from the progress text to the exit; the signal, when given, after `delay`.
  auto run_costly = [&](std::uint32_t passes, int signal_number, const std::string& label) {
    std::string meta = meta_;
    set_be(meta, 23, 524288, 4);  // memory in KiB
    set_be(meta, 27, passes, 4);
    write_file(vault_ + "/vault.meta", meta);
    const std::string packed = scratch_ + "/" + label + ".vorn-backup";
    EXPECT_EQ(node({"tools/vaultgen/container.mjs", "--dir", vault_, "--out", packed}), 0);
    ProcessOptions options;
    options.args = {packed, scratch_ + "/out"};
    options.working_dir = scratch_;
    options.env["TMPDIR"] = tmp_;
    ChildProcess child(VORN_DECRYPT_BINARY, options);
    EXPECT_TRUE(child.started());
    child.write_stdin("pw\n");
    child.close_stdin();
    for (int i = 0; i < 20000 && child.err_so_far() != kProgress; ++i) {
      child.pump(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(child.err_so_far(), kProgress);
    const auto derivation_started = std::chrono::steady_clock::now();
    if (signal_number != 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // into the derivation
      EXPECT_EQ(::kill(child.pid(), signal_number), 0);
    }
    ProcessResult r = child.finish();
    return std::pair(std::move(r), std::chrono::steady_clock::now() - derivation_started);
  };

  const auto [whole, one_pass] = run_costly(1, 0, "one-pass");
  EXPECT_EQ(whole.exit_code, 1) << whole.err;  // derived to the end; the wrap does not open

  const auto [r, until_exit] = run_costly(16, SIGINT, "sixteen-passes");
  EXPECT_EQ(r.term_signal, SIGINT) << r.exit_code << " " << r.err;
  EXPECT_EQ(r.err, kProgress + "vorn-decrypt: unlock cancelled\n");
  EXPECT_EQ(r.out, "");
  // Stopped within a quarter of the 16-pass job (one slice is a quarter of one pass).
  EXPECT_LT(until_exit, one_pass * 4)
      << "one pass took " << std::chrono::duration<double>(one_pass).count() << " s";
  EXPECT_TRUE(list_names(tmp_).empty());
  EXPECT_FALSE(std::filesystem::exists(scratch_ + "/out"));
}

// The generator's showcase vault, cut down to the files a container can hold (its snapshot
// renamed to the "<uuid>__<uuid>.vrn" form), exported once from the directory and once from
// its container: the same lines and the same tree.
TEST_F(ContainerE2e, AGeneratedVaultExportsTheSameFromItsContainer) {
  for (const bool history : {false, true}) {
    SCOPED_TRACE(history ? "with --history" : "without --history");
    const std::string dir = scratch_ + (history ? "/showcase-history" : "/showcase");
    ASSERT_EQ(node({"tools/vaultgen/gen.mjs", "--seed", "4", "--generation", "NTV6", "--password",
                    "pw", "--out", dir, "--content", "showcase"}),
              0);
    namespace fs = std::filesystem;
    for (const auto& entry : fs::directory_iterator(dir + "/snapshots")) {
      const std::string name = entry.path().filename().string();
      if (name.size() > 38 && name.substr(36, 2) == "__") {
        fs::rename(entry.path(), dir + "/snapshots/" + name.substr(0, 38) +
                                     "0192f0c1-0000-4000-8000-000000000001.vrn");
      }
    }
    const std::string packed = dir + ".vorn-backup";
    std::string skipped;
    ASSERT_EQ(
        node({"tools/vaultgen/container.mjs", "--dir", dir, "--out", packed, "--members-only"},
             &skipped),
        0);
    std::istringstream lines(skipped);
    for (std::string line; std::getline(lines, line);) {
      ASSERT_TRUE(line.starts_with("skipped ")) << line;
      fs::remove(dir + "/" + line.substr(8));
    }

    const std::vector<std::string> switches =
        history ? std::vector<std::string>{"--history"} : std::vector<std::string>{};
    const std::string from_dir = dir + "-from-dir", from_container = dir + "-from-container";
    const ProcessResult a = run(dir, "", switches, from_dir);
    const ProcessResult b = run(packed, "", switches, from_container);
    EXPECT_EQ(a.out, "Exported plaintext to: " + from_dir + "\n");
    EXPECT_EQ(b.out, "Exported plaintext to: " + from_container + "\n");
    EXPECT_EQ(a.err, b.err);
    EXPECT_EQ(a.exit_code, b.exit_code);
    EXPECT_NE(a.err.find("exported 6 note(s)"), std::string::npos) << a.err;
    const auto tree = tree_of(from_dir);
    EXPECT_GT(tree.size(), 8u);
    EXPECT_EQ(tree_of(from_container), tree);
    EXPECT_EQ(tree.count("snapshots"), history ? 1u : 0u);
    EXPECT_TRUE(list_names(tmp_).empty());
  }
}

}  // namespace
}  // namespace vorn::test
