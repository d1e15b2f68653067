// SPDX-License-Identifier: Apache-2.0
// Resolving embeds against the catalog and copying attachments, over a vault built from the
// generator's fixtures (the identity_ntv7 "vault.meta", its catalog and blobs).

#include "format/attachment_export.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "platform/forwarding_env.h"
#include "tests/support/attachment_fixtures.h"

namespace vorn {
namespace {

using test::dir_names;
using test::read_text;
using test::TempDir;

// The ids are 64 lowercase hex digits, the one form that counts as an id, and each is also the
// name of its blob file. kUnlisted has the same valid form, so an embed of it gets as far as the
// catalog lookup and fails there, not earlier.
const std::string kPhoto(64, 'a');       // "photo.png"
const std::string kPhotoUpper(64, 'b');  // "Photo.PNG", a VOA1 blob
const std::string kDots(64, 'c');        // "..."
const std::string kUnlisted(64, 'e');    // in no catalog

// `tail` is what follows the id: the default closes the embed, "|w=20]]" adds an option first, and
// a lone "]" leaves it unclosed, so that the text holds no embed at all.
std::string embed(const std::string& id, const std::string& tail = "]]") {
  return "![[att:" + id + tail;
}

// Counts reads per file name and fails the calls a test asks to fail.
class CountingEnv : public ForwardingEnv {
 public:
  CountingEnv() : ForwardingEnv(Env::system()) {}

  // The last path component is the key, so a blob is counted and failed under its attachment id.
  // The count goes up before the fault is looked up: a read made to fail is still counted.
  IoResult<std::vector<std::uint8_t>> read_file_capped(const std::string& path,
                                                       std::uint64_t max_bytes) override {
    const std::string name = std::filesystem::path(path).filename().string();
    ++reads[name];
    if (auto fault = read_faults.find(name); fault != read_faults.end()) {
      return std::unexpected(IoError::of_kind(fault->second));
    }
    return ForwardingEnv::read_file_capped(path, max_bytes);
  }
  // Fails the write side alone: by the time a target is created, the blob has been read and
  // decrypted.
  IoResult<std::unique_ptr<WritableFile>> create_exclusive(const std::string& path,
                                                           std::uint32_t mode) override {
    if (create_fault) return std::unexpected(IoError::of_kind(*create_fault));
    return ForwardingEnv::create_exclusive(path, mode);
  }

  std::map<std::string, int> reads;
  std::map<std::string, IoErrorKind> read_faults;
  std::optional<IoErrorKind> create_fault;
};

// A vault directory holding the fixture "vault.meta", "vault.attachments" and blobs, and a
// staging directory beside it.
class AttachmentExportTest : public ::testing::Test {
 public:  // the table rows reach in through a reference
  // The vault is copied so that tests may delete and damage its files. `copy_file` without options
  // throws on an existing target, so a second call needs both directories removed first, as
  // `reset` does.
  void SetUp() override {
    ASSERT_TRUE(temp.ok());
    namespace fs = std::filesystem;
    fs::create_directories(vault_dir());
    fs::create_directories(staging_dir());
    fs::copy_file(test::fixture_vault_meta_path(), vault_dir() + "/vault.meta");
    fs::copy(test::attachment_fixture_dir() + "/attachments", vault_dir() + "/attachments");
    fs::copy_file(test::attachment_fixture_dir() + "/vault.attachments",
                  vault_dir() + "/vault.attachments");
  }

  // A fresh vault and staging directory, and an Env without faults, for the next table row.
  void reset() {
    std::filesystem::remove_all(vault_dir());
    std::filesystem::remove_all(staging_dir());
    // `keys` and `used_names` are left as they are. A loop that resets for each row therefore
    // needs a UsedNames of its own: with the shared one, "photo.png" settled in one row would
    // become "photo (1).png" in the next.
    env.reads.clear();
    env.read_faults.clear();
    env.create_fault.reset();
    SetUp();
  }

  std::string vault_dir() const { return temp.at("vault"); }
  std::string staging_dir() const { return temp.at("staging"); }

