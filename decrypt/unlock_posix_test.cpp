// SPDX-License-Identifier: Apache-2.0
#include "decrypt/unlock.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/forwarding_env.h"
#include "tests/support/hex.h"
#include "tests/support/json_reader.h"
#include "tests/support/temp_dir.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Tests the three unlock routes, read_vault_meta and the magic renderers against real files in
// temporary folders. The failure cases write a chosen or damaged vault.meta through VaultDir, run
// it through unlock() and hand the Outcome to expect_failure, which compares the error kind and
// the exact progress text. That text shows how far an unlock got: empty means it ended before the
// derivation was announced. Opened keys are compared only for the NTV7 fixture, because the filler
// files hold no wrap that opens. The byte positions changed by the tests follow the layout that
// structurally_valid_meta writes.
constexpr std::string_view kVaultProgress = "Deriving the vault key (Argon2id, ~1-3 s)... ";
// Ends with a line break, unlike the vault text, so here both "done" and a failure message start
// on a line of their own.
constexpr std::string_view kIdentityProgress = "Deriving the identity key (Argon2id, ~1-3 s)... \n";

// A fresh directory per test, removed afterwards.
class VaultDir {
 public:
  // The reference points into dir_, so it must not outlive this VaultDir.
  const std::string& path() const { return dir_.path(); }
  // Until this is called the folder has no vault.meta, which is how the missing-file case is made.
  // Opening truncates an earlier file, and the stream closes on return, so an unlock that follows
  // reads all the bytes.
  void write_meta(const Bytes& bytes) const {
    std::ofstream file(path() + "/vault.meta", std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }

 private:
  test::TempDir dir_{"unlock-test"};
};

// Stores the value big-endian, highest byte first: 8192 (0x00002000) at 23 gives 00 00 20 00 in
// bytes 23 to 26. The caller must leave room for four bytes, as nothing is checked here.
void put_u32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// A vault.meta whose layout is valid for its generation; the sealed fields hold filler bytes
// (nothing opens them), the Argon2 cost is the smallest allowed.
Bytes structurally_valid_meta(std::string_view magic) {
  // 345 bytes is the base record that all five generations share. VOV1 and NTV5 end there; NTV6
  // and later are extended below.
  Bytes bytes(345);
  // The filler would put 31 at position 4 and 38 at position 5, so the fields that need a
  // particular value are overwritten after this loop.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  std::copy(magic.begin(), magic.end(), bytes.begin());
  // The version byte goes with the magic: 1 for VOV1 and 2 for the NTV generations. A VOV1 file
  // with 2 here is refused as malformed.
  bytes[4] = magic == "VOV1" ? 1 : 2;
  bytes[5] = 0;
  bytes[22] = 1;
  // The derivation cost: memory in KiB at 23 (8192 is 8 MiB), passes at 27 and a single byte at 31
  // that must also stay within bounds. Small values keep the tests that really derive quick.
  put_u32(bytes, 23, 8192);
  put_u32(bytes, 27, 1);
  bytes[31] = 1;
  bytes[32] = 0x13;
  // NTV7 and NTV8 keep an empty recovery slot, so this range and the next hold zeros in place of
  // filler.
  if (magic == "NTV7" || magic == "NTV8") std::fill(bytes.begin() + 49, bytes.begin() + 65, 0);
  if (magic == "NTV7" || magic == "NTV8") std::fill(bytes.begin() + 153, bytes.begin() + 241, 0);
  if (magic == "NTV6" || magic == "NTV7" || magic == "NTV8") {
    // NTV6 and later continue after the base record: 88 bytes from 345, the eight-byte group key
    // number at 433, a four-byte block length at 441 and the block itself from 445. With a block
    // of 56 bytes that makes 501.
    bytes.resize(445 + 56, 0x5a);
    // The number is big-endian, so clearing all eight bytes and then setting the last one gives 1.
    // Zero is not a valid group key number.
    for (std::size_t i = 433; i < 441; ++i) bytes[i] = 0;
    bytes[440] = 1;  // group key number 1
    // Must equal the count of bytes that follow position 445; a file one byte short of it is
    // malformed.
    put_u32(bytes, 441, 56);
    // The person wrap adds 1208 bytes at the end, so an NTV7 file comes to 501 + 1208 = 1709
    // bytes, the same size as the identity fixture.
    if (magic == "NTV7") bytes.resize(bytes.size() + 1208, 0x6b);
  }
  return bytes;
}

// What one unlock returned together with everything it printed, so a test can check both from a
// single run.
struct Outcome {
  std::expected<UnlockedKeys, UnlockError> result;
  std::string err;
};

enum class Route { Password, Recovery, Identity };

// Runs one route with a text stream of its own, so err holds the output of this call alone. The
// Env can be replaced to inject read errors and the token to cancel.
Outcome unlock(Route route, Env& env, const std::string& root, std::string_view credential,
               const CancelToken& cancel = never_cancelled()) {
  std::ostringstream err;
  const SecretBuffer text = SecretBuffer::from_text(credential);
  auto result = route == Route::Password ? unlock_with_password(env, err, root, text, cancel)
                : route == Route::Recovery
                    ? unlock_with_recovery_phrase(env, err, root, text, cancel)
                    : unlock_with_identity_phrase(env, err, root, text, cancel);
  return {std::move(result), err.str()};
}

Outcome unlock(Route route, const std::string& root, std::string_view credential) {
  return unlock(route, Env::system(), root, credential);
}

// For the failures that must look the same on each route because they arise while vault.meta is
// read, before the credential matters.
constexpr Route kAllRoutes[] = {Route::Password, Route::Recovery, Route::Identity};

// The text is compared for equality, so "" proves that no derivation was announced, and a bare
// progress constant proves that no "done" followed it. A failed ASSERT leaves only this helper;
// the calling test goes on.
void expect_failure(const Outcome& outcome, UnlockErrorKind kind, std::string_view err) {
  ASSERT_FALSE(outcome.result.has_value());
  EXPECT_EQ(outcome.result.error().kind, kind);
  EXPECT_EQ(outcome.err, err);
}

TEST(ReadVaultMeta, UnreadableOrTooShortIsInvalidMetaOnEveryRoute) {
  VaultDir missing;
  VaultDir directory;
  fs::create_directory(directory.path() + "/vault.meta");
  VaultDir three_bytes;
  three_bytes.write_meta({'N', 'T', 'V'});
  VaultDir empty;
  empty.write_meta({});
  // Not regular files: none may be waited on or read without end.
  VaultDir fifo;
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here, so
  // a reader that waited would hang the test.
  ASSERT_EQ(mkfifo((fifo.path() + "/vault.meta").c_str(), 0600), 0);
  VaultDir endless;
  // /dev/zero has no end, so a reader that looked for one would not return.
  fs::create_symlink("/dev/zero", endless.path() + "/vault.meta");
  VaultDir oversized;  // a valid start, then past the cap
  Bytes big = structurally_valid_meta("VOV1");
  big.resize(65'982, 0);
  oversized.write_meta(big);
  for (const VaultDir* dir :
       {&missing, &directory, &three_bytes, &empty, &fifo, &endless, &oversized}) {
    for (Route route : kAllRoutes)
      expect_failure(unlock(route, dir->path(), "pw"), UnlockErrorKind::InvalidMeta, "");
  }

  // Any read error is the same kind, and carries the read that failed as its cause (the run
  // prints it, so that permission denied never reads as damage).
  class FailingRead : public ForwardingEnv {
   public:
    explicit FailingRead(int code) : ForwardingEnv(Env::system()), code_(code) {}
    // Only the capped read is replaced; other calls go on to the system Env. The file in the
    // folder is valid, so the injected error is the sole reason for the failure.
    IoResult<std::vector<std::uint8_t>> read_file_capped(const std::string&,
                                                         std::uint64_t) override {
      return std::unexpected(IoError::from_errno(code_));
    }

   private:
    int code_;
  };
  VaultDir fine;
  fine.write_meta(structurally_valid_meta("VOV1"));
  for (int code : {EIO, EACCES, EPERM}) {
    FailingRead failing(code);
    for (Route route : kAllRoutes) {
      expect_failure(unlock(route, failing, fine.path(), "pw"), UnlockErrorKind::InvalidMeta, "");
    }
    // The routes are checked by kind above; the cause is examined on read_vault_meta itself. It
    // has to name the operation, the full path and the original errno message, so EACCES and EIO
    // stay distinguishable although both are InvalidMeta.
    const auto read = read_vault_meta(failing, fine.path());
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().cause.operation, IoOperation::Reading);
    EXPECT_EQ(read.error().cause.path, fine.path() + "/vault.meta");
    EXPECT_EQ(read.error().cause.error.message(), IoError::from_errno(code).message());
  }
  // Damage found in bytes that were read has no cause.
  const auto short_meta = read_vault_meta(Env::system(), three_bytes.path());
  ASSERT_FALSE(short_meta.has_value());
  EXPECT_EQ(short_meta.error().cause.operation, IoOperation::None);
}

TEST(ReadVaultMeta, ReadsVaultMetaBelowTheRoot) {
  VaultDir dir;
  dir.write_meta(structurally_valid_meta("NTV6"));
  const auto meta = read_vault_meta(Env::system(), dir.path());
  ASSERT_TRUE(meta.has_value());
  EXPECT_EQ(meta->generation, Generation::NTV6);
  // raw keeps the complete file, here all 501 bytes with the extension, and not just the base
  // record.
  EXPECT_EQ(meta->raw, structurally_valid_meta("NTV6"));
  // The path then contains "//vault.meta", which POSIX resolves like a single slash.
  const auto trailing_slash = read_vault_meta(Env::system(), dir.path() + "/");
  EXPECT_TRUE(trailing_slash.has_value());
}

// The magic is judged before the rest of the layout: an unknown one is reported even when the file
// consists of nothing but those four bytes, whereas a bare VOV1 is InvalidMeta. The "vov1" row
// shows that case matters.
TEST(ReadVaultMeta, UnknownMagicCarriesItsBytes) {
  struct Case {
    Bytes start;
    std::string text;
    std::string hex;
  } cases[] = {
      {{'N', 'T', 'V', '9'}, "NTV9", "4e545639"},
      {{0x00, 0x41, 0x20, 0xC3}, ".A..", "004120c3"},
      {{'v', 'o', 'v', '1'}, "vov1", "766f7631"},
      {{0x7E, 0x21, 0x7F, 0x80}, "~!..", "7e217f80"},
  };
  for (const Case& c : cases) {
    for (std::size_t length : {std::size_t{4}, std::size_t{345}}) {
      VaultDir dir;
      Bytes meta = structurally_valid_meta("VOV1");
      meta.resize(length);
      // Copied after the resize, so both lengths begin with the unknown magic.
      std::copy(c.start.begin(), c.start.end(), meta.begin());
      dir.write_meta(meta);
      for (Route route : kAllRoutes) {
        const Outcome outcome = unlock(route, dir.path(), "pw");
        expect_failure(outcome, UnlockErrorKind::UnknownGeneration, "");
        // expect_failure cannot end this test, and calling error() on a result that holds keys is
        // undefined, so such a result is skipped here.
        if (outcome.result.has_value()) continue;
        EXPECT_EQ(render_magic_text(outcome.result.error().magic), c.text);
        EXPECT_EQ(render_magic_hex(outcome.result.error().magic), c.hex);
      }
    }
  }
}

// These faults are found while parsing, so even the password and recovery routes print nothing. A
// cost out of bounds is different: it is refused only after the progress text.
TEST(ReadVaultMeta, MalformedKnownGenerationIsInvalidMetaWithoutText) {
  const std::function<void(Bytes&)> damage[] = {
      [](Bytes& b) { b.push_back(0); },  // VOV1 of 346 bytes
      [](Bytes& b) { b[4] = 2; },        // VOV1 with version 2
      [](Bytes& b) { b[32] = 0x10; },    // Argon2 version 0x10
      [](Bytes& b) { b.resize(4); },     // magic only
  };
  for (const auto& change : damage) {
    VaultDir dir;
    Bytes meta = structurally_valid_meta("VOV1");
    change(meta);
    dir.write_meta(meta);
    for (Route route : kAllRoutes)
      expect_failure(unlock(route, dir.path(), "pw"), UnlockErrorKind::InvalidMeta, "");
  }
}

// The generation decides first: NTV8 answers NoIdentityWrap even when cut to 345 bytes, while
// VOV1, NTV5 and NTV6 have no identity extension and give InvalidMeta. For NTV7 the person wrap
// must be complete: 1600 bytes is 109 short of the 1709 of the whole file.
TEST(UnlockWithIdentityPhrase, RefusesBeforeAnyDerivation) {
  struct Case {
    std::string magic;
    std::size_t length;  // 0: the whole structurally valid file
    UnlockErrorKind kind;
  } cases[] = {
      {"VOV1", 0, UnlockErrorKind::InvalidMeta},
      {"NTV5", 0, UnlockErrorKind::InvalidMeta},
      {"NTV6", 0, UnlockErrorKind::InvalidMeta},
      {"NTV7", 345, UnlockErrorKind::InvalidMeta},  // person wrap missing
      {"NTV7", 1600, UnlockErrorKind::InvalidMeta},
      {"NTV8", 0, UnlockErrorKind::NoIdentityWrap},
      {"NTV8", 345, UnlockErrorKind::NoIdentityWrap},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.magic + " " + std::to_string(c.length));
    VaultDir dir;
    Bytes meta = structurally_valid_meta(c.magic);
    if (c.length != 0) meta.resize(c.length);
    dir.write_meta(meta);
    expect_failure(unlock(Route::Identity, dir.path(), "any phrase"), c.kind, "");
  }
}

