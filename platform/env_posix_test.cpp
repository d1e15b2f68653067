// SPDX-License-Identifier: Apache-2.0
#include <fcntl.h>
#include <linux/capability.h>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <cstring>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/forwarding_env.h"
#include "platform/path.h"
#include "platform/uuid.h"
#include "tests/support/temp_dir.h"

namespace vorn {
namespace {

// Exercises the system Env of a POSIX platform against real files, checking both what each call
// returns and what it leaves on disk. Most tests share a fixture that gives each test its own
// temporary directory and small helpers to name, write and read files below it. Conditions that
// Env is not used to create, such as links, a fifo or locked modes, are set up with direct system
// calls. Two guard classes lower a process limit or drop capabilities for one scope and restore
// them on exit. The last two tests stand outside the fixture and cover TMPDIR and a failing random
// source.
std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

class EnvPosixTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
  // directory that was not created.
  void SetUp() override { ASSERT_TRUE(root_dir_.ok()); }
  static Env& env() { return Env::system(); }
  std::string at(std::string_view name) const { return path::join(root_, name); }
  // Creates a new file, so p must not exist yet. ASSERT returns only from this helper: the test is
  // marked as failed, but its body goes on after the call.
  void write(const std::string& p, std::string_view text) {
    auto f = env().create_exclusive(p, 0600);
    ASSERT_TRUE(f.has_value()) << p;
    ASSERT_TRUE((*f)->write_all(bytes_of(text)).has_value());
    ASSERT_TRUE((*f)->close().has_value());
  }
  // ASSERT macros need a function returning void, so this one uses EXPECT and hands back an empty
  // string on failure. A comparison with "" alone therefore would not tell an empty file from a
  // failed read; the recorded failure does.
  std::string read(const std::string& p) {
    auto data = env().read_file(p);
    EXPECT_TRUE(data.has_value()) << p;
    return data ? std::string(data->begin(), data->end()) : std::string();
  }

  test::TempDir root_dir_{"env-test"};
  // Must stay declared after root_dir_: members are initialized in declaration order, and this one
  // binds to what root_dir_.path() returns.
  const std::string& root_ = root_dir_.path();
};

TEST_F(EnvPosixTest, CreateExclusiveWritesAndRefusesExisting) {
  const std::string p = at("file.txt");
  write(p, "hello");
  EXPECT_EQ(read(p), "hello");
  struct stat st;
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries, leaving only the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto again = env().create_exclusive(p, 0600);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind, IoErrorKind::AlreadyExists);
  EXPECT_EQ(read(p), "hello");  // untouched
}

TEST_F(EnvPosixTest, CreateExclusiveDoesNotFollowADanglingLink) {
  const std::string link = at("dangling");
  // The target is never created. An open that creates without O_EXCL would follow the link and
  // make the target, so the test also checks that nothing appeared there.
  ASSERT_EQ(::symlink(at("target").c_str(), link.c_str()), 0);
  auto f = env().create_exclusive(link, 0600);
  ASSERT_FALSE(f.has_value());
  EXPECT_EQ(f.error().kind, IoErrorKind::AlreadyExists);
  EXPECT_FALSE(env().lstat(at("target")).has_value());
}

TEST_F(EnvPosixTest, WriteSyncAndLargeWrite) {
  const std::string p = at("big.bin");
  // 3 MiB plus 17 bytes is 3,145,745, so the size is no multiple of a usual buffer or page size
  // and the last piece is a short one.
  std::vector<std::uint8_t> data(3 * 1024 * 1024 + 17);
  // The cast keeps the low byte, so i = 9 gives 279 - 256 = 23. Since 31 is odd, the pattern runs
  // through all 256 byte values before it repeats, and neighbouring bytes differ; pieces lost or
  // shifted show up in the comparison unless they move by a multiple of 256.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 31);
  auto f = env().create_exclusive(p, 0644);
  ASSERT_TRUE(f.has_value());
  ASSERT_TRUE((*f)->write_all(data).has_value());
  ASSERT_TRUE((*f)->sync().has_value());
  ASSERT_TRUE((*f)->close().has_value());
  ASSERT_TRUE((*f)->close().has_value());  // closing twice is harmless
  auto back = env().read_file(p);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, data);
}

