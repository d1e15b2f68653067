// SPDX-License-Identifier: Apache-2.0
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

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/json_reader.h"
#include "tests/support/oracle.h"
#include "tests/support/temp_dir.h"
#include "tests/support/terminal_screen.h"
#include "tests/support/terminal_session.h"
#include "tests/support/tree_walk.h"
#include "tests/support/node_tool.h"

namespace vorn::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kVaultProgress = "Deriving the vault key (Argon2id, ~1-3 s)... done\n";

class ExportE2e : public testing::Test {
 protected:
  void SetUp() override {
    VORN_NEED_NODE_TOOLS();
    ASSERT_TRUE(scratch_dir_.ok());
  }

  // Runs the generator; returns the vault directory (its expected tree beside it).
  std::string generate(const std::vector<std::string>& options, const std::string& name) {
    std::vector<std::string> args = {"--password",   "pw",
                                     "--out",        scratch_ + "/" + name,
                                     "--expect-dir", scratch_ + "/" + name + ".expected"};
    args.insert(args.end(), options.begin(), options.end());
    const ToolRun made = generate_vault(args);
    EXPECT_EQ(made.exit_code, 0) << made.err;
    return scratch_ + "/" + name;
  }

  ProcessResult export_run(const std::vector<std::string>& args) {
    ProcessOptions run;
    run.args = args;
    run.stdin_bytes = "pw\n";
    return run_process(VORN_DECRYPT_BINARY, run);
  }

  // Nothing of the export exists beside the destination.
  void expect_clean(const std::string& destination) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(destination))) << destination;
    for (const auto& e : fs::directory_iterator(fs::path(destination).parent_path())) {
      EXPECT_FALSE(e.path().filename().string().starts_with("vorn-decrypt.staging-")) << e.path();
    }
  }

  TempDir scratch_dir_{"export-e2e"};
  const std::string& scratch_ = scratch_dir_.path();
};

