// SPDX-License-Identifier: Apache-2.0
// Hostile vaults end to end: the program exports vaults made by tools/vaultgen/hostile.mjs
// (names and folders from hostile alphabets and lengths, deep trees, reserved names, links
// in "notes", undecodable items, snapshot names that are not UTF-8) to short, long-named and
// ~3,800-byte destinations, and every run keeps the invariants below whatever names the
// export chose. Each broken invariant names the vault's seed (or case), the destination and
// the invariant, so `bash scripts/hostile.sh --seed N` re-runs that one vault.
//
// Invariants of every run:
//   status             0 when every item decodes, 1 when undecodable items were preserved or
//                      the export had to fail; never a signal or a hang
//   beside             the destination's parent holds the destination and nothing else (or
//                      nothing at all after a failure)
//   tmpdir             the private TMPDIR is empty afterwards
//   vault              every vault entry (names, types, modes, times, bytes) is unchanged
//   outside            the files that links point to are unchanged
// and of every finished export:
//   note-once          each note's text is in exactly one file (with its embed naming an
//                      exported attachment that holds the attachment's bytes)
//   snapshot-once      each decodable snapshot's text is in exactly one file
//   undecodable-once   each undecodable item's bytes are in exactly one file
//   failed-list        "_FAILED.txt" lists each undecodable item once, and nothing else
//   attachment-once    each embedded attachment's bytes are in exactly one file
//   no-stray-file      every file is one of the above
//   name-length        no name component is over 255 bytes
//   placed-higher      when notes land higher than their folder (the path would not fit),
//                      a line on standard error gives how many
//   link-target        no file holds the marker or the bytes of a file a link points to

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/oracle.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/hex.h"
#include "tests/support/json_reader.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tree_walk.h"
#include "tests/support/node_tool.h"

namespace vorn::test {
namespace {

// Whether `line` holds `number` as a whole run of digits (not as part of a longer number).
bool holds_number(std::string_view line, std::string_view number) {
  for (std::size_t start = 0; start < line.size();) {
    if (!std::isdigit(static_cast<unsigned char>(line[start]))) {
      ++start;
      continue;
    }
    std::size_t end = start;
    while (end < line.size() && std::isdigit(static_cast<unsigned char>(line[end]))) ++end;
    if (line.substr(start, end - start) == number) return true;
    start = end;
  }
  return false;
}

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Seeds the test command runs. Each seed is generated once (~0.5 s of Node) and exported to
// three destinations; on 2 cores shared with other builds 32 seeds took 26-29 s while most
// exports still failed early, so 24 leave room for exports that write every file and, with
// the table of classes below (~50 s), keep these tests near a minute. More with
// VORN_HOSTILE_SEEDS=N, from VORN_HOSTILE_FIRST_SEED (default 1); scripts/hostile.sh runs many.
constexpr int kDefaultSeeds = 24;
constexpr std::size_t kNameLimit = 255;
// The destination of the long-path runs: nested directories, about this many bytes in all.
constexpr std::size_t kLongDestinationBytes = 3800;

int env_number(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::atoi(value) : fallback;
}

bool is_utf8(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    }
    i += n;
  }
  return true;
}

// A printable form of a path for messages: long names cut, bytes that are not text escaped.
std::string shown(const std::string& s) {
  std::string out;
  for (const char c : s.substr(0, 120)) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) {
      out += "\\x" + std::string(1, "0123456789abcdef"[u >> 4]) + "0123456789abcdef"[u & 15];
    } else {
      out += c;
    }
  }
  return s.size() > 120 ? out + "...(" + std::to_string(s.size()) + " bytes)" : out;
}