TEST_F(EnvPosixTest, SequentialReadSeekAndSize) {
  write(at("file"), "0123456789");
  auto opened = env().open_sequential(at("file"));
  ASSERT_TRUE(opened.has_value());
  // Borrowed from opened, which owns the file and must outlive this reference.
  ReadableFile& f = **opened;
  std::uint8_t buf[4];
  // Hides the fixture's read() inside this test. Each call takes up to 4 bytes from the current
  // position and moves it on, so the order of the calls below matters.
  auto read = [&]() {
    auto n = f.read(buf);
    EXPECT_TRUE(n.has_value());
    return n ? std::string(buf, buf + *n) : std::string("<error>");
  };
  EXPECT_EQ(read(), "0123");
  // seek_end both reports the size and moves the position: the first read left it at 4, and the
  // next one starts at 10 and finds nothing.
  auto size = f.seek_end();
  ASSERT_TRUE(size.has_value());
  EXPECT_EQ(*size, 10u);
  EXPECT_EQ(read(), "");  // at the end
  // Two bytes remain from offset 8 of 10, so the 4-byte buffer comes back half filled, which is a
  // short read and not an error.
  ASSERT_TRUE(f.seek(8).has_value());
  EXPECT_EQ(read(), "89");
  ASSERT_TRUE(f.seek(20).has_value());  // past the end: reads nothing
  EXPECT_EQ(read(), "");

  auto missing = env().open_sequential(at("missing"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, IoErrorKind::NotFound);
  // Only a regular file opens (the other kinds are in ReadFileCappedTakesRegularFilesWithinTheCap).
  ASSERT_TRUE(env().create_dir(at("dir"), 0700).has_value());
  auto dir = env().open_sequential(at("dir"));
  ASSERT_FALSE(dir.has_value());
  EXPECT_EQ(dir.error().kind, IoErrorKind::NotARegularFile);
}

TEST_F(EnvPosixTest, ErrorKindsOfCommonFailures) {
  write(at("file"), "x");
  ASSERT_TRUE(env().create_dir(at("dir"), 0700).has_value());
  struct Case {
    const char* what;
    IoResult<void> result;
    IoErrorKind kind;
  };
  // Drops the value type, so that calls returning data, listings or file information fit into the
  // same array as those returning nothing.
  auto as_void = [](auto r) -> IoResult<void> {
    if (r) return {};
    return std::unexpected(r.error());
  };
  // All the calls run here, in order, while the array is initialized; the loop only checks the
  // stored results. Each one is expected to fail, so file and dir must remain as they were for the
  // entries that follow.
  const Case cases[] = {
      {"read missing", as_void(env().read_file(at("missing"))), IoErrorKind::NotFound},
      {"read a directory", as_void(env().read_file(at("dir"))), IoErrorKind::IsADirectory},
      {"list a file", as_void(env().list_dir(at("file"))), IoErrorKind::NotADirectory},
      {"list missing", as_void(env().list_dir(at("missing"))), IoErrorKind::NotFound},
      {"stat missing", as_void(env().stat(at("missing"))), IoErrorKind::NotFound},
      {"stat below a file", as_void(env().stat(at("file/x"))), IoErrorKind::NotADirectory},
      {"create_dir existing", env().create_dir(at("dir"), 0700), IoErrorKind::AlreadyExists},
      {"create_dir no parent", env().create_dir(at("a/b"), 0700), IoErrorKind::NotFound},
      {"create_dir_all over a file", env().create_dir_all(at("file"), 0700),
       IoErrorKind::AlreadyExists},
      {"create_dir_all below a file", env().create_dir_all(at("file/sub/x"), 0700),
       IoErrorKind::NotADirectory},
      {"remove missing file", env().remove_file(at("missing")), IoErrorKind::NotFound},
      {"remove_tree missing", env().remove_tree(at("missing")), IoErrorKind::NotFound},
      {"remove_tree of a file", env().remove_tree(at("file")), IoErrorKind::NotADirectory},
      {"canonicalize missing", as_void(env().canonicalize(at("missing"))), IoErrorKind::NotFound},
      {"set time missing", env().set_modified_time(at("missing"), 0, 0), IoErrorKind::NotFound},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result.has_value()) << c.what;
    EXPECT_EQ(c.result.error().kind, c.kind) << c.what;
    // Besides the portable kind, the error has to carry a nonzero code and a readable message.
    EXPECT_NE(c.result.error().code, 0) << c.what;
    EXPECT_FALSE(c.result.error().message().empty()) << c.what;
  }
}

