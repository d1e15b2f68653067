// Backup containers given to the built program: every container error the user can meet,
// with its exact line, and that nothing is left in the temporary directory afterwards.
// Valid containers come from the independent generator (tools/vaultgen); skipped without node.

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "format/test_backup_container.h"
#include "tests/e2e/child_process.h"

namespace vorn::e2e {
namespace {

using testing::container_bytes;
using testing::container_entry;
using testing::container_header;
using testing::set_be;
using Member = testing::ContainerMemberBytes;

const std::string kNote = "notes/0192f0c1-7b3a-7c4d-8e5f-a1b2c3d4e5f6.vrn";
const std::string kProgress = "Deriving the vault key (Argon2id, ~1-3 s)... ";
const std::string kNotValid = "vorn-decrypt: not a valid .vorn-backup container: ";

std::string read_file(const std::string& p) {
  std::stringstream content;
  content << std::ifstream(p, std::ios::binary).rdbuf();
  return content.str();
}

void write_file(const std::string& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
  }
  return names;
}

class ContainerE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("node --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "node not available";
    std::string pattern = "/tmp/vorn-container-e2e-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    scratch_ = pattern;
    tmp_ = scratch_ + "/tmp";
    ASSERT_EQ(::mkdir(tmp_.c_str(), 0700), 0);

    // A generated vault with password "pw", two more members, packed by the generator.
    vault_ = scratch_ + "/vault";
    ASSERT_EQ(node({"tools/vaultgen/gen.mjs", "--seed", "5", "--generation", "NTV6",
                    "--password", "pw", "--out", vault_}), 0);
    ASSERT_EQ(::mkdir((vault_ + "/notes").c_str(), 0700), 0);
    write_file(vault_ + "/" + kNote, std::string(70'000, 'n'));  // more than one chunk
    write_file(vault_ + "/vault.prefs", "prefs");
    const std::string packed = scratch_ + "/vault.vorn-backup";
    ASSERT_EQ(node({"tools/vaultgen/container.mjs", "--dir", vault_, "--out", packed}), 0);
    valid_ = read_file(packed);
    meta_ = read_file(vault_ + "/vault.meta");
  }
  void TearDown() override {
    if (!scratch_.empty()) std::system(("rm -rf '" + scratch_ + "'").c_str());
  }

  int node(std::vector<std::string> args) {
    ProcessOptions gen;
    gen.args = {"node"};
    gen.args.insert(gen.args.end(), args.begin(), args.end());
    gen.working_dir = VORN_SOURCE_DIR;
    const ProcessResult made = run_process("/usr/bin/env", gen);
    EXPECT_EQ(made.exit_code, 0) << made.err;
    return made.exit_code;
  }

  ProcessResult run(const std::string& input, const std::string& tmpdir = "") {
    ProcessOptions options;
    options.args = {input, scratch_ + "/out"};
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

  std::string scratch_, tmp_, vault_, valid_, meta_;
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
       changed([](std::string& b) { set_be(b, testing::kContainerCountAt, 1'048'577, 4); }),
       "backup container member_count exceeds the reference ceiling"},
      {"member count at the ceiling",
       changed([](std::string& b) { set_be(b, testing::kContainerCountAt, 1'048'576, 4); }),
       "backup container length fields are inconsistent"},
      {"member table over the ceiling",
       changed([](std::string& b) { set_be(b, testing::kContainerTableAt, 16'777'217, 4); }),
       "backup container member table exceeds the reference ceiling"},
      {"a byte after the payload", valid_ + "x", "backup container length fields are inconsistent"},
      {"ends early", valid_.substr(0, valid_.size() - 1),
       "backup container length fields are inconsistent"},
      {"payload length lies",
       changed([&](std::string& b) {
         set_be(b, testing::kContainerPayloadAt, ~std::uint64_t{0} - 10, 8);
       }),
       "backup container length fields are inconsistent"},
      {"path with ..", with({{"../vault.meta", meta_}}), "backup container member path is invalid"},
      {"path with a leading /", with({{"/vault.meta", meta_}}),
       "backup container member path is invalid"},
      {"path with a backslash", with({{"notes\\x", meta_}}), "backup container member path is invalid"},
      {"path with NUL", with({{std::string("vault.meta\0", 11), meta_}}),
       "backup container member path is invalid"},
      {"path with a doubled /", with({{"notes//x", meta_}}), "backup container member path is invalid"},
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
    EXPECT_EQ(r.err, kNotValid + c.message + "\n");
    EXPECT_EQ(names_in(tmp_), std::vector<std::string>{});
    EXPECT_EQ(names_in(scratch_ + "/out"), std::vector<std::string>{});
  }
}

TEST_F(ContainerE2e, AnUnreadableContainerIsAnIoFailure) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
  const std::string p = container_file(valid_);
  ASSERT_EQ(::chmod(p.c_str(), 0), 0);
  const ProcessResult r = run(p);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, kNotValid + "backup container io failure\n");
  EXPECT_TRUE(names_in(tmp_).empty());
}

TEST_F(ContainerE2e, TempDirThatCannotBeCreated) {
  const ProcessResult r = run(container_file(valid_), scratch_ + "/no-such-tmp");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "vorn-decrypt: could not create temp dir: No such file or directory\n");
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
  EXPECT_TRUE(names_in(tmp_).empty());

  const ProcessResult right = run(p);
  EXPECT_TRUE(right.err.starts_with(kProgress + "done\n")) << right.err;
  EXPECT_TRUE(names_in(tmp_).empty());
}

}  // namespace
}  // namespace vorn::e2e
