// SPDX-License-Identifier: Apache-2.0
#include "decrypt/check_mode.h"

#include <string_view>

#include "decrypt/args.h"
#include "decrypt/summary_line.h"
#include "format/export_run.h"
#include "format/export_walk.h"
#include "platform/display_text.h"
#include "platform/path.h"
#include "platform/uuid.h"

namespace vorn {
namespace {

constexpr std::string_view kPrefix = "vorn-decrypt: ";

// A name under the temporary directory that nothing else uses: a random one, or, when the
// system has no random bytes to give, one made of the process id (the discarding env never
// creates it, so even a name that existed would only be hidden, never touched).
std::string check_root(Env& real) {
  std::string name = "vorn-decrypt-check-";
  if (IoResult<Uuid> id = Uuid::random_v4(real); id) {
    name += id->to_string();
  } else {
    name += std::to_string(real.process_id());
  }
  return path::join(real.temp_dir(), name);
}

}  // namespace

CheckRun::CheckRun(Env& real)
    : env_(real, check_root(real)), destination_(path::join(env_.root(), "export")) {
  // The staging directory is named by the engine's own rule (with random bits chosen when it
  // is made), so the kept list is the file of that name at the top of any staging directory;
  // the final rename carries it to the destination.
  env_.keep_contents_where([](std::string_view key) {
    const std::size_t slash = key.find('/');
    return slash != std::string_view::npos && key.substr(0, slash).starts_with(kStagingPrefix) &&
           key.substr(slash + 1) == kFailedListFile;
  });
}

std::vector<std::string> CheckRun::failed_items() {
  std::vector<std::string> names;
  IoResult<std::vector<std::uint8_t>> list =
      env_.read_file(path::join(destination_, kFailedListFile));
  if (!list) return names;  // none written: nothing failed
  const std::string_view text(reinterpret_cast<const char*>(list->data()), list->size());
  // A heading line, then one name per line.
  std::size_t start = text.find('\n');
  while (start != std::string_view::npos && start + 1 < text.size()) {
    const std::size_t end = text.find('\n', start + 1);
    names.emplace_back(text.substr(
        start + 1, end == std::string_view::npos ? std::string_view::npos : end - start - 1));
    start = end;
  }
  return names;
}

bool CheckRun::report(std::ostream& err, const ExportReport& report) {
  for (const std::string& name : failed_items()) {
    // An attachment's line is the export's own words about vault files; the note's file name
    // in it is the vault's, so terminal controls are shown escaped, as in every printed name.
    if (std::string_view(name).starts_with(kFailedAttachmentPrefix)) {
      err << kPrefix << display_text(name) << '\n';
      continue;
    }
    // Quoted with escapes: a vault file's name may hold anything a file system allows.
    err << kPrefix << "could not decrypt " << quote_argument(name) << '\n';
  }
  err << kPrefix << summary_of_counts("checked", report) << '\n';
  if (report.counts.failed != 0) {
    err << kPrefix << report.counts.failed << " item(s) could not be decrypted\n";
    return false;
  }
  return true;
}

}  // namespace vorn