TEST_F(EnvPosixTest, ReadFileCappedTakesRegularFilesWithinTheCap) {
  write(at("five"), "12345");
  // The links are absolute here, so they resolve the same way wherever they are used from.
  ASSERT_EQ(::symlink(at("five").c_str(), at("link-to-five").c_str()), 0);
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/zero", at("endless").c_str()), 0);
  ASSERT_EQ(::mkdir(at("dir").c_str(), 0700), 0);
  ASSERT_EQ(::symlink(at("dir").c_str(), at("link-to-dir").c_str()), 0);
  // Directories get this kind too from the capped and chunked reads, whereas read_file reports
  // IsADirectory for them.
  constexpr auto kNotRegular = IoErrorKind::NotARegularFile;
  // The same file through the four reads: the capped reads and the chunked opens, each as
  // a file we are pointed at (links followed) and as a listed entry (a link refused).
  struct Case {
    std::string path;
    // Inclusive: the 5-byte file passes with a cap of 5 and fails with 4. Exceeding it is an
    // error, not a truncated result.
    std::uint64_t cap;                       // for the capped reads
    std::optional<IoErrorKind> error;        // absent: reads "12345"
    std::optional<IoErrorKind> entry_error;  // the entry reads'
  };
  const std::vector<Case> cases = {
      {at("five"), 5, std::nullopt, std::nullopt},
      {at("five"), 1u << 20, std::nullopt, std::nullopt},
      {at("link-to-five"), 5, std::nullopt, kNotRegular},
      {at("five"), 4, IoErrorKind::FileTooLarge, IoErrorKind::FileTooLarge},
      {at("five"), 0, IoErrorKind::FileTooLarge, IoErrorKind::FileTooLarge},
      {at("fifo"), 1u << 20, kNotRegular, kNotRegular},     // no writer: must not wait
      {at("endless"), 1u << 20, kNotRegular, kNotRegular},  // a link to a device
      {"/dev/zero", 1u << 20, kNotRegular, kNotRegular},
      {at("dir"), 1u << 20, kNotRegular, kNotRegular},
      {at("link-to-dir"), 1u << 20, kNotRegular, kNotRegular},
      {at("missing"), 1u << 20, IoErrorKind::NotFound, IoErrorKind::NotFound},
  };
  // Collects a file through a chunk smaller than its content: five bytes arrive as 4, then 1, then
  // 0, and the zero marks the end. Open and read errors leave by the same path, so the caller
  // checks a single result.
  auto read_whole = [](IoResult<std::unique_ptr<ReadableFile>> file) -> IoResult<std::string> {
    if (!file) return std::unexpected(file.error());
    std::string text;
    std::uint8_t chunk[4];
    for (;;) {
      IoResult<std::size_t> got = (*file)->read(chunk);
      if (!got) return std::unexpected(got.error());
      if (*got == 0) return text;
      text.append(reinterpret_cast<const char*>(chunk), *got);
    }
  };
  for (const Case& c : cases) {
    // Both ways run on each path; they differ only for link-to-five, which is followed as a file
    // and refused as an entry.
    for (const bool entry : {false, true}) {
      const std::string what = c.path + " cap " + std::to_string(c.cap) + (entry ? " entry" : "");
      const std::optional<IoErrorKind> expected = entry ? c.entry_error : c.error;
      // These reads come before the check on FileTooLarge below, so the cap cases are still tested
      // here even though they skip the chunked part.
      auto data =
          entry ? env().read_entry_capped(c.path, c.cap) : env().read_file_capped(c.path, c.cap);
      if (expected) {
        ASSERT_FALSE(data.has_value()) << what;
        EXPECT_EQ(data.error().kind, *expected) << what;
      } else {
        ASSERT_TRUE(data.has_value()) << what;
        EXPECT_EQ(std::string(data->begin(), data->end()), "12345");
      }
      // The chunked opens have no cap: only the kind of file decides.
      if (expected == IoErrorKind::FileTooLarge) continue;
      IoResult<std::string> whole =
          read_whole(entry ? env().open_entry_sequential(c.path) : env().open_sequential(c.path));
      if (expected) {
        ASSERT_FALSE(whole.has_value()) << what;
        EXPECT_EQ(whole.error().kind, *expected) << what;
      } else {
        // value_or turns a failed read into a plain mismatch, where value() would throw.
        EXPECT_EQ(whole.value_or("?"), "12345") << what;
      }
    }
  }
}

