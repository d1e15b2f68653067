// SPDX-License-Identifier: Apache-2.0
// Names that hold characters a terminal acts on (ESC, BEL, a C1 control, DEL, line breaks,
// bidirectional overrides), through each line of the built program that prints a path: the
// refusal of an input, the failure to create a destination's folder and its cause line, and
// the destination of a finished export. Each comes out as a visible escape, never raw.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace vorn::test {
namespace {

namespace fs = std::filesystem;

struct Character {
  std::string raw;
  std::string shown;
};

const Character kCharacters[] = {
    {"\x1b]0;title\x07", "\\u{1b}]0;title\\u{7}"},
    {"\x1b[2J", "\\u{1b}[2J"},
    {"\xC2\x9B"
     "31m",
     "\\u{9b}31m"},
    {"\x7f", "\\u{7f}"},
    {"\n", "\\u{a}"},
    {"\r", "\\u{d}"},
    {"\xE2\x80\xAE", "\\u{202e}"},
    {"\xE2\x81\xA6", "\\u{2066}"},
    {"\xD8\x9C", "\\u{61c}"},
};

class DisplayE2e : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(scratch_dir_.ok()); }

  ProcessResult run(const std::string& input, const std::string& destination,
                    const std::string& password) {
    ProcessOptions options;
    options.args = {input, destination};
    options.stdin_bytes = password + "\n";
    return run_process(VORN_DECRYPT_BINARY, options);
  }

  TempDir scratch_dir_{"display-e2e"};
  const std::string& scratch_ = scratch_dir_.path();
};

TEST_F(DisplayE2e, EveryPrintedPathEscapesTerminalControls) {
  const std::string demo = std::string(VORN_SOURCE_DIR) + "/demo/vault";
  const std::string password = "correct horse battery staple";
  int index = 0;
  for (const Character& c : kCharacters) {
    SCOPED_TRACE(c.shown);
    const std::string dir = scratch_ + "/" + std::to_string(index++);
    fs::create_directory(dir);

    // An input that is neither a folder nor a file: a FIFO.
    const std::string fifo = dir + "/in" + c.raw;
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const ProcessResult refused = run(fifo, dir + "/out", password);
    EXPECT_EQ(refused.err, "vorn-decrypt: " + dir + "/in" + c.shown +
                               " is neither a vault directory nor a .vorn-backup file\n");

    // A destination below a file: its folder cannot be created (the line says where and why,
    // so no cause line follows).
    const std::string file = dir + "/file" + c.raw;
    std::ofstream(file) << "x";
    const ProcessResult blocked = run(demo, file + "/sub/out", password);
    const std::string shown = dir + "/file" + c.shown + "/sub";
    EXPECT_EQ(blocked.err, "vorn-decrypt: could not create " + shown + ": Not a directory\n");
    EXPECT_EQ(blocked.exit_code, 1);

    // The file itself as the destination: the cause line names what is there.
    const ProcessResult taken = run(demo, file, password);
    EXPECT_EQ(taken.err,
              "vorn-decrypt: export failed: destination already exists\n"
              "vorn-decrypt: cause: creating " +
                  dir + "/file" + c.shown + ": File exists\n");
    EXPECT_EQ(taken.exit_code, 1);

    // A finished export names its destination.
    const ProcessResult exported = run(demo, dir + "/out" + c.raw, password);
    EXPECT_EQ(exported.exit_code, 0) << exported.err;
    EXPECT_EQ(exported.out, "Exported plaintext to: " + dir + "/out" + c.shown + "\n");
    if (c.raw != "\n") {  // the lines' own ends aside
      EXPECT_EQ(exported.err.find(c.raw), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace vorn::test