// An NTV7 vault with a real person wrap, written by the generator (tools/vaultgen) and kept
// as a fixture because its identity derivation is slow to generate.
struct IdentityFixture {
  Bytes meta;
  std::string phrase;
  std::string password;
  std::string root_key, group_key, items_key, items_key_id;
};

// Reads from the source tree named by VORN_SOURCE_DIR, so the tests need that tree when they run.
// A missing JSON field makes value() throw, which fails the test at once.
IdentityFixture identity_fixture() {
  const std::string dir = std::string(VORN_SOURCE_DIR) + "/protocol/testdata/identity_ntv7/";
  std::ifstream meta_file(dir + "vault.meta", std::ios::binary);
  std::stringstream json;
  json << std::ifstream(dir + "vaultgen.json").rdbuf();
  IdentityFixture f;
  f.meta.assign(std::istreambuf_iterator<char>(meta_file), std::istreambuf_iterator<char>());
  f.phrase = test::json_string(json.str(), "identityPhrase").value();
  f.password = test::json_string(json.str(), "password").value();
  f.root_key = test::json_string(json.str(), "rootKey").value();
  f.group_key = test::json_string(json.str(), "groupKey").value();
  f.items_key = test::json_string(json.str(), "itemsKey").value();
  f.items_key_id = test::json_string(json.str(), "itemsKeyId").value();
  return f;
}