TEST_F(EnvPosixTest, StatAndLstatOfALink) {
  write(at("file"), "12345");
  // A relative target resolves from the directory holding the link, so this reaches the file
  // written above.
  ASSERT_EQ(::symlink("file", at("link").c_str()), 0);
  auto followed = env().stat(at("link"));
  ASSERT_TRUE(followed.has_value());
  EXPECT_EQ(followed->type, FileType::Regular);
  EXPECT_EQ(followed->size, 5u);
  auto own = env().lstat(at("link"));
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ(own->type, FileType::Symlink);
  auto dir = env().stat(root_);
  ASSERT_TRUE(dir.has_value());
  EXPECT_EQ(dir->type, FileType::Directory);
}

TEST_F(EnvPosixTest, ListDirGivesNamesAndTypesWithoutDots) {
  write(at("f"), "");
  ASSERT_TRUE(env().create_dir(at("d"), 0700).has_value());
  ASSERT_EQ(::symlink("d", at("l").c_str()), 0);
  auto entries = env().list_dir(root_);
  ASSERT_TRUE(entries.has_value());
  // The order of directory entries is not specified, so they are sorted by name before being
  // checked by index.
  std::sort(entries->begin(), entries->end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  // Exactly three means that "." and ".." were left out.
  ASSERT_EQ(entries->size(), 3u);
  EXPECT_EQ((*entries)[0].name, "d");
  EXPECT_EQ((*entries)[0].type, FileType::Directory);
  EXPECT_EQ((*entries)[1].name, "f");
  EXPECT_EQ((*entries)[1].type, FileType::Regular);
  EXPECT_EQ((*entries)[2].name, "l");
  // The link l points to the directory d, yet is listed as a link: the type is that of the entry
  // itself.
  EXPECT_EQ((*entries)[2].type, FileType::Symlink);
}

TEST_F(EnvPosixTest, CreateDirAllMakesAncestorsAndAcceptsExisting) {
  const std::string deep = at("a/b/c");
  ASSERT_TRUE(env().create_dir_all(deep, 0755).has_value());
  EXPECT_EQ(env().stat(deep)->type, FileType::Directory);
  // Unlike create_dir, which reports AlreadyExists, a directory already in place is a success
  // here, also with a trailing slash or for the root of the file system.
  EXPECT_TRUE(env().create_dir_all(deep, 0755).has_value());
  EXPECT_TRUE(env().create_dir_all(at("a/b/c/"), 0755).has_value());
  EXPECT_TRUE(env().create_dir_all(root_, 0755).has_value());
  EXPECT_TRUE(env().create_dir_all("/", 0755).has_value());
  // A link to a directory counts as an existing directory.
  ASSERT_EQ(::symlink(at("a").c_str(), at("alink").c_str()), 0);
  EXPECT_TRUE(env().create_dir_all(at("alink/b"), 0755).has_value());
}

TEST_F(EnvPosixTest, CreateDirUsesMode) {
  ::mode_t old = ::umask(0);
  // With the umask cleared, the resulting permissions come from the mode argument alone. The umask
  // belongs to the whole process, so the old one is put back before an ASSERT can leave the test.
  auto r = env().create_dir(at("private"), 0700);
  ::umask(old);
  ASSERT_TRUE(r.has_value());
  struct stat st;
  ASSERT_EQ(::stat(at("private").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(EnvPosixTest, RenameNoReplaceMovesAndRefusesExistingTarget) {
  // The flushed rename and the one that leaves the flush to a later sync_tree refuse alike.
  using Rename = IoResult<void> (Env::*)(const std::string&, const std::string&);
  // Both members have the same signature, so one body runs through a member pointer. A round needs
  // from, to and moved to be free, hence the removals at its end: write() refuses a name that
  // exists.
  for (Rename rename : {&Env::rename_no_replace, &Env::rename_no_replace_unsynced}) {
    const std::string from = at("from"), to = at("to"), moved = at("moved");
    write(from, "new");
    write(to, "old");
    auto refused = (env().*rename)(from, to);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, IoErrorKind::AlreadyExists);
    EXPECT_EQ(read(to), "old");    // target untouched
    EXPECT_EQ(read(from), "new");  // source still there

    ASSERT_TRUE((env().*rename)(from, moved).has_value());
    EXPECT_EQ(read(moved), "new");
    EXPECT_FALSE(env().lstat(from).has_value());
    ASSERT_TRUE(env().remove_file(to).has_value());
    ASSERT_TRUE(env().remove_file(moved).has_value());
  }
}

TEST_F(EnvPosixTest, SyncTreeTakesADirectoryAndReportsWhyNot) {
  ASSERT_TRUE(env().create_dir_all(at("tree/sub"), 0700).has_value());
  write(at("tree/sub/note.md"), "text");
  // The tree has a nested directory with a file, so the sync has something to walk into; the read
  // after it shows the content is unchanged.
  EXPECT_TRUE(env().sync_tree(at("tree")).has_value());
  EXPECT_EQ(read(at("tree/sub/note.md")), "text");
  EXPECT_EQ(env().sync_tree(at("absent")).error().kind, IoErrorKind::NotFound);
  EXPECT_EQ(env().sync_tree(at("tree/sub/note.md")).error().kind, IoErrorKind::NotADirectory);
}

TEST_F(EnvPosixTest, RenameNoReplaceRefusesEmptyDirectoryAndDanglingLinkTargets) {
  ASSERT_TRUE(env().create_dir(at("staging"), 0700).has_value());
  write(at("staging/note.md"), "text");
  ASSERT_TRUE(env().create_dir(at("dest"), 0700).has_value());
  ASSERT_EQ(::symlink("nowhere", at("dangling").c_str()), 0);

  // The plain POSIX rename replaces an empty directory with another directory, so an empty target
  // is the case that tells the two apart.
  auto onto_dir = env().rename_no_replace(at("staging"), at("dest"));
  ASSERT_FALSE(onto_dir.has_value());
  EXPECT_EQ(onto_dir.error().kind, IoErrorKind::AlreadyExists);
  // A check that follows links would find nothing at this name. The link itself has to count as an
  // existing target.
  auto onto_link = env().rename_no_replace(at("staging"), at("dangling"));
  ASSERT_FALSE(onto_link.has_value());
  EXPECT_EQ(onto_link.error().kind, IoErrorKind::AlreadyExists);
  EXPECT_EQ(env().lstat(at("dangling"))->type, FileType::Symlink);

  ASSERT_TRUE(env().rename_no_replace(at("staging"), at("final")).has_value());
  // The directory moved as a whole, with its content, and the two refusals before it did not harm
  // the source.
  EXPECT_EQ(read(at("final/note.md")), "text");
}

TEST_F(EnvPosixTest, RemoveTreeDoesNotFollowLinks) {
  // outside/ holds a file that must survive; tree/ links to it at two depths.
  ASSERT_TRUE(env().create_dir(at("outside"), 0700).has_value());
  write(at("outside/keep.txt"), "keep");
  ASSERT_TRUE(env().create_dir_all(at("tree/sub/deeper"), 0700).has_value());
  write(at("tree/a.txt"), "a");
  write(at("tree/sub/deeper/b.txt"), "b");
  // Following either directory link during removal would delete keep.txt, and the one deeper down
  // covers links met after descending.
  ASSERT_EQ(::symlink(at("outside").c_str(), at("tree/link-to-outside").c_str()), 0);
  ASSERT_EQ(::symlink(at("outside").c_str(), at("tree/sub/deeper/link").c_str()), 0);
  ASSERT_EQ(::symlink(at("outside/keep.txt").c_str(), at("tree/file-link").c_str()), 0);

  ASSERT_TRUE(env().remove_tree(at("tree")).has_value());
  EXPECT_FALSE(env().lstat(at("tree")).has_value());
  EXPECT_EQ(read(at("outside/keep.txt")), "keep");
}

// The descriptors this process has open now.
std::size_t open_descriptors() {
  // Stays 0 when the directory cannot be opened. With descriptors 0, 1 and 2 open, the listing has
  // ".", "..", 0, 1, 2 and its own 3, so 6 - 3 = 3.
  std::size_t n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d) != nullptr) ++n;
    ::closedir(d);
    n -= 3;  // ".", ".." and the listing's own
  }
  return n;
}

