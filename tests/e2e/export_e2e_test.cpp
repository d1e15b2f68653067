// The export end to end, from the built program: generated vaults of every generation give
// exactly the tree and lines the generator states; every failing run leaves neither the
// destination nor a staging directory and the vault unchanged; a signal mid-export removes
// the staging directory and ends the program by that signal; the progress line on a
// terminal leaves exactly the piped lines. Vaults come from tools/vaultgen; skipped without
// node.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/e2e/child_process.h"
#include "platform/test_oracle.h"

namespace vorn::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kVaultProgress = "Deriving the vault key (Argon2id, ~1-3 s)... done\n";
constexpr const char* kNotBuilt = "is not built yet";

std::string slurp(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

std::optional<std::string> json_string(const std::string& json, const std::string& key) {
  const std::string marker = "\"" + key + "\": \"";
  const std::size_t at = json.find(marker);
  if (at == std::string::npos) return std::nullopt;
  const std::size_t start = at + marker.size();
  return json.substr(start, json.find('"', start) - start);
}

// Every entry below `root` with its type, mode and content: for "unchanged" checks.
std::map<std::string, std::string> snapshot_of(const std::string& root) {
  std::map<std::string, std::string> entries;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    struct stat info {};
    ::lstat(e.path().c_str(), &info);
    std::string value = std::to_string(info.st_mode) + ":" + std::to_string(info.st_mtim.tv_sec) +
                        "." + std::to_string(info.st_mtim.tv_nsec);
    if (e.is_regular_file()) value += ":" + slurp(e.path());
    entries[fs::relative(e.path(), root).string()] = value;
  }
  return entries;
}

class ExportE2e : public testing::Test {
 protected:
  void SetUp() override {
    VORN_NEED_NODE_TOOLS();
    std::string pattern = "/tmp/vorn-export-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    scratch_ = pattern;
  }
  void TearDown() override {
    if (!scratch_.empty()) std::system(("rm -rf '" + scratch_ + "'").c_str());
  }

  // Runs the generator; returns the vault directory (its expected tree beside it).
  std::string generate(const std::vector<std::string>& options, const std::string& name) {
    ProcessOptions gen;
    gen.args = {"node", "tools/vaultgen/gen.mjs", "--password", "pw", "--out", scratch_ + "/" + name,
                "--expect-dir", scratch_ + "/" + name + ".expected"};
    gen.args.insert(gen.args.end(), options.begin(), options.end());
    gen.working_dir = VORN_SOURCE_DIR;
    gen.timeout = 300s;
    const ProcessResult made = run_process("/usr/bin/env", gen);
    EXPECT_EQ(made.exit_code, 0) << made.err;
    return scratch_ + "/" + name;
  }

  ProcessResult export_run(const std::vector<std::string>& args) {
    ProcessOptions run;
    run.args = args;
    run.stdin_bytes = "pw\n";
    const ProcessResult result = run_process(VORN_DECRYPT_BINARY, run);
    if (result.err.find(kNotBuilt) != std::string::npos) not_built_ = result.err;
    return result;
  }

  // Nothing of the export exists beside the destination.
  void expect_clean(const std::string& destination) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(destination))) << destination;
    for (const auto& e : fs::directory_iterator(fs::path(destination).parent_path())) {
      EXPECT_FALSE(e.path().filename().string().starts_with("vorn-decrypt.staging-")) << e.path();
    }
  }

  std::string scratch_;
  std::string not_built_;  // set when this build still lacks a stage the export needs
};

#define SKIP_WHILE_NOT_BUILT()                                                   \
  if (!not_built_.empty()) GTEST_SKIP() << "this build stops early: " << not_built_