TEST(UnlockWithIdentityPhrase, OpensAnIdentityVaultWithTheProgressLineOnItsOwn) {
  const IdentityFixture f = identity_fixture();
  // 445 bytes up to the block, 56 of block and 1208 of person wrap. The failure test below relies
  // on this layout when it changes byte 300.
  ASSERT_EQ(f.meta.size(), 1653u + 56u);
  VaultDir dir;
  dir.write_meta(f.meta);
  // Both credentials of the same file must lead to the same root, group and items keys; only the
  // progress text differs.
  for (Route route : {Route::Identity, Route::Password}) {
    const Outcome outcome =
        unlock(route, dir.path(), route == Route::Identity ? f.phrase : f.password);
    ASSERT_TRUE(outcome.result.has_value());
    EXPECT_EQ(
        outcome.err,
        std::string(route == Route::Identity ? kIdentityProgress : kVaultProgress) + "done\n");
    const UnlockedKeys& keys = *outcome.result;
    EXPECT_EQ(keys.scheme, Scheme::V0_2);
    EXPECT_EQ(test::hex(keys.root_key.span()), f.root_key);
    ASSERT_TRUE(keys.group_key.has_value());
    EXPECT_EQ(test::hex(keys.group_key->span()), f.group_key);
    EXPECT_EQ(test::hex(keys.items_key.span()), f.items_key);
    EXPECT_EQ(test::hex(keys.items_key_id), f.items_key_id);
  }
}