// Limits this process to `extra` more open descriptors than it holds now, while it lives.
class DescriptorLimit {
 public:
  // A constructor returns nothing, so callers must check ok() before relying on the limit.
  explicit DescriptorLimit(std::size_t extra) {
    ok_ = ::getrlimit(RLIMIT_NOFILE, &saved_) == 0;
    rlimit lowered = saved_;
    // Only the soft limit changes. The hard limit stays, so the destructor can raise the soft one
    // again without privilege. With 5 descriptors open and extra 8, the limit becomes 13.
    lowered.rlim_cur = static_cast<rlim_t>(open_descriptors() + extra);
    ok_ = ok_ && ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~DescriptorLimit() {
    // Restores only what was really lowered.
    if (ok_) ::setrlimit(RLIMIT_NOFILE, &saved_);
  }
  // A copy would put the limit back when it is destroyed, while the original is still meant to
  // hold it down.
  DescriptorLimit(const DescriptorLimit&) = delete;
  DescriptorLimit& operator=(const DescriptorLimit&) = delete;
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  bool ok_ = false;
};

// Trees deeper than the descriptor limit allows levels, and deeper than a path can name
// (3,000 levels of "d/" are 6,000 bytes): removed with a few descriptors, links inside
// removed and never followed.
TEST_F(EnvPosixTest, RemoveTreeWorksAtAnyDepthWithFewDescriptors) {
  ASSERT_TRUE(env().create_dir(at("outside"), 0700).has_value());
  write(at("outside/keep.txt"), "keep");
  struct Shape {
    const char* what;
    // Counts the levels below the top directory; 0 leaves the top empty, as the building loop then
    // does not run.
    int depth;
    // With 3 at each of 200 levels, removal has to come back from 600 side branches and still find
    // the rest of each level.
    int siblings;  // extra subdirectories with a file, at every level
  };
  const Shape shapes[] = {
      {"empty", 0, 0},
      {"one level", 1, 0},
      {"600 levels", 600, 0},
      {"3000 levels", 3000, 0},
      {"200 levels, 3 branches each", 200, 3},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.what);
    const std::string top = at("tree");
    // Succeeds in later rounds only because the previous round removed the tree, which the ASSERT
    // on removed guarantees.
    ASSERT_EQ(::mkdir(top.c_str(), 0700), 0);
    // Built one level at a time through descriptors: the whole path is too long to name.
    int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    // At the start of each pass fd is the directory of the current level and the only one held
    // open. The pass fills it, makes "d" and moves fd down into it, so building needs few
    // descriptors at any depth.
    for (int level = 0; level < shape.depth; ++level) {
      const int file = ::openat(fd, "note.md", O_WRONLY | O_CREAT | O_EXCL, 0600);
      ASSERT_GE(file, 0);
      ASSERT_EQ(::write(file, "plain", 5), 5);
      ::close(file);
      // Every level links to outside, so following a link even once would delete keep.txt.
      ASSERT_EQ(::symlinkat(at("outside").c_str(), fd, "link"), 0);
      for (int s = 0; s < shape.siblings; ++s) {
        std::string name(
            1, 'b');  // appended: "b" + std::string is a false -Wrestrict of GCC 12 at -O3
        name += std::to_string(s);
        ASSERT_EQ(::mkdirat(fd, name.c_str(), 0700), 0);
        const int branch = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        const int leaf = ::openat(branch, "x", O_WRONLY | O_CREAT | O_EXCL, 0600);
        ::close(leaf);
        ::close(branch);
      }
      ASSERT_EQ(::mkdirat(fd, "d", 0700), 0);
      const int child = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
      ::close(fd);
      fd = child;
      ASSERT_GE(fd, 0);
    }
    ::close(fd);

    // Declared outside the block so that the result outlives the limit, and the checks below run
    // with the usual number of descriptors.
    IoResult<void> removed;
    {
      // Two descriptors per level would need 1,200 for 600 levels.
      const DescriptorLimit limit(8);
      ASSERT_TRUE(limit.ok()) << std::strerror(errno);
      removed = env().remove_tree(top);
    }
    ASSERT_TRUE(removed.has_value()) << removed.error().message();
    EXPECT_FALSE(env().lstat(top).has_value());
    EXPECT_EQ(read(at("outside/keep.txt")), "keep");
  }
}