TEST_F(ExportE2e, EveryGenerationExportsTheStatedTreeAndLines) {
  for (const char* generation : {"VOV1", "NTV5", "NTV6", "NTV7", "NTV8"}) {
    SCOPED_TRACE(generation);
    const std::string vault =
        generate({"--seed", "4", "--generation", generation, "--content", "showcase", "--history"},
                 generation);
    const auto before = snapshot_of(vault);
    const std::string destination = scratch_ + "/exports/" + generation;
    const ProcessResult result = export_run({"--history", vault, destination});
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
  const std::string generated =
      generate({"--seed", "demo", "--generation", "NTV8", "--content", "demo", "--history",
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
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err,
            kVaultProgress + *json_string(slurp(generated + "/vaultgen.json"), "summary") + "\n");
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
  fs::create_directory(scratch_ + "/taken");
  fs::create_directory_symlink(vault, scratch_ + "/to-vault");
  std::string note_file;
  for (const auto& e : fs::directory_iterator(vault + "/notes")) note_file = e.path().string();
  const auto before = snapshot_of(vault);
  const std::string inside = "vorn-decrypt: export failed: destination is inside the vault\n";
  // What is there is named, without the "." the path was given with.
  const std::string taken =
      "vorn-decrypt: export failed: destination already exists\n"
      "vorn-decrypt: cause: creating " +
      scratch_ + "/taken: File exists\n";
  struct Case {
    std::string destination;
    std::string line;
  };
  // Every destination inside the vault is refused before any directory is made: missing
  // ancestors would be made in the vault, and one named like a note file would hide it.
  const Case cases[] = {
      {vault + "/notes-out", inside},         {vault + "/notes/deeper", inside},
      {vault + "/new/folders/out", inside},   {note_file + "/out", inside},
      {vault + "/notes/./x.vrn/out", inside}, {scratch_ + "/to-vault/new/out", inside},
      {scratch_ + "/taken", taken},           {scratch_ + "/taken/.", taken},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.destination);
    const ProcessResult result = export_run({vault, c.destination});
    EXPECT_EQ(result.out, "");
    // Refused before the unlock: no key is derived for a destination that cannot be used.
    EXPECT_EQ(result.err, c.line);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(snapshot_of(vault), before);  // every entry, directories included
  }

  // A note whose folder is the file name of another note: files and folders share one
  // namespace, so the folder is suffixed beside the notes "Welcome.md" and "welcome (1).md"
  // and the export goes on (status 1 for the showcase's undecodable note alone).
  std::ofstream(scratch_ + "/clash.md") << "---\nfolder: Welcome.md\n---\nx\n";
  const std::vector<std::string> seal = {
      "seal",
      "--format",
      "NC05",
      "--note-id",
      "ffffffff-ffff-7fff-bfff-ffffffffffff",
      "--items-key",
      *json_string(slurp(vault + "/vaultgen.json"), "itemsKey"),
      "--items-key-id",
      *json_string(slurp(vault + "/vaultgen.json"), "itemsKeyId"),
      "--text-file",
      scratch_ + "/clash.md",
      "--seed",
      "x",
      "--out",
      vault + "/notes/ffffffff-ffff-7fff-bfff-ffffffffffff.vrn"};
  ASSERT_EQ(run_node_tool("tools/vaultgen/notes-cli.mjs", seal).exit_code, 0);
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

// The terminal's kind decides how the line is redrawn: with the erase sequence, or, where
// TERM says the terminal would show it as text, with spaces and no escape byte at all. Either
// way the screen ends as the piped lines.
TEST_F(ExportE2e, ATerminalThatShowsEscapesAsTextGetsTheLineDrawnWithSpaces) {
  const std::string vault =
      generate({"--seed", "6", "--generation", "NTV7", "--content", "showcase"}, "vault");
  const ProcessResult piped = export_run({vault, scratch_ + "/piped"});
  struct Case {
    std::string term;
    bool escapes;
  };
  const Case cases[] = {{"xterm-256color", true}, {"dumb", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.term);
    const std::string destination = scratch_ + "/typed-" + c.term;
    TerminalSession session(VORN_DECRYPT_BINARY, {vault, destination}, {}, {{"TERM", c.term}});
    ASSERT_TRUE(session.started());
    ASSERT_TRUE(session.wait_for_prompt("Master password: ")) << session.screen();
    session.type("pw\n");
    const int status = session.finish();
    ASSERT_TRUE(WIFEXITED(status)) << session.screen();
    EXPECT_NE(session.screen().find("\rvorn-decrypt: notes "), std::string::npos)
        << session.screen();
    EXPECT_EQ(session.screen().find('\x1b') != std::string::npos, c.escapes) << session.screen();
    std::string expected_lines = piped.err;
    const std::size_t summary = expected_lines.find("vorn-decrypt: exported ");
    ASSERT_NE(summary, std::string::npos);
    expected_lines.insert(summary, "Exported plaintext to: " + destination + "\n");
    EXPECT_EQ(without_trailing_blanks(screen_of(session.screen())),
              "Master password:\n" + expected_lines);
  }
}

// On a terminal, a Ctrl-C mid-export is answered at once by the line that says the partial
// export is being removed, before the line that says it was cancelled; the progress line (and
// the terminal's echo of ^C on it) leaves nothing behind.
TEST_F(ExportE2e, CtrlCOnATerminalSaysThatThePartialExportIsRemoved) {
  const std::string vault = generate(
      {"--seed", "19", "--generation", "NTV8", "--content", "bulk", "--notes", "3000"}, "bulk");
  const std::string destination = scratch_ + "/typed";
  TerminalSession session(VORN_DECRYPT_BINARY, {vault, destination});
  ASSERT_TRUE(session.started());
  ASSERT_TRUE(session.wait_for_prompt("Master password: ")) << session.screen();
  session.type("pw\n");
  ASSERT_TRUE(session.wait_for(", step 1 of 2)")) << session.screen();
  session.type("\x03");
  const int status = session.finish();
  ASSERT_FALSE(session.screen().find("Exported plaintext to") != std::string::npos)
      << "the export ended before the Ctrl-C: " << session.screen();
  ASSERT_TRUE(WIFSIGNALED(status)) << session.screen();
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  EXPECT_EQ(without_trailing_blanks(screen_of(session.screen())),
            "Master password:\n" + kVaultProgress +
                "vorn-decrypt: stopping: removing the partial export...\n"
                "vorn-decrypt: export failed: export cancelled\n");
  expect_clean(destination);
}

// A failure after a deep folder was written (600 levels: two descriptors per level would be
// 1,200, more than the 256 the program may open here): the staging tree is removed whole.
TEST_F(ExportE2e, ADeepStagingTreeIsRemovedAfterAFailure) {
  const std::string vault = generate({"--seed", "12", "--generation", "NTV8"}, "vault");
  const std::string json = slurp(vault + "/vaultgen.json");
  auto seal = [&](const std::string& id, const std::string& option, const std::string& file) {
    const std::vector<std::string> args = {"seal",
                                           "--format",
                                           "VO01",
                                           "--note-id",
                                           id,
                                           "--items-key",
                                           *json_string(json, "itemsKey"),
                                           "--items-key-id",
                                           *json_string(json, "itemsKeyId"),
                                           option,
                                           file,
                                           "--seed",
                                           id,
                                           "--out",
                                           vault + "/notes/" + id + ".vrn"};
    ASSERT_EQ(run_node_tool("tools/vaultgen/notes-cli.mjs", args).exit_code, 0);
  };
  fs::create_directories(vault + "/notes");
  std::string folder = "d";
  for (int level = 1; level < 600; ++level) folder += "/d";
  std::ofstream(scratch_ + "/deep.md") << "---\nfolder: " << folder << "\n---\ndeep secret\n";
  seal("fffffffe-ffff-7fff-bfff-ffffffffffff", "--text-file", scratch_ + "/deep.md");
  // A directory in a note file's place fails the export after it.
  fs::create_directories(vault + "/notes/ffffffff-ffff-7fff-bfff-ffffffffffff.vrn");
  const auto before = snapshot_of(vault);

  ProcessOptions limited;
  limited.args = {"-c", "ulimit -n 256 && exec \"$0\" \"$@\"", VORN_DECRYPT_BINARY, vault,
                  scratch_ + "/deep-out"};
  limited.stdin_bytes = "pw\n";
  const ProcessResult result = run_process("/bin/sh", limited);
  EXPECT_TRUE(result.err.starts_with(kVaultProgress +
                                     "vorn-decrypt: export failed: an IO error occurred\n"))
      << result.err;
  EXPECT_EQ(result.exit_code, 1);
  expect_clean(scratch_ + "/deep-out");
  EXPECT_EQ(snapshot_of(vault), before);
}

// Entries of "notes" that are links are not notes of the vault, wherever they point: the
// export is the same as without them, and no byte of their targets reaches it.
TEST_F(ExportE2e, LinksInNotesAreSkipped) {
  const std::string vault =
      generate({"--seed", "13", "--generation", "NTV6", "--content", "showcase"}, "vault");
  const std::string json = slurp(vault + "/vaultgen.json");
  const ProcessResult plain = export_run({vault, scratch_ + "/plain"});
  std::ofstream(scratch_ + "/outside.txt") << "OUTSIDE-SECRET";
  std::string a_note;
  for (const auto& e : fs::directory_iterator(vault + "/notes")) {
    if (e.path().extension() == ".vrn" && e.is_regular_file()) a_note = e.path().string();
  }
  const std::string targets[] = {scratch_ + "/outside.txt",
                                 "/proc/self/environ",
                                 "/dev/zero",
                                 scratch_ + "/nowhere",
                                 scratch_,
                                 a_note};
  int n = 0;
  for (const std::string& target : targets) {
    fs::create_symlink(target, vault + "/notes/0193" + std::to_string(1000 + n++) +
                                   "-0000-7000-8000-000000000000.vrn");
  }
  const auto before = snapshot_of(vault);
  const ProcessResult linked = export_run({vault, scratch_ + "/linked"});
  EXPECT_EQ(linked.exit_code, plain.exit_code);
  EXPECT_EQ(linked.err, plain.err);
  EXPECT_EQ(tree_of(scratch_ + "/linked"), tree_of(scratch_ + "/plain"));
  for (const auto& [relative, bytes] : tree_of(scratch_ + "/linked")) {
    EXPECT_EQ(bytes.find("OUTSIDE-SECRET"), std::string::npos) << relative;
  }
  EXPECT_EQ(snapshot_of(vault), before);
}

// A destination that ends in "/." or a separator is the directory it names: exported there,
// and named so in the line that says where.
TEST_F(ExportE2e, ADestinationEndingInDotOrSeparatorIsTheDirectoryItNames) {
  const std::string vault =
      generate({"--seed", "15", "--generation", "NTV8", "--content", "demo"}, "vault");
  const ProcessResult plain = export_run({vault, scratch_ + "/plain"});
  for (const std::string tail : {"/.", "/", "/./", "//.//"}) {
    SCOPED_TRACE(tail);
    const std::string named = scratch_ + "/dot-" + std::to_string(tail.size());
    const ProcessResult result = export_run({vault, named + tail});
    EXPECT_EQ(result.exit_code, plain.exit_code);
    EXPECT_EQ(result.out, "Exported plaintext to: " + named + "\n");
    EXPECT_EQ(result.err, plain.err);
    EXPECT_EQ(tree_of(named), tree_of(scratch_ + "/plain"));
  }
  for (const auto& e : fs::directory_iterator(scratch_)) {
    EXPECT_EQ(e.path().filename().string().find(".staging-"), std::string::npos) << e.path();
  }
}

// A FIFO, a socket or a device as <vault-or-backup> is refused at once: nothing waits for a
// writer that never comes.
TEST_F(ExportE2e, AnInputThatIsNoFileNorDirectoryIsRefusedAtOnce) {
  const std::string fifo = scratch_ + "/input-fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& input : {fifo, std::string("/dev/zero")}) {
    SCOPED_TRACE(input);
    const ProcessResult result = export_run({input, scratch_ + "/out"});
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err,
              "vorn-decrypt: " + input + " is neither a vault directory nor a .vorn-backup file\n");
    EXPECT_FALSE(fs::exists(scratch_ + "/out"));
  }
}