// Shows which step failed: if the person wrap refuses, the phrase is wrong; if it opens and the
// items key wrap then refuses, the file is damaged and the phrase is not blamed.
TEST(UnlockWithIdentityPhrase, FailuresAfterTheProgressLineStartOnTheNextLine) {
  const IdentityFixture f = identity_fixture();
  struct Case {
    std::string what;
    std::size_t flip;  // a byte to change, or 0
    std::string phrase;
    UnlockErrorKind kind;
  } cases[] = {
      // Another valid phrase: the person wrap does not open.
      {"other phrase", 0,
       "legal winner thank year wave sausage worth useful legal winner thank year wave sausage "
       "worth useful legal winner thank year wave sausage worth title",
       UnlockErrorKind::WrongCredential},
      {"items key wrap altered", 300, f.phrase, UnlockErrorKind::InvalidMeta},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VaultDir dir;
    Bytes meta = f.meta;
    // XOR with a nonzero value changes the byte whatever it held. Position 0 belongs to the magic,
    // which leaves 0 free to mean no change.
    if (c.flip != 0) meta[c.flip] ^= 0x01;
    dir.write_meta(meta);
    expect_failure(unlock(Route::Identity, dir.path(), c.phrase), c.kind, kIdentityProgress);
  }
}

// The accepted memory runs from 8192 to 4194304 KiB, so 8191 and 4194305 lie just outside, and 17
// passes is one above the 16 that the cancellation test uses. Identity is left out because its
// cost is fixed and not read from these fields.
TEST(UnlockWithVaultCredential, ArgonCostOutOfBoundsIsInvalidMetaAfterTheProgressText) {
  const std::function<void(Bytes&)> out_of_bounds[] = {
      [](Bytes& b) { put_u32(b, 23, 4194305); },  // just above 4 GiB
      [](Bytes& b) { put_u32(b, 23, 5242880); },  // 5 GiB: refused before any derivation
      [](Bytes& b) { put_u32(b, 23, 8191); },
      [](Bytes& b) { put_u32(b, 27, 0); },
      [](Bytes& b) { put_u32(b, 27, 17); },
      [](Bytes& b) { b[31] = 0; },
      [](Bytes& b) { b[31] = 17; },
  };
  for (const std::string magic : {"VOV1", "NTV5", "NTV6", "NTV7", "NTV8"}) {
    for (const auto& change : out_of_bounds) {
      VaultDir dir;
      Bytes meta = structurally_valid_meta(magic);
      change(meta);
      dir.write_meta(meta);
      for (Route route : {Route::Password, Route::Recovery}) {
        expect_failure(unlock(route, dir.path(), "pw"), UnlockErrorKind::InvalidMeta,
                       kVaultProgress);
      }
    }
  }
}