TEST_F(EnvPosixTest, RemoveTreeOfALinkRemovesOnlyTheLink) {
  ASSERT_TRUE(env().create_dir(at("outside"), 0700).has_value());
  write(at("outside/keep.txt"), "keep");
  ASSERT_EQ(::symlink(at("outside").c_str(), at("link").c_str()), 0);
  // A link to a directory is accepted and unlinked, while a regular file given to remove_tree is
  // refused with NotADirectory.
  ASSERT_TRUE(env().remove_tree(at("link")).has_value());
  EXPECT_FALSE(env().lstat(at("link")).has_value());
  EXPECT_EQ(read(at("outside/keep.txt")), "keep");
}

// Root passes file permission checks by the capabilities that override them. While this
// lives, the calling thread holds them only as permitted, not effective, so file modes bind
// root as they bind any user; they are effective again afterwards.
class WithoutPermissionOverride {
 public:
  WithoutPermissionOverride() {
    // On failure dropped_ stays false, so the destructor changes nothing and the test can see it
    // through dropped().
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    // A copy, because saved_ must keep the original sets for the destructor.
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    for (const unsigned cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
      // Capabilities are spread over two 32-bit words: cap / 32 picks the word and cap % 32 the
      // bit. These three are numbers 1, 2 and 3, so bits 1 to 3 of the first word are cleared. The
      // permitted set is untouched, which is what allows them to be made effective again.
      reduced[cap / 32].effective &= ~(1u << (cap % 32));
    }
    dropped_ = ::syscall(SYS_capset, &header_, reduced) == 0;
  }
  ~WithoutPermissionOverride() {
    if (dropped_) ::syscall(SYS_capset, &header_, saved_);
  }
  WithoutPermissionOverride(const WithoutPermissionOverride&) = delete;
  WithoutPermissionOverride& operator=(const WithoutPermissionOverride&) = delete;
  bool dropped() const { return dropped_; }