TEST_F(ExportE2e, EveryGenerationExportsTheStatedTreeAndLines) {
  for (const char* generation : {"VOV1", "NTV5", "NTV6", "NTV7", "NTV8"}) {
    SCOPED_TRACE(generation);
    const std::string vault =
        generate({"--seed", "4", "--generation", generation, "--content", "showcase", "--history"},
                 generation);
    const auto before = snapshot_of(vault);
    const std::string destination = scratch_ + "/exports/" + generation;
    const ProcessResult result = export_run({"--history", vault, destination});
    SKIP_WHILE_NOT_BUILT();
    const std::string json = slurp(vault + "/vaultgen.json");
    EXPECT_EQ(result.out, "Exported plaintext to: " + destination + "\n");
    EXPECT_EQ(result.err, kVaultProgress + *json_string(json, "summary") +
                              "\nvorn-decrypt: 2 item(s) could not be decrypted; see "
                              "_undecodable/ and _FAILED.txt\n");
    EXPECT_EQ(result.exit_code, 1);
    // Names, folders and bytes; the modes and file times are checked below the engine.
    std::map<std::string, std::string> actual, expected;
    for (const auto& e : fs::recursive_directory_iterator(destination)) {
      actual[fs::relative(e.path(), destination).string()] =
          e.is_directory() ? "<dir>" : slurp(e.path());
    }
    for (const auto& e : fs::recursive_directory_iterator(vault + ".expected")) {
      expected[fs::relative(e.path(), vault + ".expected").string()] =
          e.is_directory() ? "<dir>" : slurp(e.path());
    }
    EXPECT_EQ(actual, expected);
    struct stat info {};
    ASSERT_EQ(::stat((destination + "/Welcome.md").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_mtim.tv_sec, 1709649000);  // updated: 2024-03-05T14:30:00Z
    EXPECT_EQ(snapshot_of(vault), before);
    expect_clean(scratch_ + "/exports/none");
  }
}

// The committed demo vault is what the generator makes from its README command, and it
// exports, with its snapshots, to the tree the generator states, with nothing failed.
TEST_F(ExportE2e, TheDemoVaultExportsCompletely) {
  const std::string generated = generate(
      {"--seed", "demo", "--generation", "NTV8", "--content", "demo", "--history",
       "--password", "correct horse battery staple"},
      "demo");
  const std::string committed = std::string(VORN_SOURCE_DIR) + "/demo/vault";
  std::map<std::string, std::string> made, kept;
  for (const auto& e : fs::recursive_directory_iterator(generated)) {
    if (e.is_regular_file() && e.path().filename() != "vaultgen.json") {
      made[fs::relative(e.path(), generated).string()] = slurp(e.path());
    }
  }
  for (const auto& e : fs::recursive_directory_iterator(committed)) {
    if (e.is_regular_file()) kept[fs::relative(e.path(), committed).string()] = slurp(e.path());
  }
  EXPECT_EQ(made, kept);

  ProcessOptions run;
  run.args = {"--history", committed, scratch_ + "/demo-out"};
  run.stdin_bytes = "correct horse battery staple\n";
  const ProcessResult result = run_process(VORN_DECRYPT_BINARY, run);
  if (result.err.find(kNotBuilt) != std::string::npos) GTEST_SKIP() << result.err;
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, kVaultProgress + *json_string(slurp(generated + "/vaultgen.json"), "summary") +
                            "\n");
  std::map<std::string, std::string> actual, expected;
  for (const auto& e : fs::recursive_directory_iterator(scratch_ + "/demo-out")) {
    actual[fs::relative(e.path(), scratch_ + "/demo-out").string()] =
        e.is_directory() ? "<dir>" : slurp(e.path());
  }
  for (const auto& e : fs::recursive_directory_iterator(generated + ".expected")) {
    expected[fs::relative(e.path(), generated + ".expected").string()] =
        e.is_directory() ? "<dir>" : slurp(e.path());
  }
  EXPECT_EQ(actual, expected);
}

TEST_F(ExportE2e, FailingRunsLeaveNothingAndTheVaultUnchanged) {
  const std::string vault =
      generate({"--seed", "9", "--generation", "NTV6", "--content", "showcase"}, "vault");
  const auto before = snapshot_of(vault);
  fs::create_directory(scratch_ + "/taken");
  struct Case {
    std::string destination;
    std::string line;
  };
  const Case cases[] = {
      {vault + "/notes-out", "vorn-decrypt: export failed: destination is inside the vault\n"},
      {vault + "/notes/deeper", "vorn-decrypt: export failed: destination is inside the vault\n"},
      {scratch_ + "/taken", "vorn-decrypt: export failed: destination already exists\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.destination);
    const ProcessResult result = export_run({vault, c.destination});
    SKIP_WHILE_NOT_BUILT();
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, kVaultProgress + c.line);
    EXPECT_EQ(result.exit_code, 1);
    if (c.destination != scratch_ + "/taken") expect_clean(c.destination);
    EXPECT_EQ(snapshot_of(vault), before);
  }

  // A note whose folder is the file name of another note: files and folders share one
  // namespace, so the folder is suffixed beside the notes "Welcome.md" and "welcome (1).md"
  // and the export goes on (status 1 for the showcase's undecodable note alone).
  std::ofstream(scratch_ + "/clash.md") << "---\nfolder: Welcome.md\n---\nx\n";
  ProcessOptions seal;
  seal.args = {"node", "tools/vaultgen/notes-cli.mjs", "seal", "--format", "NC05", "--note-id",
               "ffffffff-ffff-7fff-bfff-ffffffffffff", "--items-key",
               *json_string(slurp(vault + "/vaultgen.json"), "itemsKey"), "--items-key-id",
               *json_string(slurp(vault + "/vaultgen.json"), "itemsKeyId"), "--text-file",
               scratch_ + "/clash.md", "--seed", "x", "--out",
               vault + "/notes/ffffffff-ffff-7fff-bfff-ffffffffffff.vrn"};
  seal.working_dir = VORN_SOURCE_DIR;
  ASSERT_EQ(run_process("/usr/bin/env", seal).exit_code, 0);
  const auto with_clash = snapshot_of(vault);
  const ProcessResult result = export_run({vault, scratch_ + "/clash-out"});
  EXPECT_EQ(result.err.find("export failed"), std::string::npos) << result.err;
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(slurp(scratch_ + "/clash-out/Welcome (2).md/Untitled.md"),
            "---\nfolder: Welcome.md\n---\nx\n");
  EXPECT_EQ(snapshot_of(vault), with_clash);
}