TEST(UnlockWithVaultCredential, AWrapThatDoesNotOpenIsAWrongCredentialOnTheProgressLine) {
  // Filler bytes in the password and recovery wraps, and the empty recovery slot of NTV7 and
  // NTV8: the derivation runs and the wrap refuses.
  for (const std::string magic : {"VOV1", "NTV5", "NTV6", "NTV7", "NTV8"}) {
    VaultDir dir;
    dir.write_meta(structurally_valid_meta(magic));
    for (Route route : {Route::Password, Route::Recovery}) {
      // An empty credential is valid input: it goes through the derivation like any other and
      // fails only at the wrap.
      expect_failure(unlock(route, dir.path(), ""), UnlockErrorKind::WrongCredential,
                     kVaultProgress);
    }
  }
}

// The cancellation token reaches each route's derivation: once cancelled, the unlock is Cancelled,
// never a wrong credential, after the progress text and without "done". The vault
// credentials cost 16 passes over 256 MiB here, the identity phrase its fixed 256 MiB:
// seconds of work if the token were not passed down.
TEST(Unlock, ACancelledTokenStopsEveryRouteAfterItsProgressText) {
  CancelFlag cancel;
  // Set before the unlock starts, yet the progress text is still expected, since the token is
  // first asked during the derivation.
  cancel.cancel();
  VaultDir costly;
  Bytes meta = structurally_valid_meta("NTV5");
  put_u32(meta, 23, 262144);
  put_u32(meta, 27, 16);
  costly.write_meta(meta);
  for (Route route : {Route::Password, Route::Recovery}) {
    expect_failure(unlock(route, Env::system(), costly.path(), "pw", cancel),
                   UnlockErrorKind::Cancelled, kVaultProgress);
  }
  const IdentityFixture f = identity_fixture();
  VaultDir identity;
  identity.write_meta(f.meta);
  // The phrase is the right one, so with the token ignored this unlock would succeed and the check
  // would fail.
  expect_failure(unlock(Route::Identity, Env::system(), identity.path(), f.phrase, cancel),
                 UnlockErrorKind::Cancelled, kIdentityProgress);
}

TEST(RenderMagic, PrintableAsciiOnlyAndLowercaseHex) {
  EXPECT_EQ(render_magic_text({'N', 'T', 'V', '9'}), "NTV9");
  EXPECT_EQ(render_magic_text({0x00, 0x41, 0x20, 0xC3}), ".A..");
  // Both edges of the printable range: 0x21 and 0x7E are shown, while 0x20 and 0x7F just outside
  // become dots.
  EXPECT_EQ(render_magic_text({0x20, 0x21, 0x7E, 0x7F}), ".!~.");
  EXPECT_EQ(render_magic_text({0x0A, 0xFF, 0x80, 0x09}), "....");
  // Each byte takes two digits, so 0x00 stays "00" and the text is eight characters long for any
  // magic.
  EXPECT_EQ(render_magic_hex({0x00, 0x41, 0x20, 0xC3}), "004120c3");
  EXPECT_EQ(render_magic_hex({0xAB, 0xCD, 0xEF, 0x10}), "abcdef10");
}

}  // namespace
}  // namespace vorn