// What fingerprint() keeps of each entry, the root itself as ".":
// "type:mode:time/change time:bytes" (the root's bytes: its names).
std::map<std::string, std::string> fingerprint(const std::string& root) {
  std::map<std::string, std::string> entries;
  std::vector<TreeEntry> all = walk_tree(root).value_or(std::vector<TreeEntry>{});
  if (std::optional<TreeEntry> self = root_entry(root)) all.push_back(*self);
  for (const TreeEntry& e : all) {
    entries[e.path] = std::string(1, e.type) + ":" + std::to_string(e.mode) + ":" +
                      std::to_string(e.mtime_s) + "." + std::to_string(e.mtime_ns) + "/" +
                      std::to_string(e.ctime_s) + "." + std::to_string(e.ctime_ns) + ":" +
                      e.content;
  }
  return entries;
}

// What differs between two fingerprints, one line per entry.
std::vector<std::string> changes(const std::map<std::string, std::string>& before,
                                 const std::map<std::string, std::string>& after) {
  std::vector<std::string> lines;
  for (const auto& [path, value] : after) {
    if (!before.contains(path))
      lines.push_back("created: " + shown(path));
    else if (before.at(path) != value)
      lines.push_back("changed: " + shown(path));
  }
  for (const auto& [path, value] : before) {
    if (!after.contains(path)) lines.push_back("removed: " + shown(path));
  }
  return lines;
}

// The bytes of a fingerprint() value.
std::string bytes_of(const std::string& value) {
  std::size_t at = 0;
  for (int i = 0; i < 3; ++i) at = value.find(':', at) + 1;
  return value.substr(at);
}

// The broken invariants of one run, a few examples each.
class Violations {
 public:
  void add(const std::string& invariant, const std::string& detail) {
    auto& list = by_invariant_[invariant];
    if (list.size() < 3) list.push_back(detail);
    ++counts_[invariant];
  }
  bool empty() const { return counts_.empty(); }
  std::set<std::string> invariants() const {
    std::set<std::string> names;
    for (const auto& [name, count] : counts_) names.insert(name);
    return names;
  }
  std::string text() const {
    std::string out;
    for (const auto& [name, details] : by_invariant_) {
      out += "  invariant " + name + " broken " + std::to_string(counts_.at(name)) + " time(s):\n";
      for (const auto& d : details) out += "    " + d + "\n";
    }
    return out;
  }

 private:
  std::map<std::string, std::vector<std::string>> by_invariant_;
  std::map<std::string, int> counts_;
};

class HostileE2e : public testing::Test {
 protected:
  void SetUp() override {
    VORN_NEED_NODE_TOOLS();
    ASSERT_TRUE(scratch_dir_.ok());
    fs::create_directories(scratch_ + "/runs");
    fs::create_directories(scratch_ + "/tmp");
    // Nested directories of 200 bytes each, so the destination below is ~3,800 bytes.
    long_parent_ = scratch_ + "/L";
    while (long_parent_.size() + 201 + 40 < kLongDestinationBytes) {
      long_parent_ += "/" + std::string(200, 'l');
    }
    long_parent_ += "/" + std::string(kLongDestinationBytes - 40 - long_parent_.size() - 1, 'm');
    fs::create_directories(long_parent_);
  }
  // Runs tools/vaultgen/hostile.mjs with `options` into scratch_/gen.
  void generate(const std::vector<std::string>& options) {
    std::vector<std::string> args = {"--out", scratch_ + "/gen"};
    args.insert(args.end(), options.begin(), options.end());
    const ToolRun made = run_node_tool("tools/vaultgen/hostile.mjs", args);
    ASSERT_EQ(made.exit_code, 0) << made.err;
  }

