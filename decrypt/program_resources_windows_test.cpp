// SPDX-License-Identifier: Apache-2.0
// The resources of vorn-decrypt.exe, read by Windows' own loader and version API (under
// Wine in our builds): the version Explorer shows and the application manifest that makes
// long paths and the UTF-8 code page work. The test binary is built beside the .exe.

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "vorn/build_info.h"

namespace vorn {
namespace {

// The tests open the built program beside the test binary and check two resources: the manifest,
// searched as text for the settings it must contain, and the version block, compared with kVersion
// from the build. Both start from the path made here, which swaps the test binary's own file name
// for the program's. The program is only read, never started.
std::wstring program_path() {
  std::vector<wchar_t> buffer(32768);
  DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  std::wstring self(buffer.data(), length);
  return self.substr(0, self.find_last_of(L"\\/") + 1) + L"vorn-decrypt.exe";
}

// Copies character by character, which is right only for ASCII; version strings need no more.
std::wstring widen(std::string_view ascii) { return std::wstring(ascii.begin(), ascii.end()); }

TEST(ProgramResources, ManifestAsksForLongPathsUtf8AndNamesTheSupportedWindows) {
  // Mapped as data, so no code of the program runs and its imports are not loaded.
  HMODULE image = LoadLibraryExW(program_path().c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(image, nullptr) << "vorn-decrypt.exe not found beside the test binary";
  // Type 24 is RT_MANIFEST, and ID 1 is the manifest Windows uses when it starts a program.
  HRSRC found = FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(found, nullptr) << "no application manifest";
  HGLOBAL loaded = LoadResource(image, found);
  ASSERT_NE(loaded, nullptr);
  // Copied with an explicit size because the resource need not end in a zero, and before
  // FreeLibrary because the pointer is only good while the module is loaded.
  std::string manifest(static_cast<const char*>(LockResource(loaded)),
                       SizeofResource(image, found));
  FreeLibrary(image);
  for (std::string_view wanted :
       {std::string_view{"<longPathAware"}, std::string_view{">true</longPathAware>"},
        std::string_view{">UTF-8</activeCodePage>"}, std::string_view{"level=\"asInvoker\""},
        // Windows 10 and 11, then 8.1, 8 and 7.
        std::string_view{"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"},
        std::string_view{"{1f676c76-80e1-4239-95bb-83d0f6d0da78}"},
        std::string_view{"{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}"},
        std::string_view{"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"}}) {
    EXPECT_NE(manifest.find(wanted), std::string::npos) << wanted;
  }
}

TEST(ProgramResources, VersionResourceCarriesTheProgramsVersion) {
  std::wstring path = program_path();
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  ASSERT_GT(size, 0u) << "no version resource";
  std::vector<unsigned char> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, info.data()));

  // Will point into info and is not freed separately, so info has to outlive it.
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT fixed_size = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixed_size));
  ASSERT_GE(fixed_size, sizeof(VS_FIXEDFILEINFO));
  std::wstring numeric = std::to_wstring(HIWORD(fixed->dwFileVersionMS)) + L"." +
                         std::to_wstring(LOWORD(fixed->dwFileVersionMS)) + L"." +
                         std::to_wstring(HIWORD(fixed->dwFileVersionLS));
  EXPECT_EQ(numeric, widen(kVersion));
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

  for (const wchar_t* field : {L"FileVersion", L"ProductVersion"}) {
    wchar_t* text = nullptr;
    UINT length = 0;
    // The block's key is the language, 0409 for US English, followed by code page 04B0, which is
    // Unicode. Strings stored under another language would not be found.
    std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + field;
    ASSERT_TRUE(
        VerQueryValueW(info.data(), query.c_str(), reinterpret_cast<void**>(&text), &length))
        << "no " << std::string(query.begin(), query.end());
    EXPECT_EQ(std::wstring(text), widen(kVersion));
  }
  wchar_t* name = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\StringFileInfo\\040904B0\\OriginalFilename",
                             reinterpret_cast<void**>(&name), &length));
  EXPECT_EQ(std::wstring(name), L"vorn-decrypt.exe");
}

}  // namespace
}  // namespace vorn