 private:
  // Version 3 of the interface uses two data structures, matching the arrays here, and pid 0 means
  // the calling thread.
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
  bool dropped_ = false;
};

TEST_F(EnvPosixTest, RemoveTreeFailsOnAnUnwritableDirectory) {
  ASSERT_TRUE(env().create_dir_all(at("tree/locked"), 0700).has_value());
  write(at("tree/locked/x"), "x");
  // Mode 0500 still allows listing and entering the directory, but not unlinking x, so the removal
  // fails below the top rather than at its start.
  ASSERT_EQ(::chmod(at("tree/locked").c_str(), 0500), 0);
  // Kept outside the block so the result can be checked after the capabilities and the mode are
  // back. An ASSERT that returns early then cannot leave the directory locked.
  IoResult<void> r;
  {
    const WithoutPermissionOverride as_any_user;
    ASSERT_TRUE(as_any_user.dropped()) << "capset failed: " << std::strerror(errno);
    r = env().remove_tree(at("tree"));
  }
  ::chmod(at("tree/locked").c_str(), 0700);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, IoErrorKind::PermissionDenied);
}

TEST_F(EnvPosixTest, SetModifiedTimeLeavesAccessTime) {
  write(at("f"), "x");
  // Taken after the write, and the content is not read until the second stat: a read could move
  // the access time by itself.
  struct stat before;
  ASSERT_EQ(::stat(at("f").c_str(), &before), 0);
  ASSERT_TRUE(env().set_modified_time(at("f"), 1700000000, 123456789).has_value());
  auto info = env().stat(at("f"));
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->modified_seconds, 1700000000);
  EXPECT_EQ(info->modified_nanoseconds, 123456789u);
  struct stat after;
  ASSERT_EQ(::stat(at("f").c_str(), &after), 0);
  EXPECT_EQ(after.st_atim.tv_sec, before.st_atim.tv_sec);
  EXPECT_EQ(after.st_atim.tv_nsec, before.st_atim.tv_nsec);
  // Before 1970 works too.
  ASSERT_TRUE(env().set_modified_time(at("f"), -86400, 0).has_value());
  // One day before the epoch, so the seconds must be kept as a signed value.
  EXPECT_EQ(env().stat(at("f"))->modified_seconds, -86400);
}