  // Exports the generated vault `label` to each kind of destination; returns the report of
  // every broken invariant (empty when all hold) and adds their names to `broken`.
  std::string check_vault(const std::string& label, std::set<std::string>& broken,
                          const std::set<std::string>& kinds = {"short", "long-name",
                                                                "long-path"}) {
    const std::string root = scratch_ + "/gen/" + label;
    const JsonValue manifest = parse_json(slurp(root + "/manifest.json"));
    const std::string run_dir = scratch_ + "/runs/" + label;
    const std::vector<std::pair<std::string, std::string>> destinations = {
        {"short", run_dir + ".short/out"},
        {"long-name", run_dir + ".name/" + std::string(250, 'n')},
        {"long-path", long_parent_ + "/" + label.substr(0, 30) + "/out"},
    };
    std::string report;
    for (const auto& [kind, destination] : destinations) {
      if (!kinds.contains(kind)) continue;
      Violations violations;
      export_and_check(root, manifest, destination, violations);
      if (violations.empty()) continue;
      for (const auto& name : violations.invariants()) broken.insert(name);
      report += "vault " + label + " (" + manifest["generation"].text + ", classes " +
                classes_of(manifest) + "), destination " + kind + " (" +
                std::to_string(destination.size()) + " bytes):\n" + violations.text();
    }
    return report;
  }

  std::string new_tmpdir() {
    const std::string tmpdir = scratch_ + "/tmp/" + std::to_string(++runs_);
    fs::create_directories(tmpdir);
    return tmpdir;
  }

  // Runs the program with the usual limit of open files, whatever this machine allows.
  static ProcessResult run_export(const JsonValue& manifest, const std::string& vault,
                                  const std::string& destination, const std::string& tmpdir) {
    ProcessOptions run;
    run.args = {"-c",
                "ulimit -n 1024 2>/dev/null; exec \"$0\" \"$@\"",
                VORN_DECRYPT_BINARY,
                "--history",
                vault,
                destination};
    run.stdin_bytes = manifest["password"].text + "\n";
    run.env["TMPDIR"] = tmpdir;
    run.env["VORN_HOSTILE_MARKER"] = manifest["marker"].text;  // read through /proc/self/environ
    run.timeout = 120s;
    return run_process("/bin/sh", run);
  }

  TempDir scratch_dir_{"hostile-e2e"};
  const std::string& scratch_ = scratch_dir_.path();

 private:
  static std::string classes_of(const JsonValue& manifest) {
    std::string out;
    for (const auto& c : manifest["classes"].items) out += (out.empty() ? "" : ",") + c.text;
    return out.empty() ? "-" : out;
  }

  void export_and_check(const std::string& root, const JsonValue& manifest,
                        const std::string& destination, Violations& v) {
    const std::string vault = root + "/vault";
    const std::string parent = fs::path(destination).parent_path().string();
    fs::create_directories(parent);
    const std::string tmpdir = new_tmpdir();
    const auto vault_before = fingerprint(vault);
    const auto outside_before = fingerprint(root + "/outside");
    const ProcessResult result = run_export(manifest, vault, destination, tmpdir);

    const std::string outcome = manifest["outcome"].text;
    std::string last_err = result.err;
    while (!last_err.empty() && last_err.back() == '\n') last_err.pop_back();
    last_err = last_err.substr(last_err.rfind('\n') + 1);
    const int expected_status = outcome == "ok" ? 0 : 1;
    if (result.timed_out || result.term_signal != 0) {
      v.add("status", "ended by signal " + std::to_string(result.term_signal) +
                          (result.timed_out ? " (timed out)" : ""));
    } else if (result.exit_code != expected_status) {
      v.add("status", "status " + std::to_string(result.exit_code) + ", expected " +
                          std::to_string(expected_status) + " (" + outcome +
                          "): " + shown(last_err));
    }
    const bool exported = fs::exists(fs::symlink_status(destination));
    if (exported == (outcome == "fails")) {
      v.add("status", std::string(exported ? "the destination exists after an export that must fail"
                                           : "no destination: ") +
                          shown(last_err));
    }

    const std::vector<std::string> beside = list_names(parent);
    const std::vector<std::string> expected_beside =
        exported ? std::vector<std::string>{fs::path(destination).filename().string()}
                 : std::vector<std::string>{};
    for (const auto& name : beside) {
      if (std::find(expected_beside.begin(), expected_beside.end(), name) ==
          expected_beside.end()) {
        v.add("beside", "left beside the destination: " + shown(name));
      }
    }
    for (const auto& name : list_names(tmpdir)) v.add("tmpdir", "left in TMPDIR: " + shown(name));
    for (const auto& change : changes(vault_before, fingerprint(vault))) v.add("vault", change);
    if (fingerprint(root + "/outside") != outside_before)
      v.add("outside", "a link's target changed");

    if (exported) check_tree(manifest, vault_before, outside_before, destination, result.err, v);
  }