// The program with the password on its standard input, one of standard output (1) or error
// (2) a pipe whose reader is already gone and the other kept in `kept`; SIGPIPE as a shell
// leaves it (default), whatever this test process does with it. Its exit status, or 128 + the
// signal that ended it.
int run_with_a_gone_reader(const std::vector<std::string>& args, int gone, const std::string& kept,
                           const std::string& password_file, const std::string& tmpdir) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return -1;
  ::close(pipe_fds[0]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, password_file.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], gone);
  posix_spawn_file_actions_addopen(&actions, gone == 1 ? 2 : 1, kept.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  std::vector<std::string> argv_text = {VORN_DECRYPT_BINARY};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = {"TMPDIR=" + tmpdir, "PATH=/usr/bin:/bin"};
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int spawned =
      posix_spawn(&pid, VORN_DECRYPT_BINARY, &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(pipe_fds[1]);
  if (spawned != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

// `| true` on standard output, or on standard error: the lines are lost, the export stands
// complete, its status is the same as with a reader, and the container's temporary directory
// is still removed.
TEST_F(ExportE2e, AReaderThatWentAwayNeverSkipsTheCleanUp) {
  const std::string vault =
      generate({"--seed", "14", "--generation", "NTV6", "--content", "demo"}, "vault");
  ASSERT_EQ(pack_container(vault, scratch_ + "/vault.vorn-backup").exit_code, 0);
  const std::string tmp = scratch_ + "/tmp";
  fs::create_directory(tmp);
  std::ofstream(scratch_ + "/password") << "pw\n";

  ProcessOptions reference;
  reference.args = {scratch_ + "/vault.vorn-backup", scratch_ + "/read"};
  reference.stdin_bytes = "pw\n";
  reference.env["TMPDIR"] = tmp;
  const ProcessResult read = run_process(VORN_DECRYPT_BINARY, reference);
  ASSERT_EQ(read.exit_code, 0) << read.err;
  for (const int gone : {1, 2}) {
    SCOPED_TRACE(gone == 1 ? "stdout" : "stderr");
    const std::string out = scratch_ + "/gone-" + std::to_string(gone);
    const std::string kept = out + ".kept";
    EXPECT_EQ(run_with_a_gone_reader({scratch_ + "/vault.vorn-backup", out}, gone, kept,
                                     scratch_ + "/password", tmp),
              read.exit_code);
    EXPECT_EQ(slurp(kept), gone == 1 ? read.err : "Exported plaintext to: " + out + "\n");
    EXPECT_EQ(tree_of(out), tree_of(scratch_ + "/read"));
    EXPECT_TRUE(fs::is_empty(tmp)) << "the temporary directory was left";
  }
}

TEST_F(ExportE2e, ProgressOnATerminalEndsAsThePipedLines) {
  const std::string vault =
      generate({"--seed", "6", "--generation", "NTV7", "--content", "showcase"}, "vault");
  const ProcessResult piped = export_run({vault, scratch_ + "/piped"});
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
    struct pollfd p {
      master, POLLIN, 0
    };
    if (poll(&p, 1, wait_ms) <= 0) return true;
    char buffer[512];
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) return false;
    screen.append(buffer, static_cast<std::size_t>(n));
    return true;
  };
  for (int i = 0; i < 3000 && screen.find("Master password: ") == std::string::npos; ++i)
    read_some(10);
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
}  // namespace vorn::test