TEST_F(ExportE2e, ASignalMidExportRemovesTheStagingAndEndsTheProgramByIt) {
  const std::string vault = generate(
      {"--seed", "2", "--generation", "NTV8", "--content", "bulk", "--notes", "400"}, "bulk");
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    const std::string destination = scratch_ + "/out-" + std::to_string(signal_number);
    ProcessOptions options;
    options.args = {vault, destination};
    ChildProcess child(VORN_DECRYPT_BINARY, options);
    ASSERT_TRUE(child.started());
    child.write_stdin("pw\n");
    child.close_stdin();
    // The staging directory's name carries the program's process id.
    const std::string prefix = "vorn-decrypt.staging-";
    pid_t pid = 0;
    for (int i = 0; i < 20000 && pid == 0; ++i) {
      for (const auto& e : fs::directory_iterator(scratch_)) {
        const std::string name = e.path().filename().string();
        if (name.starts_with(prefix)) pid = std::stoi(name.substr(prefix.size()));
      }
      if (pid == 0) child.pump(1ms);
    }
    if (pid == 0) {
      const ProcessResult early = child.finish();
      if (early.err.find(kNotBuilt) != std::string::npos) GTEST_SKIP() << early.err;
      FAIL() << "no staging directory seen: " << early.err;
    }
    ASSERT_EQ(::kill(pid, signal_number), 0);
    const ProcessResult result = child.finish();
    EXPECT_EQ(result.term_signal, signal_number);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.err.ends_with("\nvorn-decrypt: export failed: export cancelled\n"))
        << result.err;
    expect_clean(destination);
  }
}

// What a terminal shows after `bytes`: "\r" returns to the line's start, "\x1b[K" erases to
// its end, "\n" ends the line (the terminal's "\r\n" included).
std::string screen_of(const std::string& bytes) {
  std::vector<std::string> lines(1);
  std::size_t column = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes.compare(i, 3, "\x1b[K") == 0) {
      lines.back().resize(std::min(lines.back().size(), column));
      i += 2;
    } else if (bytes[i] == '\r') {
      column = 0;
    } else if (bytes[i] == '\n') {
      lines.emplace_back();
      column = 0;
    } else {
      std::string& line = lines.back();
      if (column < line.size()) line[column] = bytes[i]; else line.push_back(bytes[i]);
      ++column;
    }
  }
  std::string screen;
  for (std::size_t i = 0; i < lines.size(); ++i) screen += lines[i] + (i + 1 < lines.size() ? "\n" : "");
  return screen;
}

TEST_F(ExportE2e, ProgressOnATerminalEndsAsThePipedLines) {
  const std::string vault =
      generate({"--seed", "6", "--generation", "NTV7", "--content", "showcase"}, "vault");
  const ProcessResult piped = export_run({vault, scratch_ + "/piped"});
  SKIP_WHILE_NOT_BUILT();
  EXPECT_EQ(piped.err.find('\r'), std::string::npos);

  int master = -1;
  const std::string destination = scratch_ + "/typed";
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    execl(VORN_DECRYPT_BINARY, VORN_DECRYPT_BINARY, vault.c_str(), destination.c_str(), nullptr);
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  std::string screen;
  auto read_some = [&](int wait_ms) {
    struct pollfd p {master, POLLIN, 0};
    if (poll(&p, 1, wait_ms) <= 0) return true;
    char buffer[512];
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) return false;
    screen.append(buffer, static_cast<std::size_t>(n));
    return true;
  };
  for (int i = 0; i < 3000 && screen.find("Master password: ") == std::string::npos; ++i) read_some(10);
  std::this_thread::sleep_for(100ms);  // the reader switches echo off after the prompt
  ASSERT_EQ(write(master, "pw\n", 3), 3);
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline && read_some(100)) {
  }
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);

  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);  // the showcase has undecodable items
  // Drawn at least once, then erased: the final screen holds the prompt and exactly the
  // lines a pipe received, the stdout line in its place.
  EXPECT_NE(screen.find("\rvorn-decrypt: notes "), std::string::npos) << screen;
  std::string expected_lines = piped.err;
  const std::size_t summary = expected_lines.find("vorn-decrypt: exported ");
  ASSERT_NE(summary, std::string::npos);
  expected_lines.insert(summary, "Exported plaintext to: " + destination + "\n");
  EXPECT_EQ(screen_of(screen), "Master password: \n" + expected_lines);
}

}  // namespace
}  // namespace vorn::e2e