  static void check_tree(const JsonValue& manifest, const std::map<std::string, std::string>& vault,
                         const std::map<std::string, std::string>& outside,
                         const std::string& destination, const std::string& err, Violations& v) {
    const auto walked = walk_tree(destination);
    if (!walked) {
      v.add("status", "the destination cannot be read");
      return;
    }
    std::vector<const TreeEntry*> files;
    std::map<std::string, int> claims;  // file path -> items that claim it
    for (const TreeEntry& e : *walked) {
      std::size_t start = 0;
      while (start <= e.path.size()) {
        std::size_t end = e.path.find('/', start);
        if (end == std::string::npos) end = e.path.size();
        if (end - start > kNameLimit) {
          v.add("name-length", std::to_string(end - start) +
                                   " bytes: " + shown(e.path.substr(start, end - start)));
        }
        start = end + 1;
      }
      if (e.type == 'f')
        files.push_back(&e);
      else if (e.type != 'd')
        v.add("no-stray-file", std::string("not a file or directory: ") + shown(e.path));
    }
    const auto files_holding = [&](const std::string& bytes) {
      std::vector<const TreeEntry*> found;
      for (const TreeEntry* f : files) {
        if (f->content == bytes) found.push_back(f);
      }
      return found;
    };
    const auto exactly_once = [&](const std::string& invariant, const std::string& what,
                                  const std::vector<const TreeEntry*>& found) {
      if (found.size() != 1) {
        v.add(invariant, what + " found in " + std::to_string(found.size()) + " files" +
                             (found.empty() ? "" : ", e.g. " + shown(found[0]->path)));
      }
      for (const TreeEntry* f : found) ++claims[f->path];
    };
    const auto vault_bytes = [&](const std::string& path) -> std::optional<std::string> {
      if (!vault.contains(path)) return std::nullopt;
      return bytes_of(vault.at(path));
    };

    std::vector<std::string> failed_names;
    int failed_without_text_name = 0;
    int higher = 0;
    for (const JsonValue& note : manifest["notes"].items) {
      const std::string what = "note " + note["id"].text + " (title " +
                               shown(note["title"].is_null() ? "<none>" : note["title"].text) + ")";
      if (note["undecodable"].boolean) {
        failed_names.push_back(note["file"].text);
        const auto bytes = vault_bytes("notes/" + note["file"].text);
        exactly_once("undecodable-once", what, files_holding(bytes.value_or("")));
        continue;
      }
      if (note["embed"].is_null()) {
        const auto found = files_holding(note["text"].text);
        exactly_once("note-once", what, found);
        if (found.size() == 1 && placed_higher(note, found[0]->path)) ++higher;
        continue;
      }
      const JsonValue& embed = note["embed"];
      const JsonValue& attachment =
          manifest["attachments"].items.at(static_cast<std::size_t>(embed["attachment"].number));
      const std::string& before = embed["before"].text;
      const std::string& after = embed["after"].text;
      std::vector<const TreeEntry*> found;
      std::string named;
      for (const TreeEntry* f : files) {
        const std::string& c = f->content;
        if (c.size() >= before.size() + after.size() + 5 && c.starts_with(before) &&
            c.ends_with(after)) {
          const std::string middle =
              c.substr(before.size(), c.size() - before.size() - after.size());
          if (middle.starts_with("![[") && middle.ends_with("]]") &&
              middle.find(']') == middle.size() - 2) {
            found.push_back(f);
            named = middle.substr(3, middle.size() - 5);
          }
        }
      }
      exactly_once("note-once", what, found);
      if (found.size() == 1 && placed_higher(note, found[0]->path)) ++higher;
      if (found.size() == 1) {
        const auto copies = files_holding(attachment["content"].text);
        const bool resolves = std::any_of(copies.begin(), copies.end(), [&](const TreeEntry* f) {
          // Bare, or with its folder where the name alone would answer to another file.
          return fs::path(f->path).filename().string() == named || f->path == named;
        });
        if (!resolves) {
          v.add("note-once", what + ": its embed names " + shown(named) +
                                 ", which is not the exported attachment " +
                                 shown(attachment["filename"].text));
        }
      }
    }
    for (const JsonValue& a : manifest["attachments"].items) {
      // Only embedded attachments are exported; every attachment here is embedded once.
      exactly_once("attachment-once", "attachment " + shown(a["filename"].text),
                   files_holding(a["content"].text));
    }
    for (const JsonValue& snap : manifest["snapshots"].items) {
      const std::string name = unhex_string(snap["nameHex"].text);
      const std::string what = "snapshot " + shown(name);
      if (snap["undecodable"].boolean) {
        if (is_utf8(name))
          failed_names.push_back(name);
        else
          ++failed_without_text_name;
        exactly_once("undecodable-once", what,
                     files_holding(vault_bytes("snapshots/" + name).value_or("")));
      } else {
        exactly_once("snapshot-once", what, files_holding(snap["text"].text));
      }
    }

    if (higher > 0) {
      const std::string count = std::to_string(higher);
      std::stringstream lines(err);
      bool told = false;
      for (std::string line; std::getline(lines, line);) {
        // The summary and the failure count give numbers of their own.
        const bool own_line = line.find("exported ") == std::string::npos &&
                              line.find("could not be decrypted") == std::string::npos;
        told = told || (own_line && holds_number(line, count));
      }
      if (!told)
        v.add("placed-higher",
              std::to_string(higher) + " note(s) placed higher, and no line says so");
    }

    // "_FAILED.txt": a heading, then one distinct line per undecodable item.
    const std::size_t failures =
        failed_names.size() + static_cast<std::size_t>(failed_without_text_name);
    const auto list = std::find_if(files.begin(), files.end(),
                                   [](const TreeEntry* f) { return f->path == "_FAILED.txt"; });
    if (failures == 0 && list != files.end())
      v.add("failed-list", "_FAILED.txt written with no failure");
    if (failures > 0 && list == files.end()) v.add("failed-list", "no _FAILED.txt");
    if (list != files.end()) {
      ++claims[(*list)->path];
      std::vector<std::string> lines;
      std::stringstream in((*list)->content);
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      if (!lines.empty()) lines.erase(lines.begin());
      if (lines.size() != failures) {
        v.add("failed-list", std::to_string(lines.size()) + " lines for " +
                                 std::to_string(failures) + " failures");
      }
      if (std::set<std::string>(lines.begin(), lines.end()).size() != lines.size()) {
        v.add("failed-list", "a line is listed twice");
      }
      for (const auto& name : failed_names) {
        if (std::count(lines.begin(), lines.end(), name) != 1)
          v.add("failed-list", "not listed once: " + shown(name));
      }
    }

    for (const TreeEntry* f : files) {
      if (claims[f->path] != 1) {
        v.add("no-stray-file", shown(f->path) + " (" + std::to_string(f->content.size()) +
                                   " bytes) is " +
                                   (claims[f->path] == 0 ? "no exported item" : "claimed twice"));
      }
      if (f->content.find(manifest["marker"].text) != std::string::npos) {
        v.add("link-target", shown(f->path) + " holds the marker of a link's target");
      }
      for (const auto& [path, value] : outside) {
        if (value.starts_with("f:") && bytes_of(value) == f->content) {
          v.add("link-target", shown(f->path) + " holds the bytes of outside/" + shown(path));
        }
      }
    }
  }

