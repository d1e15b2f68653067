// SPDX-License-Identifier: Apache-2.0
#pragma once
// --check: the export itself, run into a DiscardingEnv, so that every note, attachment and
// snapshot is read, decoded and rendered exactly as an export would, and nothing is written.
//
// The destination is "<temp>/vorn-decrypt-check-<uuid>/export": its parent is a fresh random
// name under the system temporary directory that exists only inside the DiscardingEnv, so
// the engine's staging directory, its temporary files and its final rename all land in
// memory, and a real entry of that name (there is none) could not be touched either. The
// export's list of failed items ("_FAILED.txt", vault file names only, nothing decrypted)
// is the one file whose bytes are kept, so the check names the same items the export would.
// Where a vault's paths come near the system's limit, the rendering (which folders fit)
// is that of an export to a destination as long as this one.

#include <ostream>
#include <string>
#include <vector>

#include "decrypt/discarding_env.h"
#include "format/export_types.h"

namespace vorn {

class CheckRun {
 public:
  explicit CheckRun(Env& real);
  CheckRun(const CheckRun&) = delete;
  CheckRun& operator=(const CheckRun&) = delete;

  // The Env every step after the input's resolution uses (unlock, export, notices).
  Env& env() { return env_; }
  const std::string& destination() const { return destination_; }

  // The vault file names of the items the finished export could not decrypt, in its order.
  std::vector<std::string> failed_items();

  // After a finished export: one line per failed item (an attachment's as the export lists
  // it), the summary of counts and, when some failed, how many. True when every item decoded.
  bool report(std::ostream& err, const ExportReport& report);

 private:
  DiscardingEnv env_;
  std::string destination_;
};

}  // namespace vorn
