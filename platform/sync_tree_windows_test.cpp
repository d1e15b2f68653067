// SPDX-License-Identifier: Apache-2.0
// The Windows sync_tree flushes every file of a nested tree (several at once, from a few
// threads) and then each directory below everything in it. The calls are recorded where they reach
// the system: the test replaces this program's import entries of FlushFileBuffers and CreateFileW
// (the program is linked as one executable, so the Env's calls go through them) with recorders that
// name each handle by its final path and pass the call on. A directory is flushed through a handle
// opened for writing; where the system refuses that handle (FAT, Wine) the attempt is what can be
// recorded.

#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/path.h"

// The import address table entries through which this executable calls kernel32.
extern "C" {
extern decltype(&FlushFileBuffers) __imp_FlushFileBuffers;
extern decltype(&CreateFileW) __imp_CreateFileW;
}

namespace vorn {
namespace {

struct Call {
  std::wstring path;  // the handle's final path
  bool directory = false;
  bool flushed = false;  // FlushFileBuffers succeeded; false for a refused directory handle
};

std::vector<Call>* g_calls = nullptr;
std::mutex g_calls_mutex;  // the files are flushed from several threads at once
decltype(&FlushFileBuffers) g_flush = nullptr;
decltype(&CreateFileW) g_create = nullptr;

std::wstring final_path(HANDLE handle) {
  std::wstring out(4096, L'\0');
  const DWORD n = GetFinalPathNameByHandleW(handle, out.data(), static_cast<DWORD>(out.size()),
                                            FILE_NAME_NORMALIZED);
  out.resize(n < out.size() ? n : 0);
  return out;
}

bool is_directory(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  return GetFileInformationByHandle(handle, &info) &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

BOOL WINAPI recording_flush(HANDLE handle) {
  const BOOL ok = g_flush(handle);
  std::lock_guard lock(g_calls_mutex);
  if (g_calls != nullptr) g_calls->push_back({final_path(handle), is_directory(handle), ok != 0});
  return ok;
}

// Directory handles asked for writing: recorded when refused (a granted one is recorded by
// its flush).
HANDLE WINAPI recording_create(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa,
                               DWORD disposition, DWORD flags, HANDLE templ) {
  const HANDLE handle = g_create(name, access, share, sa, disposition, flags, templ);
  if (g_calls != nullptr && handle == INVALID_HANDLE_VALUE && (access & GENERIC_WRITE) != 0 &&
      (flags & FILE_FLAG_BACKUP_SEMANTICS) != 0) {
    const DWORD error = GetLastError();
    const HANDLE probe =
        g_create(name, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (probe != INVALID_HANDLE_VALUE) {
      std::lock_guard lock(g_calls_mutex);
      g_calls->push_back({final_path(probe), true, false});
      CloseHandle(probe);
    }
    SetLastError(error);
  }
  return handle;
}

template <typename F>
void patch(F& entry, F value) {
  DWORD old = 0;
  ASSERT_TRUE(VirtualProtect(&entry, sizeof entry, PAGE_READWRITE, &old));
  entry = value;
  DWORD ignored = 0;
  VirtualProtect(&entry, sizeof entry, old, &ignored);
}

// Records the flushes while it lives.
class FlushRecorder {
 public:
  FlushRecorder() {
    g_flush = __imp_FlushFileBuffers;
    g_create = __imp_CreateFileW;
    patch(__imp_FlushFileBuffers, &recording_flush);
    patch(__imp_CreateFileW, &recording_create);
    g_calls = &calls_;
  }
  ~FlushRecorder() {
    g_calls = nullptr;
    patch(__imp_FlushFileBuffers, g_flush);
    patch(__imp_CreateFileW, g_create);
  }
  const std::vector<Call>& calls() const { return calls_; }

 private:
  std::vector<Call> calls_;
};

class SyncTreeWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    std::array<std::uint8_t, 8> random{};
    ASSERT_TRUE(env_.random_bytes(random));
    std::string name = "vorn-sync-tree-";
    for (std::uint8_t b : random) name += static_cast<char>('a' + b % 26);
    root_ = path::join(env_.temp_dir(), name);
    ASSERT_TRUE(env_.create_dir(root_, 0700)) << root_;
  }
  void TearDown() override { (void)env_.remove_tree(root_); }

  // The final path of an existing entry, as the recorder names handles.
  static std::wstring final_path_of(const std::string& p) {
    const std::wstring wide(p.begin(), p.end());  // ASCII names only in this test
    const HANDLE handle = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return L"";
    std::wstring out = final_path(handle);
    CloseHandle(handle);
    return out;
  }

  Env& env_ = Env::system();
  std::string root_;
};

TEST_F(SyncTreeWindows, FlushesEveryFileThenEachDirectoryAfterEverythingBelowIt) {
  // Three levels, files at each, an empty directory, and a file written without its own flush.
  const std::vector<std::string> dirs = {"tree",       "tree/a", "tree/a/b",
                                         "tree/a/b/c", "tree/d", "tree/empty"};
  const std::vector<std::string> files = {"tree/one.md",         "tree/a/two.md",
                                          "tree/a/b/three.md",   "tree/a/b/c/four.md",
                                          "tree/a/b/c/five.bin", "tree/d/six.md"};
  for (const std::string& d : dirs) ASSERT_TRUE(env_.create_dir(path::join(root_, d), 0700));
  for (const std::string& f : files) {
    auto file = env_.create_exclusive(path::join(root_, f), 0600);
    ASSERT_TRUE(file) << f;
    const std::string text = "bytes of " + f;
    ASSERT_TRUE((*file)->write_all(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
    ASSERT_TRUE((*file)->close());
  }
  std::map<std::wstring, std::string> name_of;
  for (const auto* list : {&dirs, &files}) {
    for (const std::string& p : *list) {
      const std::wstring at = final_path_of(path::join(root_, p));
      ASSERT_FALSE(at.empty()) << p;
      name_of[at] = p;
    }
  }

  std::vector<Call> calls;
  {
    FlushRecorder recorder;
    ASSERT_TRUE(env_.sync_tree(path::join(root_, "tree")));
    calls = recorder.calls();
  }

  // Each entry of the tree once, in the order of the calls; files flushed, directories
  // flushed or refused a write handle; nothing outside the tree.
  std::map<std::string, std::size_t> position;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    auto found = name_of.find(calls[i].path);
    ASSERT_NE(found, name_of.end()) << "a flush outside the tree, call " << i;
    EXPECT_TRUE(position.emplace(found->second, i).second) << found->second << " flushed twice";
    if (!calls[i].directory) {
      EXPECT_TRUE(calls[i].flushed) << found->second;
    }
  }
  for (const auto* list : {&files, &dirs}) {
    for (const std::string& p : *list) {
      EXPECT_TRUE(position.contains(p)) << p << " not flushed";
    }
  }
  for (const std::string& d : dirs) {
    for (const auto* list : {&files, &dirs}) {
      for (const std::string& inside : *list) {
        if (!inside.starts_with(d + "/") || !position.contains(inside) || !position.contains(d)) {
          continue;
        }
        EXPECT_LT(position[inside], position[d]) << d << " before " << inside;
      }
    }
  }
}

}  // namespace
}  // namespace vorn