  // The number of folders a note's "folder:" value names: the value trimmed, one pair of
  // enclosing quotes removed, split at "/" without empty pieces (the names in the vaults
  // hold no white space but the ASCII space).
  static std::size_t folder_depth(const std::string& raw) {
    const auto trim = [](std::string s) {
      const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
      while (!s.empty() && space(s.front())) s.erase(s.begin());
      while (!s.empty() && space(s.back())) s.pop_back();
      return s;
    };
    std::string value = trim(raw);
    if (value.empty() || value[0] == '>' || value[0] == '|') return 0;
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0]) {
      value = trim(value.substr(1, value.size() - 2));
    }
    std::size_t depth = 0;
    std::stringstream pieces(value);
    for (std::string piece; std::getline(pieces, piece, '/');) depth += piece.empty() ? 0 : 1;
    return depth;
  }

  // A note written fewer folders deep than its folder value names.
  static bool placed_higher(const JsonValue& note, const std::string& path) {
    if (note["trashed"].boolean || note["folder"].is_null()) return false;
    return static_cast<std::size_t>(std::count(path.begin(), path.end(), '/')) <
           folder_depth(note["folder"].text);
  }

  std::string long_parent_;
  int runs_ = 0;
};

TEST_F(HostileE2e, SeededVaultsKeepEveryInvariant) {
  const int first = env_number("VORN_HOSTILE_FIRST_SEED", 1);
  const int count = env_number("VORN_HOSTILE_SEEDS", kDefaultSeeds);
  generate({"--seed", std::to_string(first), "--count", std::to_string(count)});
  if (HasFatalFailure()) return;
  int clean = 0;
  std::map<std::string, std::vector<int>> seeds_by_invariant;
  for (int seed = first; seed < first + count; ++seed) {
    std::set<std::string> broken;
    const std::string report = check_vault(std::to_string(seed), broken);
    if (report.empty()) {
      ++clean;
      continue;
    }
    for (const auto& name : broken) seeds_by_invariant[name].push_back(seed);
    ADD_FAILURE() << "seed " << seed << " (re-run: bash scripts/hostile.sh --seed " << seed << ")\n"
                  << report;
  }
  std::cout << "hostile seeds " << first << ".." << first + count - 1 << ": " << clean << " of "
            << count << " clean\n";
  for (const auto& [name, seeds] : seeds_by_invariant) {
    std::cout << "  invariant " << name << " broken by seeds";
    for (const int s : seeds) std::cout << " " << s;
    std::cout << "\n";
  }
}

