// SPDX-License-Identifier: Apache-2.0
// Our reader must read every document exactly as @automerge/automerge does. Each corpus is a
// directory written by tools/automerge-corpus/gen.mjs: NAME.automerge, NAME.txt and one line
// "NAME <tab> KIND <tab> description" per document in manifest.tsv, KIND being what the
// library did: "text" (NAME.txt holds the text under the root key "text"), "notext" (loaded;
// "text" absent or not a text object) or "error" (its load refused the bytes).
//
// The shapes corpus (tools/automerge-corpus/shapes.mjs) holds texts that compress well and
// long texts. cases/ holds hand-picked documents (tools/automerge-corpus/directed.mjs) and
// regressions/ the documents of past disagreements, both committed.
//
// VORN_AUTOMERGE_CORPUS names another corpus for the seeded corpus test (the large random
// runs of tools/automerge-corpus/differential.sh); VORN_AUTOMERGE_DISAGREEMENTS names a file
// that receives the names of the documents read differently.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "automerge/document.h"
#include "tests/support/files.h"

namespace vorn::automerge {
namespace {

using test::slurp;

// What our reader makes of the bytes, in the manifest's terms; the text goes to `text`.
std::string our_reading(const std::string& bytes, std::string& text, std::string& why) {
  const auto document =
      load(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  if (!document) {
    why = automerge_error_text(document.error().kind);
    return "error";
  }
  const auto value = document->root_value("text");
  if (!value) {
    why = automerge_error_text(value.error().kind);
    return "root-value-error";
  }
  if (value->kind == ValueKind::Absent) return "notext";
  const auto read = document->text(value->id);
  if (!read) {
    why = automerge_error_text(read.error().kind);
    return "notext";
  }
  text.assign(read->view());
  return "text";
}

std::string excerpt(const std::string& s) {
  return s.size() <= 60 ? s : s.substr(0, 60) + "... (" + std::to_string(s.size()) + " bytes)";
}

// Checks every document of the corpus in `dir`; returns the number checked.
std::size_t check_corpus(const std::string& dir) {
  std::ifstream manifest(dir + "/manifest.tsv");
  EXPECT_TRUE(manifest) << "no corpus in " << dir;
  std::ofstream disagreements_file;
  if (const char* path = std::getenv("VORN_AUTOMERGE_DISAGREEMENTS")) disagreements_file.open(path);

  std::size_t checked = 0, disagreements = 0;
  std::string line;
  while (std::getline(manifest, line)) {
    std::istringstream fields(line);
    std::string name, expected_kind, description;
    std::getline(fields, name, '\t');
    std::getline(fields, expected_kind, '\t');
    std::getline(fields, description);
    if (name.empty()) continue;
    ++checked;

    std::string text, why;
    const std::string kind = our_reading(slurp(dir + "/" + name + ".automerge"), text, why);
    const std::string expected_text =
        expected_kind == "text" ? slurp(dir + "/" + name + ".txt") : "";
    if (kind == expected_kind && text == expected_text) continue;

    ++disagreements;
    if (disagreements_file) disagreements_file << name << '\n';
    ADD_FAILURE() << name << " (" << description << "): the library reads " << expected_kind
                  << (expected_kind == "text" ? " \"" + excerpt(expected_text) + "\"" : "")
                  << ", ours " << kind << (kind == "text" ? " \"" + excerpt(text) + "\"" : "")
                  << (why.empty() ? "" : " (" + why + ")");
  }
  std::cout << "automerge differential: " << dir << ": " << checked << " documents, "
            << checked - disagreements << " agree, " << disagreements << " disagree\n";
  return checked;
}

TEST(AutomergeDifferential, SeededCorpusReadsAsTheLibraryReadsIt) {
  const char* other = std::getenv("VORN_AUTOMERGE_CORPUS");
  EXPECT_GT(check_corpus(other != nullptr ? other : VORN_AUTOMERGE_CORPUS_DIR), 0u);
}

TEST(AutomergeDifferential, CompressibleAndLongTextsReadAsTheLibraryReadsThem) {
  EXPECT_GT(check_corpus(VORN_AUTOMERGE_SHAPES_DIR), 0u);
}

TEST(AutomergeDifferential, DirectedCasesAndPastDisagreementsReadAsTheLibraryReadsThem) {
  const std::string here = VORN_SOURCE_DIR "/tests/automerge_differential";
  EXPECT_GT(check_corpus(here + "/cases"), 0u);
  if (std::ifstream(here + "/regressions/manifest.tsv")) check_corpus(here + "/regressions");
}

}  // namespace
}  // namespace vorn::automerge