  // The resolver keeps references to `env`, `keys` and `used_names`, so it must not outlive the
  // fixture, and two resolvers made here draw on the same set of taken names.
  AttachmentResolver resolver() { return AttachmentResolver(env, vault_dir(), keys, used_names); }

  // Gives "<unchanged>" both for an error and for a note without embeds; only the error also fails
  // the test. EXPECT is used because ASSERT returns void and cannot stand in a function that
  // returns a string.
  std::string resolve_ok(AttachmentResolver& r, const std::string& text) {
    auto result = r.resolve_note_embeds(text);
    EXPECT_TRUE(result) << text;
    if (!result || !*result) return "<unchanged>";
    return std::string((*result)->view());
  }

  TempDir temp;
  CountingEnv env;
  UnlockedKeys keys = test::fixture_keys();
  UsedNames used_names;
};

// The copy's observer and its cancellation token: counts the token's questions and cancels
// at the `cancel_at`-th.
class RecordingObserver : public ProgressObserver, public CancelToken {
 public:
  void progress(std::uint32_t done, std::uint32_t total, std::string_view stage) override {
    calls.push_back(std::to_string(done) + "/" + std::to_string(total) + " " + std::string(stage));
  }
  // True for one question only: with `cancel_at` 2 the answers run false, true, false. The count
  // is 1 at the first question, so the default 0 does not cancel. `questions` is mutable because
  // the interface is const, and has no lock: `copy_attachments` asks on the caller's thread.
  bool cancelled() const noexcept override { return ++questions == cancel_at; }
  std::vector<std::string> calls;
  mutable int questions = 0;
  int cancel_at = 0;
};

TEST_F(AttachmentExportTest, TwoNotesExportEachAttachmentOnceUnderUniqueNames) {
  auto r = resolver();
  // "photo.png" and "Photo.PNG" differ only in case and count as the same name, so the second one
  // met gets " (1)" before its extension. The two size options become one, "|200x100".
  EXPECT_EQ(resolve_ok(r, "# One\n" + embed(kPhoto, "|w=200|h=100]]") + "\n" + embed(kPhotoUpper)),
            "# One\n![[photo.png|200x100]]\n![[Photo (1).PNG]]");
  // "..." sanitises to nothing and falls back to "attachment". The photo keeps the name it got in
  // the first note, but not the size, which belonged to that one embed.
  EXPECT_EQ(resolve_ok(r, embed(kDots, "|alt=three]]") + " and " + embed(kPhoto)),
            "![[attachment|alt=three]] and ![[photo.png]]");

  const auto list = r.take_attachments();
  // Four embeds over two notes name three attachments, listed in the order first met.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].attachment_id, kPhoto);
  EXPECT_EQ(list[0].relative_path, "attachments/photo.png");
  EXPECT_EQ(list[0].content_type, "image/png");
  EXPECT_EQ(list[1].relative_path, "attachments/Photo (1).PNG");
  EXPECT_EQ(list[2].relative_path, "attachments/attachment");
  EXPECT_EQ(list[2].content_type, "text/plain; charset=utf-8");
  EXPECT_EQ(env.reads["vault.attachments"], 1);  // loaded once, at the first embed

  // One object serves as observer and as token, so the same run gives both the progress calls and
  // the number of questions.
  RecordingObserver observer;
  ASSERT_TRUE(copy_attachments(env, vault_dir(), staging_dir(), list, keys.items_key,
                               keys.items_key_id, observer, observer));
  EXPECT_EQ(dir_names(staging_dir() + "/attachments"),
            (std::vector<std::string>{"Photo (1).PNG", "attachment", "photo.png"}));
  EXPECT_EQ(read_text(staging_dir() + "/attachments/photo.png"), "\xc2\x89PNG first picture");
  EXPECT_EQ(read_text(staging_dir() + "/attachments/Photo (1).PNG"), "\xc2\x89PNG second picture");
  EXPECT_EQ(read_text(staging_dir() + "/attachments/attachment"), "three dots");
  EXPECT_EQ(observer.calls,
            (std::vector<std::string>{"1/3 attachments", "2/3 attachments", "3/3 attachments"}));
  // One question before the first read and one before each later read: 1 + 2 = 3. The last round
  // has nothing left to read and asks nothing.
  EXPECT_EQ(observer.questions, 3);
  struct stat st {};
  ASSERT_EQ(::stat((staging_dir() + "/attachments/photo.png").c_str(), &st), 0);
  // The mask drops the file type bits, so only the permissions are compared.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AttachmentExportTest, NamesAreSharedWithNotesInTheAttachmentsFolder) {
  // Folder and name are both matched without regard to case: "Attachments/Photo.png" takes
  // "attachments/photo.png". The attachment still keeps its own spelling when it is numbered.
  ASSERT_TRUE(used_names.settle("Attachments", "Photo.png"));  // a note's file, any ASCII case
  auto r = resolver();
  EXPECT_EQ(resolve_ok(r, embed(kPhoto)), "![[photo (1).png]]");
}

TEST_F(AttachmentExportTest, NotesWithoutEmbedsNeverReadTheCatalog) {
  auto r = resolver();
  // 'A' and 63 times 'a' make the right length, but an uppercase digit does not make an id, so
  // this is plain text.
  const std::string upper_digit = "![[att:A" + std::string(63, 'a') + "]]";
  for (const std::string& text : {std::string("plain"), upper_digit, embed(kPhoto, "]")}) {
    auto result = r.resolve_note_embeds(text);
    ASSERT_TRUE(result) << text;
    EXPECT_FALSE(*result) << text;  // absent: written unchanged
  }
  // The resolver returns before it loads anything when a note has no embed, so such notes can be
  // exported even from a vault whose "vault.meta" or catalog cannot be read.
  EXPECT_FALSE(r.catalog_loaded());
  EXPECT_EQ(env.reads.count("vault.attachments"), 0u);
  EXPECT_EQ(env.reads.count("vault.meta"), 0u);
  EXPECT_TRUE(r.take_attachments().empty());
}

TEST_F(AttachmentExportTest, ResolutionFailures) {
  struct Case {
    const char* what;
    std::function<void(AttachmentExportTest&)> setup;
    std::string text;
    ExportError expected;
  };
  const auto write_file = [](const std::string& path, std::string_view bytes) {
    std::filesystem::remove(path);
    ASSERT_TRUE(test::write_new_file(path, bytes));
  };
  // These errors end the export, unlike a failure of one attachment. A "vault.meta" that does not
  // parse or is refused by its cap is InvalidVaultMeta; any other read error is Io, and that
  // includes a missing "vault.meta", while a missing catalog is tolerated.
  const std::vector<Case> cases = {
      {"vault.meta unparsable",
       [&](AttachmentExportTest& t) { write_file(t.vault_dir() + "/vault.meta", "NTV7 short"); },
       embed(kPhoto), ExportError::of(ExportErrorKind::InvalidVaultMeta)},
      {"vault.meta unreadable",
       [](AttachmentExportTest& t) {
         // The fault is injected rather than made with file modes, which a test run as root would
         // bypass.
         t.env.read_faults["vault.meta"] = IoErrorKind::PermissionDenied;
       },
       embed(kPhoto), ExportError{ExportErrorKind::Io, IoFailureKind::PermissionDenied}},
      {"vault.meta gone",
       [](AttachmentExportTest& t) { std::filesystem::remove(t.vault_dir() + "/vault.meta"); },
       embed(kPhoto), ExportError{ExportErrorKind::Io, IoFailureKind::NotFound}},
      {"a FIFO without a writer as vault.meta",
       [](AttachmentExportTest& t) {
         std::filesystem::remove(t.vault_dir() + "/vault.meta");
         // A plain blocking open of a FIFO waits for a writer, so a read that did not refuse it
         // would hang here instead of failing. `mkfifo` needs the path free, hence the removal.
         ASSERT_EQ(::mkfifo((t.vault_dir() + "/vault.meta").c_str(), 0600), 0);
       },
       embed(kPhoto), ExportError::of(ExportErrorKind::InvalidVaultMeta)},
      {"vault.attachments unreadable",
       [](AttachmentExportTest& t) {
         // Only an absent catalog or one refused by its cap reads as "no entries". Any other error
         // must end the export, or each embed would be reported as missing from a catalog that is
         // merely unreadable.
         t.env.read_faults["vault.attachments"] = IoErrorKind::PermissionDenied;
       },
       embed(kPhoto), ExportError{ExportErrorKind::Io, IoFailureKind::PermissionDenied}},
      {"a blob file unreadable",
       [](AttachmentExportTest& t) { t.env.read_faults[kPhoto] = IoErrorKind::PermissionDenied; },
       embed(kPhoto), ExportError{ExportErrorKind::Io, IoFailureKind::PermissionDenied}},
  };
  for (const auto& c : cases) {
    reset();
    c.setup(*this);
    UsedNames names;
    AttachmentResolver r(env, vault_dir(), keys, names);
    const auto result = r.resolve_note_embeds("before " + c.text + " after");
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().kind, c.expected.kind) << c.what;
    EXPECT_EQ(result.error().io, c.expected.io) << c.what;
  }
}

// An attachment that cannot be exported costs nothing else: its embeds keep their text as
// written, the other embeds are rewritten, and it is reported once, with why; a damaged
// blob's bytes come back to be preserved.
TEST_F(AttachmentExportTest, UnexportableAttachmentsKeepTheirEmbedsAndAreReportedOnce) {
  struct Case {
    const char* what;
    std::function<void(AttachmentExportTest&)> setup;
    AttachmentFault fault;
    bool bytes_kept;  // the failure carries the blob file's bytes
  };
  // The damage is done to the blob of kDots, so that kPhoto stays exportable and shows that the
  // rest of the note is still rewritten.
  const auto blob_path = [](AttachmentExportTest& t) {
    return t.vault_dir() + "/attachments/" + kDots;
  };
  const auto replace_blob = [&](AttachmentExportTest& t, const std::vector<std::uint8_t>& bytes) {
    std::filesystem::remove(blob_path(t));
    ASSERT_TRUE(test::write_new_file(
        blob_path(t), std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
  };
  // Flips one bit and leaves the length as it was. "vault.meta" stays intact, so loading succeeds
  // and yields a catalog without entries.
  const auto damaged_catalog = [&](AttachmentExportTest& t) {
    auto bytes = test::read_fixture_file(test::attachment_fixture_dir() + "/vault.attachments");
    bytes[50] ^= 1;
    std::filesystem::remove(t.vault_dir() + "/vault.attachments");
    ASSERT_TRUE(test::write_new_file(
        t.vault_dir() + "/vault.attachments",
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
  };
  const std::vector<Case> cases = {
      {"not in the catalog", [](AttachmentExportTest&) {}, AttachmentFault::NotInCatalog, false},
      {"blob file deleted", [&](AttachmentExportTest& t) { std::filesystem::remove(blob_path(t)); },
       AttachmentFault::FileMissing, false},
      {"last byte flipped",
       [&](AttachmentExportTest& t) {
         auto bytes = test::read_fixture_file(blob_path(t));
         bytes.back() ^= 1;
         replace_blob(t, bytes);
       },
       AttachmentFault::Undecryptable, true},
      {"cut short",
       [&](AttachmentExportTest& t) {
         auto bytes = test::read_fixture_file(blob_path(t));
         bytes.resize(bytes.size() / 2);
         replace_blob(t, bytes);
       },
       AttachmentFault::Undecryptable, true},
      {"another attachment's blob",
       [&](AttachmentExportTest& t) {
         // An intact blob under the wrong name: decoding is given the id from the embed, so a blob
         // made for another id is refused. The bytes kept are those found in the file, here the
         // other attachment's.
         replace_blob(t, test::read_fixture_file(t.vault_dir() + "/attachments/" + kPhotoUpper));
       },
       AttachmentFault::Undecryptable, true},
      {"too large to be a blob (sparse)",
       [&](AttachmentExportTest& t) {
         // Makes the file 67,109,037 bytes long. The size must stay above kMaxAttachmentBlobSize
         // for the cap to refuse it; if that limit grows, this number has to grow too. Nothing has
         // been read by then, so no bytes are kept.
         std::filesystem::resize_file(blob_path(t), 140 + 64 * 1024 * 1024 + 33);
       },
       AttachmentFault::Undecryptable, false},
      {"a FIFO without a writer as the blob",
       [&](AttachmentExportTest& t) {
         std::filesystem::remove(blob_path(t));
         // Refused as not a regular file, so the failure has no bytes and is not marked too large
         // either.
         ASSERT_EQ(::mkfifo(blob_path(t).c_str(), 0600), 0);
       },
       AttachmentFault::Undecryptable, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    // Only the first row needs an id the catalog does not list; the others need a listed one, or
    // the lookup would fail before the blob is opened.
    const std::string id = c.fault == AttachmentFault::NotInCatalog ? kUnlisted : kDots;
    c.setup(*this);
    UsedNames names;
    AttachmentResolver r(env, vault_dir(), keys, names);
    // The option shows that the text is kept exactly: a rewritten embed would lose the "w=" form.
    const std::string broken = embed(id, "|w=20]]");
    EXPECT_EQ(resolve_ok(r, "a " + broken + " b " + embed(kPhoto)),
              "a " + broken + " b ![[photo.png]]");
    // The id is met again in a second note, with and without the option. Three embeds of it must
    // still give one failure, because ids that failed are remembered for the life of the resolver.
    EXPECT_EQ(resolve_ok(r, broken + embed(id)), broken + embed(id));
    const auto failures = r.take_failures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].id, id);
    EXPECT_EQ(failures[0].fault, c.fault);
    EXPECT_EQ(!failures[0].blob.empty(), c.bytes_kept);
    if (c.bytes_kept) {
      EXPECT_EQ(failures[0].blob, test::read_fixture_file(blob_path(*this)));
    }
    const auto list = r.take_attachments();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].attachment_id, kPhoto);
  }
  // Without a usable catalog every embedded attachment is one not in it.
  for (const bool deleted : {true, false}) {
    reset();
    if (deleted) {
      std::filesystem::remove(vault_dir() + "/vault.attachments");
    } else {
      damaged_catalog(*this);
    }
    UsedNames names;
    AttachmentResolver r(env, vault_dir(), keys, names);
    // Three embeds but two different ids, so two failures: kPhoto is reported at its first embed
    // and skipped at its second.
    const std::string text = embed(kPhoto) + embed(kDots) + embed(kPhoto);
    EXPECT_EQ(resolve_ok(r, text), text);
    const auto failures = r.take_failures();
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[1].fault, AttachmentFault::NotInCatalog);
    EXPECT_TRUE(r.take_attachments().empty());
  }
}

TEST_F(AttachmentExportTest, TheVoc1CatalogServesAsWell) {
  std::filesystem::copy_file(test::attachment_fixture_dir() + "/vault_voc1.attachments",
                             vault_dir() + "/vault.attachments",
                             std::filesystem::copy_options::overwrite_existing);
  auto r = resolver();
  // No " (1)" here: a name is settled when its attachment is first embedded, and "photo.png",
  // though listed in the catalog, is not embedded in this note.
  EXPECT_EQ(resolve_ok(r, embed(kPhotoUpper)), "![[Photo.PNG]]");
}

// A whole VOV1 vault from the generator: the catalog key comes from the root key under v0.1.
TEST(AttachmentExportVov1, ResolvesAndCopiesWithTheRootKey) {
  const std::string vault = test::attachment_fixture_dir() + "/vov1";
  std::map<std::string, std::string> hex;
  {
    std::ifstream keys_file(vault + "/keys.txt");
    std::string name, value;
    while (keys_file >> name >> value) hex[name] = value;
  }
  UnlockedKeys keys;
  keys.scheme = Scheme::V0_1;
  keys.root_key = SecretBuffer(test::unhex(hex["root_key"]));
  keys.items_key = SecretBuffer(test::unhex(hex["items_key"]));
  keys.items_key_id = test::array_of_hex<16>(hex["items_key_id"]);
  TempDir staging;
  ASSERT_TRUE(staging.ok());
  UsedNames names;
  AttachmentResolver r(Env::system(), vault, keys, names);
  const auto text = r.resolve_note_embeds(embed(kPhotoUpper) + embed(kPhoto));
  // Two checks in one: `text` holds no error, and `*text` is present, meaning the note had embeds.
  ASSERT_TRUE(text && *text);
  // The mirror of the two-note test: kPhotoUpper comes first and keeps its plain name, so now
  // kPhoto is numbered. The order of embeds decides, not the order of ids.
  EXPECT_EQ((*text)->view(), "![[Photo.PNG]]![[photo (1).png]]");
  RecordingObserver observer;
  ASSERT_TRUE(copy_attachments(Env::system(), vault, staging.path(), r.take_attachments(),
                               keys.items_key, keys.items_key_id, observer, observer));
  EXPECT_EQ(read_text(staging.at("attachments/Photo.PNG")), "\xc2\x89PNG second picture");
  EXPECT_EQ(read_text(staging.at("attachments/photo (1).png")), "\xc2\x89PNG first picture");
}

TEST_F(AttachmentExportTest, CopyFailuresLeaveNoFile) {
  struct Case {
    const char* what;
    // The entry is passed as well, so a row can alter what is asked for, such as the id or the
    // content type, and leave the vault untouched.
    std::function<void(AttachmentExportTest&, AttachmentExport&)> setup;
    ExportError expected;
  };
  const auto blob_path = [](AttachmentExportTest& t, const std::string& id) {
    return t.vault_dir() + "/attachments/" + id;
  };
  const std::vector<Case> cases = {
      {"blob file gone",
       [&](AttachmentExportTest& t, AttachmentExport&) {
         std::filesystem::remove(blob_path(t, kPhoto));
       },
       ExportError::of(ExportErrorKind::AttachmentMissing)},
      {"id not hex", [](AttachmentExportTest&, AttachmentExport& e) { e.attachment_id[0] = 'A'; },
       ExportError::of(ExportErrorKind::AttachmentMissing)},
      {"corrupt blob",
       [&](AttachmentExportTest& t, AttachmentExport&) {
         auto bytes = test::read_fixture_file(blob_path(t, kPhoto));
         bytes.back() ^= 1;
         std::filesystem::remove(blob_path(t, kPhoto));
         ASSERT_TRUE(test::write_new_file(
             blob_path(t, kPhoto),
             std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
       },
       ExportError::of(ExportErrorKind::AttachmentCorrupt)},
      {"content type one character off",
       [](AttachmentExportTest&, AttachmentExport& e) { e.content_type = "image/pnG"; },
       ExportError::of(ExportErrorKind::AttachmentCorrupt)},
      {"another attachment's blob",
       [&](AttachmentExportTest& t, AttachmentExport&) {
         std::filesystem::copy_file(blob_path(t, kPhotoUpper), blob_path(t, kPhoto),
                                    std::filesystem::copy_options::overwrite_existing);
       },
       ExportError::of(ExportErrorKind::AttachmentCorrupt)},
      {"file too large to be a blob (sparse)",
       [&](AttachmentExportTest& t, AttachmentExport&) {
         std::filesystem::resize_file(blob_path(t, kPhoto), 140 + 64 * 1024 * 1024 + 33);
       },
       ExportError::of(ExportErrorKind::AttachmentCorrupt)},
      {"a FIFO without a writer as the blob",
       [&](AttachmentExportTest& t, AttachmentExport&) {
         std::filesystem::remove(blob_path(t, kPhoto));
         ASSERT_EQ(::mkfifo(blob_path(t, kPhoto).c_str(), 0600), 0);
       },
       ExportError::of(ExportErrorKind::AttachmentCorrupt)},
      {"a link to an endless device as the blob",
       [&](AttachmentExportTest& t, AttachmentExport&) {
         std::filesystem::remove(blob_path(t, kPhoto));
         // The link is followed to a device that never ends. It has to be refused by its type,
         // since reading to the end would not finish.
         std::filesystem::create_symlink("/dev/zero", blob_path(t, kPhoto));
       },
       ExportError::of(ExportErrorKind::AttachmentCorrupt)},
      {"blob unreadable",
       [](AttachmentExportTest& t, AttachmentExport&) {
         t.env.read_faults[kPhoto] = IoErrorKind::PermissionDenied;
       },
       ExportError{ExportErrorKind::Io, IoFailureKind::PermissionDenied}},
      {"disk full",
       [](AttachmentExportTest& t, AttachmentExport&) {
         // Strikes when the output file is created, after the blob has decrypted, so this row
         // checks the error of the write and not of the read.
         t.env.create_fault = IoErrorKind::StorageFull;
       },
       ExportError{ExportErrorKind::Io, IoFailureKind::NoSpace}},
      {"target exists",
       [](AttachmentExportTest& t, AttachmentExport&) {
         ASSERT_TRUE(test::write_new_file(t.staging_dir() + "/attachments/photo.png", "x"));
       },
       ExportError{ExportErrorKind::Io, IoFailureKind::Other}},
  };
  for (const auto& c : cases) {
    reset();
    // `copy_attachment` leaves this folder to its caller, and the last row needs it before its
    // setup runs.
    std::filesystem::create_directories(staging_dir() + "/attachments");
    // Built by hand, without a resolver. The content type must equal the catalog's, as it takes
    // part in decoding: "image/pnG" alone makes the blob corrupt.
    AttachmentExport entry{kPhoto, "image/png", "attachments/photo.png"};
    c.setup(*this, entry);
    const auto result =
        copy_attachment(env, vault_dir(), staging_dir(), entry, keys.items_key, keys.items_key_id);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().kind, c.expected.kind) << c.what;
    EXPECT_EQ(result.error().io, c.expected.io) << c.what;
    // Lists whatever is in the folder, so a partly written or temporary file left behind fails the
    // row as well.
    const auto left = dir_names(staging_dir() + "/attachments");
    // The last row is known by its `what` text, compared here and again below; renaming the row
    // means changing both.
    const bool only_preexisting = left.empty() || std::string(c.what) == "target exists";
    EXPECT_TRUE(only_preexisting) << c.what << ": " << (left.empty() ? "" : left[0]);
    if (std::string(c.what) == "target exists") {
      EXPECT_EQ(read_text(staging_dir() + "/attachments/photo.png"), "x");
    }
  }
}

TEST_F(AttachmentExportTest, CancellingStopsBeforeTheNextAttachment) {
  auto r = resolver();
  resolve_ok(r, embed(kPhoto) + embed(kPhotoUpper));
  RecordingObserver observer;
  // The second question comes while the first attachment is in hand. That one is still written and
  // reported, and only then does the copy end with Cancelled, so one file and one progress call
  // remain.
  observer.cancel_at = 2;
  const auto result = copy_attachments(env, vault_dir(), staging_dir(), r.take_attachments(),
                                       keys.items_key, keys.items_key_id, observer, observer);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ExportErrorKind::Cancelled);
  EXPECT_EQ(dir_names(staging_dir() + "/attachments"), (std::vector<std::string>{"photo.png"}));
  EXPECT_EQ(observer.calls, (std::vector<std::string>{"1/2 attachments"}));
}

TEST_F(AttachmentExportTest, AnEmptyListCreatesNothing) {
  RecordingObserver observer;
  // The empty list returns before the folder is made and before the token is asked, so staging
  // stays empty and the question count stays 0.
  ASSERT_TRUE(copy_attachments(env, vault_dir(), staging_dir(), {}, keys.items_key,
                               keys.items_key_id, observer, observer));
  EXPECT_TRUE(dir_names(staging_dir()).empty());
  EXPECT_EQ(observer.questions, 0);
}

}  // namespace
}  // namespace vorn