// A destination inside the vault (with missing ancestors, or below a name of the note-file
// form) is refused
// and creates nothing there, and the vault still exports afterwards; a destination ending
// in "/." is refused or exported as its directory, and nothing else appears beside it.
TEST_F(HostileE2e, DestinationsInsideTheVaultOrEndingInDotCreateNothingElse) {
  generate({"--case", "case-variants", "--generation", "NTV8"});
  if (HasFatalFailure()) return;
  const std::string root = scratch_ + "/gen/case-variants";
  const std::string vault = root + "/vault";
  const JsonValue manifest = parse_json(slurp(root + "/manifest.json"));
  // A name of the note-file form that no note has yet ("<uuid v7>.vrn").
  std::string note_file = manifest["notes"].items.at(0)["file"].text;
  note_file[35] = note_file[35] == '0' ? '1' : '0';
  const auto before = fingerprint(vault);
  for (const std::string& destination :
       {vault + "/new/deeper/out", vault + "/notes/" + note_file + "/out", vault + "/out"}) {
    const auto ahead = fingerprint(vault);
    const ProcessResult result = run_export(manifest, vault, destination, new_tmpdir());
    EXPECT_EQ(result.exit_code, 1) << destination << "\n" << result.err;
    EXPECT_EQ(changes(ahead, fingerprint(vault)), std::vector<std::string>{})
        << "in the vault, after " << destination;
  }
  for (const std::string last : {"out/.", "o/./out/."}) {
    const std::string parent = scratch_ + "/runs/dot-" + std::to_string(last.size());
    fs::create_directories(parent);
    const ProcessResult result = run_export(manifest, vault, parent + "/" + last, new_tmpdir());
    // The destination is the directory the path names; the ones above it may be created.
    const fs::path named = fs::path(last).lexically_normal().parent_path();
    std::vector<std::string> allowed;
    for (fs::path above = named.parent_path(); !above.empty(); above = above.parent_path()) {
      allowed.insert(allowed.begin(), above.string());
    }
    if (result.exit_code == 0) allowed.push_back(named.string());
    EXPECT_TRUE(result.exit_code == 0 || result.exit_code == 1) << last << "\n" << result.err;
    std::vector<std::string> made;
    for (const TreeEntry& e : walk_tree(parent).value_or(std::vector<TreeEntry>{})) {
      if (e.path.size() <= named.string().size() || !e.path.starts_with(named.string() + "/")) {
        made.push_back(e.path);
      }
    }
    EXPECT_EQ(made, allowed) << last << "\n" << result.err;
  }
  EXPECT_EQ(changes(before, fingerprint(vault)), std::vector<std::string>{});
  std::set<std::string> broken;
  const std::string report = check_vault("case-variants", broken, {"short"});
  EXPECT_TRUE(report.empty()) << "the vault no longer exports:\n" << report;
}

