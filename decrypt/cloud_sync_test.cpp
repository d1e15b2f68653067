// SPDX-License-Identifier: Apache-2.0
#include "decrypt/cloud_sync.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vorn {
namespace {

// Rows cover where a fragment may sit, its exact spelling and the order of the table. The
// "Drop\xff" literal is split in two because a hex escape takes in every hex digit after it, and
// the "b" of "box" would otherwise become part of the escape.
TEST(CloudSyncFolder, Table) {
  const struct {
    std::string destination;
    // The display name, not the matched text: "Mobile Documents/com~apple~CloudDocs" is reported
    // as "iCloud Drive".
    std::optional<std::string> folder;
  } cases[] = {
      {"/home/u/notes-export", std::nullopt},
      {"/home/u/OneDrive/export", "OneDrive"},
      {"/home/u/OneDrive - Contoso/export", "OneDrive"},
      {"/home/u/Dropbox", "Dropbox"},             // the last component
      {"/home/u/Dropbox-old/export", "Dropbox"},  // inside a longer name
      {"/home/u/dropbox/export", std::nullopt},   // case matters
      {"/home/u/DROPBOX/export", std::nullopt},
      {"/mnt/Google Drive/x/Dropbox/y", "Dropbox"},  // table order, not position
      {"/mnt/OneDrive/Google Drive/y", "Google Drive"},
      {"/Users/u/Library/Mobile Documents/com~apple~CloudDocs/out", "iCloud Drive"},
      {"/Users/u/Dropbox/Mobile Documents/com~apple~CloudDocs", "iCloud Drive"},
      {"C:\\Users\\u\\Mobile Documents\\com~apple~CloudDocs\\out", std::nullopt},
      {"/x/Google  Drive/y", std::nullopt},
      {"/x/Drop\xff"
       "box/y",
       std::nullopt},  // an invalid byte is not dropped
      {"/x/\xff/Dropbox/y", "Dropbox"},
  };
  for (const auto& c : cases) {
    // A failed row does not stop the later ones, and the path printed with it tells which row
    // failed.
    EXPECT_EQ(cloud_sync_folder(c.destination), c.folder) << c.destination;
  }
}

}  // namespace
}  // namespace vorn
