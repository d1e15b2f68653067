// SPDX-License-Identifier: Apache-2.0
#pragma once
// What the POSIX and Windows Envs share (env_posix.cpp, env_windows.cpp): the four reads of a
// regular file that differ only in whether a link as the last component is followed (files
// the program is pointed at) or refused (entries listed inside a folder that is not ours),
// and the capped read's loop for a file that may grow while it is read.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/env.h"

namespace vorn::detail {

enum class LastLink { Follow, Refuse };

// A regular file opened for reading, and all of one at most `max_bytes` long (FileTooLarge
// beyond); anything but a regular file is NotARegularFile. Each system defines these two.
IoResult<std::unique_ptr<ReadableFile>> open_regular_sequential(const std::string& path,
                                                                LastLink link);
IoResult<std::vector<std::uint8_t>> read_regular_capped(const std::string& path,
                                                        std::uint64_t max_bytes, LastLink link);

class SystemEnv : public Env {
 public:
  IoResult<std::unique_ptr<ReadableFile>> open_sequential(const std::string& path) final {
    return open_regular_sequential(path, LastLink::Follow);
  }
  IoResult<std::unique_ptr<ReadableFile>> open_entry_sequential(const std::string& path) final {
    return open_regular_sequential(path, LastLink::Refuse);
  }
  IoResult<std::vector<std::uint8_t>> read_file_capped(const std::string& path,
                                                       std::uint64_t max_bytes) final {
    return read_regular_capped(path, max_bytes, LastLink::Follow);
  }
  IoResult<std::vector<std::uint8_t>> read_entry_capped(const std::string& path,
                                                        std::uint64_t max_bytes) final {
    return read_regular_capped(path, max_bytes, LastLink::Refuse);
  }
};

// The bytes of an open regular file whose size was `size` when asked, at most `max_bytes`
// of them: FileTooLarge beyond. `read_some(buffer, capacity)` reads the next bytes and gives
// their count, 0 at the end.
template <class ReadSome>
IoResult<std::vector<std::uint8_t>> read_to_end_capped(std::uint64_t size, std::uint64_t max_bytes,
                                                       ReadSome&& read_some) {
  if (size > max_bytes) return std::unexpected(IoError::of_kind(IoErrorKind::FileTooLarge));
  std::vector<std::uint8_t> data(static_cast<std::size_t>(size) + 1);
  std::size_t filled = 0;
  for (;;) {
    if (filled == data.size()) {
      if (filled > max_bytes) return std::unexpected(IoError::of_kind(IoErrorKind::FileTooLarge));
      // The file grew since its size was asked: read on, up to one byte past the cap.
      data.resize(static_cast<std::size_t>(
          std::min<std::uint64_t>(max_bytes + 1, std::max<std::uint64_t>(filled * 2, 65536))));
    }
    const IoResult<std::size_t> got = read_some(data.data() + filled, data.size() - filled);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    filled += *got;
  }
  if (filled > max_bytes) return std::unexpected(IoError::of_kind(IoErrorKind::FileTooLarge));
  data.resize(filled);
  return data;
}

}  // namespace vorn::detail