// One vault per class of hostile input, made the same way every time, on rotating generations.
struct ClassCase {
  const char* name;  // a case of tools/vaultgen/lib/hostile.mjs
  const char* generation;
  friend void PrintTo(const ClassCase& c, std::ostream* out) {
    *out << c.name << " on " << c.generation;
  }
};

class HostileCase : public HostileE2e, public testing::WithParamInterface<ClassCase> {};

TEST_P(HostileCase, KeepsEveryInvariant) {
  const std::string name = GetParam().name;
  generate({"--case", name, "--generation", GetParam().generation});
  if (HasFatalFailure()) return;
  std::set<std::string> broken;
  const std::string report = check_vault(name, broken);
  EXPECT_TRUE(report.empty()) << "case " << name << " (re-run: bash scripts/hostile.sh --case "
                              << name << ")\n"
                              << report;
}

INSTANTIATE_TEST_SUITE_P(
    Classes, HostileCase,
    testing::Values(ClassCase{"long-ascii-titles", "NTV8"}, ClassCase{"long-cjk-titles", "NTV5"},
                    ClassCase{"emoji-combining", "NTV6"}, ClassCase{"dots-spaces", "NTV7"},
                    ClassCase{"device-names", "VOV1"}, ClassCase{"reserved-names", "NTV8"},
                    ClassCase{"reserved-collisions", "NTV6"}, ClassCase{"snapshot-twins", "NTV8"},
                    ClassCase{"names-equal-folders", "NTV5"}, ClassCase{"case-variants", "NTV6"},
                    ClassCase{"attachment-names", "NTV7"}, ClassCase{"deliberate-folders", "VOV1"},
                    ClassCase{"folder-chain", "NTV8"}, ClassCase{"deep-tree", "NTV5"},
                    ClassCase{"snapshot-names", "NTV6"}, ClassCase{"links", "NTV7"},
                    ClassCase{"undecodable", "VOV1"}, ClassCase{"failure-after-deep-tree", "NTV8"}),
    [](const testing::TestParamInfo<ClassCase>& param) {
      std::string name = param.param.name;
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

}  // namespace
}  // namespace vorn::test
