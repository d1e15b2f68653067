// SPDX-License-Identifier: Apache-2.0
#include "decrypt/summary_line.h"

#include <cstdint>
#include <utility>

namespace vorn {

std::string summary_of_counts(std::string_view verb, const ExportReport& report) {
  const ExportCounts& counted = report.counts;
  const std::pair<std::uint32_t, std::string_view> counts[] = {
      {counted.notes, " note(s), "},         {report.attachments, " attachment(s), "},
      {counted.folders, " folder(s), "},     {counted.trashed, " trashed, "},
      {counted.snapshots, " snapshot(s), "}, {counted.failed, " failed"},
  };
  std::string line(verb);
  line += ' ';
  // Appended piece by piece: concatenating temporaries is a false -Wrestrict of GCC 12 at -O3.
  for (const auto& [count, text] : counts) {
    line += std::to_string(count);
    line += text;
  }
  return line;
}

}  // namespace vorn
