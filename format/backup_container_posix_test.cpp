// SPDX-License-Identifier: Apache-2.0
#include "format/backup_container.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/changing_env.h"
#include "tests/support/container_bytes.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "platform/crypto.h"
#include "platform/forwarding_env.h"
#include "platform/path.h"

namespace vorn {
namespace {

using test::bytes_of;
using test::dir_names;
using test::read_text;
using test::TempDir;

using Kind = ContainerErrorKind;

// The two uuids differ only in their last digit, which is enough to build a snapshot path naming
// two different notes.
const std::string kUuid = "0192f0c1-7b3a-7c4d-8e5f-a1b2c3d4e5f6";
const std::string kUuid2 = "0192f0c1-7b3a-7c4d-8e5f-a1b2c3d4e5f7";
const std::string kNote = "notes/" + kUuid + ".vrn";
const std::string kAttachment = "attachments/" + std::string(64, 'a');

using Member = test::ContainerMemberBytes;
using test::set_be;
// Offsets of header fields that the hostile cases overwrite in place with `set_be`, leaving the
// rest of a valid container as it was.
constexpr std::size_t kCountAt = test::kContainerCountAt;
constexpr std::size_t kPayloadAt = test::kContainerPayloadAt;
constexpr std::size_t kTableAt = test::kContainerTableAt;

// The length and hash go in as given, not derived from any content, so a test can make an entry
// claim a length or hash that nothing in the payload has.
std::string entry(std::string_view path, std::uint64_t length,
                  const std::array<std::uint8_t, 32>& hash) {
  return test::container_entry(path, length, hash);
}
// The three numbers are independent of the bytes appended after them: the caller keeps them in
// step, or breaks them on purpose.
std::string header(std::uint32_t count, std::uint64_t payload, std::uint32_t table) {
  return test::container_header(count, payload, table);
}
// Members are laid out in the order given, neither sorted nor made unique. The duplicate and
// out-of-order cases rely on that.
std::string container_of(const std::vector<Member>& members) {
  return test::container_bytes(members);
}
// The path is hashed together with the content, so two empty members with different paths still
// have different hashes, and a member's content cannot be moved to another path unnoticed.
std::array<std::uint8_t, 32> member_hash(std::string_view path, std::string_view content) {
  return test::container_member_hash(path, content);
}

// Ordered by path as unsigned bytes, as the format demands. Many tests count on this exact list:
// the attachment comes first and spans two chunks, the memory is empty and so has no chunk, the
// note is the third file created, and vault.prefs holds the last byte of the file. The entries
// take 118 + 83 + 88 + 130 + 52 + 53 = 524 bytes, so the payload starts at 22 + 524 = 546 and the
// whole file is 70,577 bytes.
const std::vector<Member> kSample = {
    {kAttachment, std::string(70'000, 'x')},  // more than one 64 KiB chunk
    {"memories/" + std::string(32, '0'), ""},
    {kNote, "note blob"},
    {"snapshots/" + kUuid + "__" + kUuid2 + ".vrn", "snapshot blob"},
    {"vault.meta", "meta"},
    {"vault.prefs", "prefs"},
};

// The payload length of kSample: its member table ends this many bytes before the end.
constexpr std::size_t kSamplePayload = 70'000 + 9 + 13 + 4 + 5;

// The reader's progress and its cancellation token: counts the token's questions and
// cancels from the `cancel_at`-th on.
class Answers final : public ProgressObserver, public CancelToken {
 public:
  // The count goes up before it is compared, so cancel_at = 1 refuses the very first question.
  // Once reached, every later question is answered true as well.
  bool cancelled() const noexcept override {
    ++questions;
    return cancel_at != 0 && questions >= cancel_at;
  }
  // Each report is kept as one string such as "1/6 verify", so a test can compare the whole
  // sequence, order included.
  void progress(std::uint32_t done, std::uint32_t total, std::string_view stage) override {
    reports.push_back(std::to_string(done) + "/" + std::to_string(total) + " " +
                      std::string(stage));
  }
  int cancel_at = 0;  // 0: never
  // Mutable because `cancelled` is const in the interface but has to count its calls.
  mutable int questions = 0;
  std::vector<std::string> reports;
};

// GoogleTest builds a new fixture for each test, so tests share no directory. Within one test the
// helpers write to one default name, and a second `write` replaces the container of the first.
class BackupContainerTest : public ::testing::Test {
 protected:
  // A fatal assertion here keeps the test body from running without a usable directory.
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }

  // Loops write the same name again, so the file of the round before is removed first. The result
  // of the removal is ignored, since in the first round there is nothing to remove.
  std::string write(const std::string& bytes, const std::string& name = "c.vorn-backup") {
    const std::string p = dir_.at(name);
    (void)Env::system().remove_file(p);
    // EXPECT rather than ASSERT: a fatal assertion returns without a value, which does not compile
    // in a function that returns one. The same holds for the helpers below.
    EXPECT_TRUE(test::write_new_file(p, bytes));
    return p;
  }
  // Header and table written, the payload left as a hole of `payload` zero bytes.
  std::string write_sparse(const std::string& head, std::uint64_t payload) {
    const std::string p = write(head);
    // Truncating to a length beyond the end extends the file, and the added range reads as zeros.
    // A 68 MB payload therefore need not be written out.
    EXPECT_EQ(::truncate(p.c_str(), static_cast<off_t>(head.size() + payload)), 0);
    return p;
  }
  // One Answers serves as both progress and token and lives only for this call; its cancel_at
  // stays 0, so nothing is cancelled. Tests that look at the reports or questions call
  // `open_backup_container` themselves.
  std::expected<BackupContainer, ContainerError> open(const std::string& p,
                                                      Env& env = Env::system()) {
    Answers answers;
    return open_backup_container(env, p, answers, answers);
  }
  Kind open_error(const std::string& bytes) {
    auto opened = open(write(bytes));
    EXPECT_FALSE(opened.has_value());
    // error() may only be asked of a failed result. If the container opened after all, the EXPECT
    // has already failed the test, and IoFailure is a filler that no case in the table expects.
    return opened ? Kind::IoFailure : opened.error().kind;
  }

  TempDir dir_;
};

// --- paths and families -----------------------------------------------------------------------

TEST(CheckMemberPath, Table) {
  // Only components that are exactly "." or ".." are refused, so "..a/b.." passes. The NUL case
  // gives its length, 10 + 1 + 1 = 12: built from the bare literal, the string would end at the
  // NUL and become the valid "vault.meta".
  const struct {
    std::string path;
    bool valid;
  } cases[] = {
      {"vault.meta", true},
      {"a/b/c", true},
      {"..a/b..", true},
      {std::string(1024, 'a'), true},
      {std::string(1025, 'a'), false},
      {"", false},
      {"/vault.meta", false},
      {"../vault.meta", false},
      {"notes/../vault.meta", false},
      {"notes/..", false},
      {"./vault.meta", false},
      {"notes/.", false},
      {"notes//x", false},
      {"notes/", false},
      {"notes\\x", false},
      {std::string("vault.meta\0x", 12), false},
  };
  for (const auto& c : cases) EXPECT_EQ(check_member_path(c.path), c.valid) << c.path;
}

TEST(MemberFamily, EveryPatternAndItsNearMisses) {
  using F = ContainerFamily;
  const std::string hex32(32, 'f'), hex64(64, '9');
  const struct {
    std::string path;
    // An empty {} here is an optional without a value, meaning no family. It is not the enumerator
    // with value 0, which is VaultMeta.
    std::optional<F> family;
  } cases[] = {
      {"vault.meta", F::VaultMeta},
      {"vault.prefs", F::VaultPrefs},
      {"vault.dictionary", F::VaultDictionary},
      {"vault.themes", F::VaultThemes},
      {"notes/" + kUuid + ".vrn", F::Note},
      {"snapshots/" + kUuid + "__" + kUuid2 + ".vrn", F::Snapshot},
      {"vault.attachments", F::AttachmentsCatalog},
      {"attachments/" + hex64, F::Attachment},
      {"vault.chats", F::ChatsIndex},
      {"chats/" + hex32, F::Chat},
      {"vault.agent-memory", F::AgentMemory},
      {"memories/" + hex32, F::Memory},
      {"vault.personality", F::Personality},
      {"vault.member-names", F::MemberNames},
      {"vault.device-bindings", F::DeviceBindings},
      // Near misses.
      {"Vault.meta", {}},
      {"vault.meta.bak", {}},
      {"vault", {}},
      {"notes/0192F0C1-7b3a-7c4d-8e5f-a1b2c3d4e5f6.vrn", {}},  // uppercase hex
      {"notes/0192f0c1-7b3a-7c4d-8e5f-a1b2c3d4e5f.vrn", {}},   // 35 characters
      {"notes/0192f0c1x7b3a-7c4d-8e5f-a1b2c3d4e5f6.vrn", {}},  // no dash at 8
      {"notes/0192f0c17b3a7c4d8e5fa1b2c3d4e5f6.vrn", {}},      // no dashes at all
      {"notes/" + kUuid + ".VRN", {}},
      {"notes/" + kUuid, {}},
      {"notes/sub/" + kUuid + ".vrn", {}},
      {"snapshots/" + kUuid + ".vrn", {}},
      {"snapshots/" + kUuid + "_" + kUuid2 + ".vrn", {}},
      {"snapshots/" + kUuid + "___" + kUuid2 + ".vrn", {}},
      {"snapshots/" + kUuid + "__" + kUuid2 + "__" + kUuid + ".vrn", {}},
      {"snapshots/" + kUuid + "__" + kUuid2, {}},
      {"attachments/" + hex64 + "0", {}},
      {"attachments/" + std::string(63, '9'), {}},
      {"attachments/" + std::string(63, '9') + "A", {}},
      {"attachments/" + std::string(63, '9') + "g", {}},
      {"chats/" + hex64, {}},
      {"memories/" + std::string(31, 'f'), {}},
      {"captures/x", {}},
      {"pending-shares/sealed/x", {}},
      {"vault.meta/x", {}},
  };
  // A failure is recorded and the loop goes on, so one run shows every path that is matched
  // wrongly.
  for (const auto& c : cases) EXPECT_EQ(member_family(c.path), c.family) << c.path;
}

// --- open_backup_container ----------------------------------------------------------------

TEST_F(BackupContainerTest, ReadsAndVerifiesAValidContainer) {
  Answers answers;
  auto opened =
      open_backup_container(Env::system(), write(container_of(kSample)), answers, answers);
  // The streamed text is evaluated only when the assertion fails, so error() is not called on a
  // container that opened. The cast is there because a scoped enum has no stream output of its
  // own.
  ASSERT_TRUE(opened.has_value()) << static_cast<int>(opened.error().kind);
  ASSERT_EQ(opened->members.size(), kSample.size());
  for (std::size_t i = 0; i < kSample.size(); ++i) {
    // `path` returns a view into the container's own member table, valid only as long as `opened`
    // is alive and its table untouched.
    EXPECT_EQ(opened->path(opened->members[i]), kSample[i].path);
    EXPECT_EQ(opened->members[i].content_length, kSample[i].content.size());
  }
  // One report follows each member once it is hashed, and the empty memory gets its report like
  // the others.
  EXPECT_EQ(answers.reports, (std::vector<std::string>{"1/6 verify", "2/6 verify", "3/6 verify",
                                                       "4/6 verify", "5/6 verify", "6/6 verify"}));
  // Before each member, and before each chunk: two for the 70,000-byte attachment, one for
  // each other non-empty member.
  EXPECT_EQ(answers.questions, 6 + 2 + 4);
}

TEST_F(BackupContainerTest, HostileContainers) {
  const std::string valid = container_of(kSample);
  // Each change works on a fresh copy of the valid container, so a case carries its own alteration
  // and none from the case before.
  auto changed = [&](const std::function<void(std::string&)>& change) {
    std::string bytes = valid;
    change(bytes);
    return bytes;
  };
  // A container with one member whose table entry is given raw.
  auto with_entry = [](const std::string& raw_entry, const std::string& payload) {
    // The header's table and payload lengths are taken from the actual strings, so they agree with
    // the file size and the entry itself is left as the only thing wrong.
    return header(1, payload.size(), static_cast<std::uint32_t>(raw_entry.size())) + raw_entry +
           payload;
  };
  // Lengths and hash are computed for the path given, so a refusal can only come from the path.
  auto one = [](const std::string& path, const std::string& content) {
    return container_of({{path, content}});
  };
  // An all-zero hash will do in these cases because each of them must be refused before any
  // content is hashed.
  const std::array<std::uint8_t, 32> zero_hash{};
  // The boundary cases sit one step past a limit, or right on it. A count of 1,048,576 passes the
  // ceiling but cannot fit a 524-byte table, hence LengthsInconsistent. A payload length of 2^64 -
  // 1 makes 22 + 524 + length wrap to 545 in 64 bits. The vault.meta entry takes 42 + 10 = 52
  // bytes and is cut to 51. At size - kSamplePayload = 546 lies the first content byte, and one
  // before it the last byte of the vault.prefs hash.
  const struct {
    const char* what;
    std::string bytes;
    Kind kind;
  } cases[] = {
      {"empty file", "", Kind::TooShort},
      {"21 bytes", valid.substr(0, 21), Kind::TooShort},
      {"magic", changed([](std::string& b) { b[3] = '2'; }), Kind::MagicMismatch},
      {"version", changed([](std::string& b) { b[4] = 2; }), Kind::VersionMismatch},
      {"reserved", changed([](std::string& b) { b[5] = 1; }), Kind::ReservedNotZero},
      {"member count over the ceiling",
       changed([](std::string& b) { set_be(b, kCountAt, 1'048'577, 4); }),
       Kind::MemberCountCeiling},
      {"member count at the ceiling",
       changed([](std::string& b) { set_be(b, kCountAt, 1'048'576, 4); }),
       Kind::LengthsInconsistent},
      {"member table over the ceiling",
       changed([](std::string& b) { set_be(b, kTableAt, 16'777'217, 4); }),
       Kind::MemberTableCeiling},
      {"one byte after the payload", valid + "x", Kind::LengthsInconsistent},
      {"ends one byte early", valid.substr(0, valid.size() - 1), Kind::LengthsInconsistent},
      {"header only", valid.substr(0, kContainerHeaderSize), Kind::LengthsInconsistent},
      {"payload length overflows",
       changed([](std::string& b) { set_be(b, kPayloadAt, ~std::uint64_t{0}, 8); }),
       Kind::LengthsInconsistent},
      {"count says one more member than the table holds",
       changed([](std::string& b) { set_be(b, kCountAt, 7, 4); }), Kind::LengthsInconsistent},
      {"count says one member fewer", changed([](std::string& b) { set_be(b, kCountAt, 5, 4); }),
       Kind::LengthsInconsistent},
      {"path length 0", with_entry(entry("", 0, zero_hash), ""), Kind::PathInvalid},
      {"path length 1025", with_entry(entry(std::string(1025, 'a'), 0, zero_hash), ""),
       Kind::PathInvalid},
      {"path longer than the table",
       with_entry(entry("vault.meta", 0, zero_hash).substr(0, 51), ""), Kind::LengthsInconsistent},
      {"path not UTF-8", one("notes/\xff", "x"), Kind::PathInvalid},
      {"path with ..", one("../vault.meta", "x"), Kind::PathInvalid},
      {"path with a leading /", one("/vault.meta", "x"), Kind::PathInvalid},
      {"path with a backslash", one("notes\\" + kUuid + ".vrn", "x"), Kind::PathInvalid},
      {"path with NUL", one(std::string("vault.meta\0", 11), "x"), Kind::PathInvalid},
      {"path with a doubled /", one("notes//" + kUuid + ".vrn", "x"), Kind::PathInvalid},
      {"path in no family", one("captures/note.vrn", "x"), Kind::PathNotAllowlisted},
      {"uppercase uuid", one("notes/0192F0C1-7B3A-7C4D-8E5F-A1B2C3D4E5F6.vrn", "x"),
       Kind::PathNotAllowlisted},
      {"same path twice", container_of({{"vault.meta", "a"}, {"vault.meta", "b"}}),
       Kind::DuplicatePath},
      {"out of order", container_of({{"vault.prefs", "a"}, {"vault.meta", "b"}}),
       Kind::NotCanonicalOrder},
      {"notes after vault.prefs",
       container_of({{"vault.prefs", "a"}, {"notes/" + kUuid + ".vrn", "b"}}),
       Kind::NotCanonicalOrder},
      {"vault.meta over its cap",
       with_entry(entry("vault.meta", 65'982, zero_hash), std::string(65'982, 'm')),
       Kind::LengthOverFamilyCap},
      {"a flipped byte in the first member",
       changed([](std::string& b) { b[b.size() - kSamplePayload] ^= 1; }), Kind::HashMismatch},
      {"a flipped byte in the last member", changed([](std::string& b) { b[b.size() - 1] ^= 1; }),
       Kind::HashMismatch},
      {"a wrong hash in the last member",
       changed([](std::string& b) { b[b.size() - kSamplePayload - 1] ^= 1; }), Kind::HashMismatch},
  };
  for (const auto& c : cases) EXPECT_EQ(open_error(c.bytes), c.kind) << c.what;
}

TEST_F(BackupContainerTest, EmptyContainerIsAcceptedAndExtractsNothing) {
  // With no members the file is just the 22-byte header, one byte more than TooShort. The "header
  // only" case above has the same size but is refused, because its header still promises a table
  // and a payload.
  const std::string p = write(header(0, 0, 0));
  auto opened = open(p);
  ASSERT_TRUE(opened.has_value());
  EXPECT_TRUE(opened->members.empty());
  const std::string target = dir_.at("out");
  // The extraction expects the target to exist and creates only what lies below it.
  ASSERT_TRUE(Env::system().create_dir(target, 0700).has_value());
  Answers answers;
  EXPECT_TRUE(extract_backup_container(Env::system(), *opened, target, answers).has_value());
  EXPECT_TRUE(dir_names(target).empty());
}

TEST_F(BackupContainerTest, EveryFamilyCapIsEnforced) {
  // Header and table only: the length check comes before any content is read.
  const std::string hex32(32, 'c');
  // The caps are written out here instead of taken from `family_cap`, so a cap altered by accident
  // in the code fails this test.
  const std::pair<std::string, std::uint64_t> caps[] = {
      {"vault.meta", 65'981},
      {"vault.prefs", 65'602},
      {"vault.dictionary", 4'194'370},
      {"vault.themes", 4'194'370},
      {kNote, 17'825'792},
      {"snapshots/" + kUuid + "__" + kUuid2 + ".vrn", 17'825'792},
      {"vault.attachments", 17'825'792},
      {kAttachment, 68'157'440},
      {"vault.chats", 4'194'370},
      {"chats/" + hex32, 17'825'792},
      {"vault.agent-memory", 1'048'642},
      {"memories/" + hex32, 262'210},
      {"vault.personality", 262'210},
      {"vault.member-names", 4'194'370},
      {"vault.device-bindings", 4'194'370},
  };
  for (const auto& [member_path, cap] : caps) {
    // Content length and payload length are both cap + 1, so the lengths agree with each other and
    // with the file, and only the cap can refuse the entry. The hash stays zero, as it is not
    // reached.
    const std::string table = entry(member_path, cap + 1, {});
    const std::string p =
        write_sparse(header(1, cap + 1, static_cast<std::uint32_t>(table.size())) + table, cap + 1);
    auto opened = open(p);
    ASSERT_FALSE(opened.has_value()) << member_path;
    EXPECT_EQ(opened.error().kind, Kind::LengthOverFamilyCap) << member_path;
  }
  // The largest member at its cap is accepted (zeros, streamed from a sparse file).
  const std::string zeros(68'157'440, '\0');
  // The hash is taken over real zeros in memory, and the hole in the file reads as the same bytes,
  // so this member has to verify.
  const std::string table = entry(kAttachment, zeros.size(), member_hash(kAttachment, zeros));
  const std::string p = write_sparse(
      header(1, zeros.size(), static_cast<std::uint32_t>(table.size())) + table, zeros.size());
  EXPECT_TRUE(open(p).has_value());
}

TEST_F(BackupContainerTest, AMemberTableOfExactly16MiBIsAccepted) {
  // 209,682 chat entries of 80 bytes and 32 memory entries of 83 bytes: 16,777,216 bytes.
  std::string table;
  // A chat path has 6 + 32 = 38 bytes and a memory path 9 + 32 = 41, so the entries take 80 and 83
  // bytes: 209,682 * 80 + 32 * 83 = 16,774,560 + 2,656 = 16,777,216, the ceiling itself.
  table.reserve(16'777'216);
  // Fills in hex digits from the right over a row of zeros: 26 (0x1a) puts 'a' at index 31, then
  // '1' at index 30, and stops as nothing is left. With a fixed width, and '0' to '9' sorting
  // before 'a' to 'f', counting up yields names in ascending byte order.
  auto hex_name = [](std::uint64_t n) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string name(32, '0');
    for (int i = 31; i >= 0 && n > 0; --i, n >>= 4)
      name[static_cast<std::size_t>(i)] = digits[n & 15];
    return name;
  };
  // The chats have to come before the memories, since "chats/" sorts before "memories/" and the
  // reader refuses a table out of order.
  for (std::uint64_t i = 0; i < 209'682; ++i) {
    const std::string p = "chats/" + hex_name(i);
    // The content is empty each time, but the hash still has to be computed per entry because it
    // covers the path.
    table += entry(p, 0, member_hash(p, ""));
  }
  for (std::uint64_t i = 0; i < 32; ++i) {
    const std::string p = "memories/" + hex_name(i);
    table += entry(p, 0, member_hash(p, ""));
  }
  // Guards the arithmetic: a table a few bytes short would also be accepted, and the test would no
  // longer touch the ceiling.
  ASSERT_EQ(table.size(), 16'777'216u);
  // The payload length is 0 because every member is empty, so the file ends where the table does.
  auto opened = open(write(header(209'714, 0, static_cast<std::uint32_t>(table.size())) + table));
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->members.size(), 209'714u);
}

// A file whose reads fail, or end early, after `good_bytes`.
class FailingFile final : public ReadableFile {
 public:
  // The budget counts bytes delivered over the life of the descriptor, not a position in the file.
  // Seeking back does not restore it, so bytes read by a verification are gone when the extraction
  // starts.
  FailingFile(std::unique_ptr<ReadableFile> inner, std::uint64_t good_bytes, bool eof)
      : inner_(std::move(inner)), good_left_(good_bytes), eof_(eof) {}
  IoResult<std::size_t> read(std::span<std::uint8_t> out) override {
    // With the budget spent, a read returns either 0 bytes, which is how the end of a file looks,
    // or EIO.
    if (good_left_ == 0) {
      if (eof_) return 0;
      return std::unexpected(IoError::from_errno(EIO));
    }
    // A read is cut to what is left of the budget: with 10 good bytes and 22 asked for, it
    // delivers 10 and the next read fails. The count returned never exceeds the budget, so the
    // subtraction cannot wrap below zero.
    auto n = inner_->read(out.first(std::min<std::size_t>(out.size(), good_left_)));
    if (n) good_left_ -= *n;
    return n;
  }
  IoResult<void> seek(std::uint64_t offset) override { return inner_->seek(offset); }
  IoResult<std::uint64_t> seek_end() override { return inner_->seek_end(); }
  // Size, time and identity come from the real file, which has not changed. A failed read
  // therefore stays an IoFailure and is not taken for ChangedWhileRead.
  IoResult<FileInfo> info() override { return inner_->info(); }

 private:
  std::unique_ptr<ReadableFile> inner_;
  std::uint64_t good_left_;
  bool eof_;
};

// Passes calls on to the system but can fail an open, the reads of an opened file, or one file
// creation. The switches are public fields that a test sets between calls.
class FaultyEnv final : public ForwardingEnv {
 public:
  FaultyEnv() : ForwardingEnv(Env::system()) {}
  IoResult<std::unique_ptr<ReadableFile>> open_sequential(const std::string& p) override {
    if (open_fails) return std::unexpected(IoError::from_errno(EACCES));
    auto opened = inner().open_sequential(p);
    // An open that failed by itself keeps its own error, and without a budget the real file is
    // handed out unwrapped. The budget is copied at this moment, so setting read_fails_after later
    // does not affect a file already open.
    if (!opened || !read_fails_after) return opened;
    return std::unique_ptr<ReadableFile>(
        new FailingFile(std::move(*opened), *read_fails_after, read_ends_early));
  }
  IoResult<std::unique_ptr<WritableFile>> create_exclusive(const std::string& p,
                                                           std::uint32_t mode) override {
    // Counts every creation, also when no failure is wanted: the first gives 1, so a
    // create_fails_at of 0 never matches. Exactly one creation fails, and those after it go
    // through again.
    if (++files_created == create_fails_at) return std::unexpected(IoError::from_errno(ENOSPC));
    return inner().create_exclusive(p, mode);
  }
  bool open_fails = false;
  // No value means that reads do not fail; 0 would fail the very first one.
  std::optional<std::uint64_t> read_fails_after;
  bool read_ends_early = false;
  int files_created = 0;
  int create_fails_at = 0;
};

TEST_F(BackupContainerTest, IoFailuresCarryTheirCause) {
  const std::string p = write(container_of(kSample));
  // The byte counts pick the part being read: 10 falls inside the 22-byte header, 30 inside the
  // table (bytes 22 to 545), and 5,000 inside the first member's content, which starts at 546.
  const struct {
    const char* what;
    bool open_fails;
    std::optional<std::uint64_t> fails_after;
    bool ends_early;
    IoErrorKind io;
  } cases[] = {
      {"open", true, {}, false, IoErrorKind::PermissionDenied},
      {"header read", false, 10, false, IoErrorKind::Other},
      {"table read", false, 30, false, IoErrorKind::Other},
      {"content read", false, 5'000, false, IoErrorKind::Other},
      {"file ends while the contents are read", false, 5'000, true, IoErrorKind::UnexpectedEof},
  };
  for (const auto& c : cases) {
    FaultyEnv env;
    env.open_fails = c.open_fails;
    env.read_fails_after = c.fails_after;
    env.read_ends_early = c.ends_early;
    auto opened = open(p, env);
    ASSERT_FALSE(opened.has_value()) << c.what;
    EXPECT_EQ(opened.error().kind, Kind::IoFailure) << c.what;
    EXPECT_EQ(opened.error().cause.error.kind, c.io) << c.what;
    // A failed open is also reported as Reading, so a caller cannot tell it from a failed read by
    // the operation alone.
    EXPECT_EQ(opened.error().cause.operation, IoOperation::Reading) << c.what;
    EXPECT_EQ(opened.error().cause.path, p) << c.what;
  }
  // This goes through the real system, so the NotFound comes from an actual failed open and not
  // from an injected error.
  auto missing = open(dir_.at("missing"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, Kind::IoFailure);
  EXPECT_EQ(missing.error().cause.error.kind, IoErrorKind::NotFound);
  EXPECT_EQ(missing.error().cause.path, dir_.at("missing"));
}

TEST_F(BackupContainerTest, TheProgressCanStopTheVerification) {
  const std::string p = write(container_of(kSample));
  // The 1st question comes before the first member, the 2nd and 3rd before its two chunks,
  // the 4th before the second member.
  for (int stop_at : {1, 2, 3, 4, 12}) {
    // Question 12 is the last one (6 members + 6 chunks) and comes before the only chunk of
    // vault.prefs, so five members have been reported by then.
    Answers answers;
    answers.cancel_at = stop_at;
    auto opened = open_backup_container(Env::system(), p, answers, answers);
    ASSERT_FALSE(opened.has_value()) << stop_at;
    EXPECT_EQ(opened.error().kind, Kind::Cancelled) << stop_at;
    // An exact count shows that the reader stops at the first true and does not ask again on its
    // way out.
    EXPECT_EQ(answers.questions, stop_at);
    EXPECT_EQ(answers.reports.size(), stop_at <= 3 ? 0u : stop_at == 4 ? 1u : 5u) << stop_at;
  }
}

// --- extract_backup_container -------------------------------------------------------------

TEST_F(BackupContainerTest, ExtractionRecreatesEveryMember) {
  const std::string p = write(container_of(kSample));
  auto opened = open(p);
  ASSERT_TRUE(opened.has_value());
  const std::string target = dir_.at("out");
  ASSERT_TRUE(Env::system().create_dir(target, 0700).has_value());
  Answers answers;
  ASSERT_TRUE(extract_backup_container(Env::system(), *opened, target, answers).has_value());
  EXPECT_EQ(dir_names(target),
            (std::vector<std::string>{"attachments", "memories", "notes", "snapshots", "vault.meta",
                                      "vault.prefs"}));
  for (const Member& m : kSample) {
    EXPECT_EQ(read_text(path::join(target, m.path)), m.content) << m.path;
    struct stat st;
    ASSERT_EQ(::stat(path::join(target, m.path).c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also holds and leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << m.path;
  }
  struct stat st;
  // The "notes" directory is checked because the extraction made it; the target's own mode was
  // chosen by the test.
  ASSERT_EQ(::stat(path::join(target, "notes").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(BackupContainerTest, ExtractionFailuresStopAndLeaveWhatWasWritten) {
  const std::string container = container_of(kSample);
  const std::string p = write(container);
  // `left` lists the top level of the target. A directory is made before the file in it, so
  // "notes" is there although creating the note failed. After 65,536 bytes the first chunk of the
  // attachment has been read and the second read fails. The extraction asks the token once per
  // chunk, so the second question falls before the attachment's second chunk.
  const struct {
    const char* what;
    std::optional<std::uint64_t> fails_after;  // bytes the extraction reads before a failure
    int create_fails_at;
    int cancel_at;
    Kind kind;
    IoOperation operation;
    IoErrorKind io;
    std::string failed_member;  // the member file the cause names; empty: the container
    std::vector<std::string> left;
  } cases[] = {
      {"third file",
       {},
       3,
       0,
       Kind::IoFailure,
       IoOperation::Creating,
       IoErrorKind::StorageFull,
       kNote,
       {"attachments", "memories", "notes"}},
      {"a read inside the first member",
       65'536,
       0,
       0,
       Kind::IoFailure,
       IoOperation::Reading,
       IoErrorKind::Other,
       "",
       {"attachments"}},
      {"cancelled in the second chunk",
       {},
       0,
       2,
       Kind::Cancelled,
       IoOperation::None,
       IoErrorKind::Other,
       "",
       {"attachments"}},
  };
  for (const auto& c : cases) {
    const std::string target = dir_.at(std::string("out-") + c.what);
    ASSERT_TRUE(Env::system().create_dir(target, 0700).has_value());
    FaultyEnv env;
    // The one descriptor is read whole by the verification first.
    if (c.fails_after) env.read_fails_after = container.size() + *c.fails_after;
    auto opened = open(p, env);
    ASSERT_TRUE(opened.has_value()) << c.what;
    env.create_fails_at = c.create_fails_at;
    // A new Answers counts the extraction's questions alone; those of the verification went to the
    // one inside `open`.
    Answers answers;
    answers.cancel_at = c.cancel_at;
    auto extracted = extract_backup_container(env, *opened, target, answers);
    ASSERT_FALSE(extracted.has_value()) << c.what;
    const ContainerError& error = extracted.error();
    EXPECT_EQ(error.kind, c.kind) << c.what;
    EXPECT_EQ(error.cause.operation, c.operation) << c.what;
    EXPECT_EQ(error.cause.error.kind, c.io) << c.what;
    // A cancellation has no failed system call behind it, so its cause names no operation and
    // there is no path to compare.
    if (c.operation != IoOperation::None) {
      EXPECT_EQ(error.cause.path, c.failed_member.empty() ? p : path::join(target, c.failed_member))
          << c.what;
    }
    EXPECT_EQ(dir_names(target), c.left) << c.what;
  }
}

// --- a container that changes while it is held -------------------------------------------

// Every way the file can change after its verification: nothing other than the verified bytes
// is extracted or read. A byte rewritten with its size and time restored leaves the metadata
// as it was: only the second hash of what is copied catches it.
TEST_F(BackupContainerTest, AFileChangedAfterItsVerificationIsNeverExtractedOrRead) {
  const std::string container = container_of(kSample);
  // Where the last member starts: 70,577 - 5 = 70,572, the same as the payload offset plus all the
  // lengths before it.
  const std::uint64_t last_at = container.size() - kSample.back().content.size();
  for (const test::FileChange change : test::kAllFileChanges) {
    SCOPED_TRACE(test::file_change_name(change));
    // Each round needs a new file and a new descriptor, as the change of the round before may have
    // altered or replaced the file.
    const std::string p = write(container);
    auto opened = open(p);
    ASSERT_TRUE(opened.has_value());
    // The offset given is the last byte of the file, inside vault.prefs, so a rewritten byte
    // damages that member and leaves the others intact.
    ASSERT_TRUE(test::change_file(p, change, container.size() - 1));

    const auto unchanged = check_container_unchanged(Env::system(), *opened);
    if (change == test::FileChange::RewriteByteKeepingTime) {
      EXPECT_TRUE(unchanged.has_value());
    } else {
      ASSERT_FALSE(unchanged.has_value());
      EXPECT_EQ(unchanged.error().kind, Kind::ChangedWhileRead);
    }
    const std::string target = dir_.at("out");
    (void)Env::system().remove_tree(target);
    ASSERT_TRUE(Env::system().create_dir(target, 0700).has_value());
    Answers answers;
    const auto extracted = extract_backup_container(Env::system(), *opened, target, answers);
    ASSERT_FALSE(extracted.has_value());
    // The members were verified when the container was opened, so bytes that no longer match count
    // as a change and not as damage, whichever check notices first.
    EXPECT_EQ(extracted.error().kind, Kind::ChangedWhileRead);

    // Read in place, the rewritten member is refused whatever the metadata says.
    if (change == test::FileChange::RewriteByteKeepingTime) {
      const auto last = read_container_member(*opened, opened->members.size() - 1, last_at);
      ASSERT_FALSE(last.has_value());
      EXPECT_EQ(last.error().kind, Kind::ChangedWhileRead);
      // The first member is still readable after the last was refused: the hash is checked per
      // member, and a read in place does not judge the rest of the file.
      const auto first = read_container_member(*opened, 0, opened->payload_offset);
      ASSERT_TRUE(first.has_value());
      EXPECT_EQ(std::string(first->begin(), first->end()), kSample.front().content);
    }
  }
}

// A change while the members are hashed is told as the change, not as what it caused (an
// early end of file, a file longer than its header says). Only a rewrite that keeps size and
// time, of a member not hashed yet, reads as damage: nothing can tell it from damage.
TEST_F(BackupContainerTest, AChangeDuringTheVerificationIsTheChange) {
  const std::string container = container_of(kSample);
  // Inside the first member, whose first chunk has been read.
  const std::uint64_t after = container.size() - kSamplePayload + 65'536;
  for (const test::FileChange change : test::kAllFileChanges) {
    SCOPED_TRACE(test::file_change_name(change));
    const std::string p = write(container);
    // The byte to rewrite is the file's last, in a member not hashed yet at that point. Its first
    // and only hash then sees the new byte, which is why that change reads as HashMismatch.
    test::ChangingEnv env(Env::system(), p, change, after, container.size() - 1);
    auto opened = open(p, env);
    // Makes sure the change really took place during the pass; otherwise the error below would say
    // nothing about it.
    ASSERT_TRUE(env.changed());
    ASSERT_FALSE(env.change_failed());
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().kind, change == test::FileChange::RewriteByteKeepingTime
                                       ? Kind::HashMismatch
                                       : Kind::ChangedWhileRead);
  }
}

// --- one pass: the members hashed by the extraction itself ------------------------------------

// Opened with its table checked only, a container's extraction is its verification: a damaged
// member is damage (not a change), also when a file before it could not be written; a change
// of the file's time during the pass is the change; verify_backup_container says the same
// without writing. What is extracted is never more than the members before the failure.
TEST_F(BackupContainerTest, AnExtractionOfAnUnverifiedContainerIsItsVerification) {
  const std::string sound = container_of(kSample);
  std::string damaged_first = sound;
  // Index 546 + 70,000 - 1 = 70,545 lies in the attachment's second chunk. The mismatch only shows
  // after the whole member was copied, so its directory exists by then.
  damaged_first[sound.size() - kSamplePayload + 70'000 - 1] ^= 1;  // the attachment's last byte
  std::string damaged_last = sound;
  damaged_last.back() ^= 1;  // vault.prefs
  // Creation 2 is the empty memory, whose directory already exists when its file fails. With a
  // damaged vault.prefs the remaining members are still hashed and HashMismatch replaces the write
  // error; in a sound container the write error stands. A damaged last member leaves every name
  // behind, because its file is written while it is being hashed.
  const struct {
    const char* what;
    const std::string& bytes;
    int create_fails_at;
    bool touched_during_pass;
    std::optional<Kind> kind;  // none: extracted whole
    std::vector<std::string> left;
  } cases[] = {
      {"sound",
       sound,
       0,
       false,
       std::nullopt,
       {"attachments", "memories", "notes", "snapshots", "vault.meta", "vault.prefs"}},
      {"a damaged last member",
       damaged_last,
       0,
       false,
       Kind::HashMismatch,
       {"attachments", "memories", "notes", "snapshots", "vault.meta", "vault.prefs"}},
      {"a damaged first member", damaged_first, 0, false, Kind::HashMismatch, {"attachments"}},
      {"a file not written before a damaged member",
       damaged_last,
       2,
       false,
       Kind::HashMismatch,
       {"attachments", "memories"}},
      {"a file not written, nothing damaged",
       sound,
       2,
       false,
       Kind::IoFailure,
       {"attachments", "memories"}},
      {"damaged and touched during the pass",
       damaged_last,
       0,
       true,
       Kind::ChangedWhileRead,
       {"attachments", "memories", "notes", "snapshots", "vault.meta", "vault.prefs"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string p = write(c.bytes);
    // TouchTime once the first chunk of the first member has been read.
    test::ChangingEnv changing(
        Env::system(), p, test::FileChange::TouchTime,
        c.touched_during_pass ? sound.size() - kSamplePayload + 65'536 : sound.size() * 2, 0);
    FaultyEnv env;
    // The cast gives both branches the common type Env&; two different derived classes have no
    // common type for the conditional operator.
    Env& reading = c.touched_during_pass ? static_cast<Env&>(changing) : env;
    Answers answers;
    auto opened = open_backup_container(reading, p, answers, answers, ContainerCheck::TableOnly);
    ASSERT_TRUE(opened.has_value());
    EXPECT_FALSE(opened->members_verified);
    // Reports are made per verified member, and TableOnly verifies none while opening.
    EXPECT_TRUE(answers.reports.empty());

    if (!c.touched_during_pass) {  // a pass of its own, which would meet the change first
      // Runs on the same descriptor as the extraction below and leaves it at another position, so
      // the extraction has to seek to the payload itself and cannot rely on where the file stands.
      const auto verified = verify_backup_container(reading, *opened, answers);
      if (c.kind == Kind::HashMismatch) {
        ASSERT_FALSE(verified.has_value());
        EXPECT_EQ(verified.error().kind, Kind::HashMismatch);
      } else {
        // This includes the case where a file will not be written: the verification creates no
        // files, so a container with nothing damaged passes.
        EXPECT_TRUE(verified.has_value());
      }
    }

    const std::string target = dir_.at(std::string("one-pass-") + c.what);
    ASSERT_TRUE(Env::system().create_dir(target, 0700).has_value());
    // Set only now, and no file has been created through this env so far, so the count matches the
    // order of the members.
    env.create_fails_at = c.create_fails_at;
    const auto extracted = extract_backup_container(reading, *opened, target, answers);
    if (!c.kind) {
      ASSERT_TRUE(extracted.has_value());
      for (const Member& m : kSample) EXPECT_EQ(read_text(path::join(target, m.path)), m.content);
    } else {
      ASSERT_FALSE(extracted.has_value());
      EXPECT_EQ(extracted.error().kind, *c.kind);
    }
    if (c.touched_during_pass) {
      EXPECT_TRUE(changing.changed());
    }
    EXPECT_EQ(dir_names(target), c.left);
  }
}

}  // namespace
}  // namespace vorn