TEST_F(EnvPosixTest, Canonicalize) {
  ASSERT_TRUE(env().create_dir_all(at("a/b"), 0700).has_value());
  ASSERT_EQ(::symlink(at("a/b").c_str(), at("l").c_str()), 0);
  // The temporary directory may itself lie behind a link, so the expected path is built from its
  // resolved form.
  auto real_root = env().canonicalize(root_);
  ASSERT_TRUE(real_root.has_value());
  // The link resolves first: l leads to a/b, ".." goes up to a, and b leads back to a/b.
  // Cancelling "l/.." as text would give b directly under the root, which does not exist.
  auto c = env().canonicalize(at("l/../b/./"));
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(*c, path::join(*real_root, "a/b"));
}

TEST_F(EnvPosixTest, ProcessFacts) {
  auto cwd = env().current_dir();
  ASSERT_TRUE(cwd.has_value());
  EXPECT_TRUE(path::is_absolute(*cwd));
  EXPECT_EQ(env().process_id(), static_cast<std::uint32_t>(::getpid()));
  // Both buffers start zeroed, so the comparison also catches a call that succeeds without filling
  // them. Two random 64-byte values being equal by chance is practically impossible.
  std::vector<std::uint8_t> a(64), b(64);
  ASSERT_TRUE(env().random_bytes(a).has_value());
  ASSERT_TRUE(env().random_bytes(b).has_value());
  EXPECT_NE(a, b);
  EXPECT_EQ(env().stdin_is_terminal(), ::isatty(0) == 1);
}

TEST(EnvPosixTempDir, TmpdirWhenAbsoluteElseSlashTmp) {
  const char* saved = std::getenv("TMPDIR");
  // Copied at once, since setenv and unsetenv may invalidate the pointer from getenv. Afterwards
  // saved only tells whether the variable was set.
  const std::string saved_value = saved ? saved : "";
  struct Case {
    const char* value;
    const char* expected;
  };
  const Case cases[] = {
      {"/var/tmp", "/var/tmp"},
      {"relative/tmp", "/tmp"},
      {"", "/tmp"},
      {nullptr, "/tmp"},
  };
  // The environment is shared by the whole process, so the checks use EXPECT: an early return
  // would skip the restore after the loop.
  for (const auto& c : cases) {
    if (c.value) {
      ::setenv("TMPDIR", c.value, 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    EXPECT_EQ(Env::system().temp_dir(), c.expected) << (c.value ? c.value : "(unset)");
  }
  if (saved) {
    ::setenv("TMPDIR", saved_value.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

// A failing random source reaches Uuid::random_v4's caller.
TEST(UuidRandom, FailureOfTheRandomSourceIsReturned) {
  // Forwards to the system Env except for random bytes, so the failure can only come from there.
  struct NoRandom : ForwardingEnv {
    using ForwardingEnv::ForwardingEnv;
    IoResult<void> random_bytes(std::span<std::uint8_t>) override {
      // The buffer is left unfilled, so an id built in spite of this error would not be random.
      // ENOSYS maps to the kind Unsupported expected below.
      return std::unexpected(IoError::from_errno(ENOSYS));
    }
  } env(Env::system());
  auto id = Uuid::random_v4(env);
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(id.error().kind, IoErrorKind::Unsupported);
}

}  // namespace
}  // namespace vorn
