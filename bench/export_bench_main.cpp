// SPDX-License-Identifier: Apache-2.0
// The export against a baseline that makes the same tree with the same durability per file.
//
//   export_bench export VAULT OUT     both export phases on a generated vault (keys from
//                                     VAULT/vaultgen.json, so no Argon2id), prints seconds
//   export_bench baseline REF OUT     copies the tree REF (an export of the same vault) to
//                                     OUT: each directory created 0700; each file read whole,
//                                     written to an exclusive temporary sibling, synced,
//                                     renamed without replace (the parent synced), given
//                                     REF's modification time; prints seconds
//
// Run each in its own process so that /usr/bin/time reports each one's peak memory.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "format/atomic_write.h"
#include "format/export_run.h"
#include "platform/env.h"
#include "tests/support/files.h"
#include "tests/support/hex.h"
#include "tests/support/json_reader.h"

namespace {

using namespace vorn;
namespace fs = std::filesystem;

using test::slurp;

// A string field of the generator's sidecar JSON; empty when absent.
std::string json_string(const std::string& json, const std::string& key) {
  return test::json_string(json, key).value_or("");
}

SecretBuffer key_of(const std::string& hex_text) {
  const std::vector<std::uint8_t> bytes = test::unhex(hex_text);
  return SecretBuffer(std::span<const std::uint8_t>(bytes));
}

int run_export(const std::string& vault, const std::string& out) {
  const std::string json = slurp(vault + "/vaultgen.json");
  ExportRequest request;
  request.vault_dir = vault;
  request.forbidden_roots = {vault};
  request.destination = out;
  request.keys.scheme = json_string(json, "scheme") == "v0.1" ? Scheme::V0_1 : Scheme::V0_2;
  request.keys.root_key = key_of(json_string(json, "rootKey"));
  if (const std::string group = json_string(json, "groupKey"); !group.empty()) {
    request.keys.group_key = key_of(group);
  }
  request.keys.items_key = key_of(json_string(json, "itemsKey"));
  const std::vector<std::uint8_t> key_id = test::unhex(json_string(json, "itemsKeyId"));
  std::copy(key_id.begin(), key_id.end(), request.keys.items_key_id.begin());
  Env& env = Env::system();
  auto pending = export_vault(env, request, no_progress(), never_cancelled());
  // Handed on as the program hands it: the items key alone goes to the second phase.
  SecretBuffer items_key = std::move(request.keys.items_key);
  const auto id = request.keys.items_key_id;
  if (!pending) {
    std::cerr << "export failed: " << export_error_text(pending.error()) << '\n';
    return 1;
  }
  auto report = finish_export(env, std::move(*pending), vault, std::move(items_key), id,
                              no_progress(), never_cancelled());
  if (!report) {
    std::cerr << "export failed: " << export_error_text(report.error()) << '\n';
    return 1;
  }
  std::cerr << "notes " << report->counts.notes << ", attachments " << report->attachments << '\n';
  return 0;
}

int run_baseline(const std::string& ref, const std::string& out) {
  Env& env = Env::system();
  if (!env.create_dir(out, 0700)) return 1;
  std::uint64_t counter = 0;
  for (const auto& entry : fs::recursive_directory_iterator(ref)) {
    const std::string relative = fs::relative(entry.path(), ref).string();
    const std::string target = out + "/" + relative;
    if (entry.is_directory()) {
      if (!env.create_dir(target, 0700)) return 1;
      continue;
    }
    IoResult<std::vector<std::uint8_t>> bytes = env.read_file(entry.path().string());
    if (!bytes) return 1;
    const std::string temp = target + ".b-" + std::to_string(counter++) + ".tmp";
    auto file = env.create_exclusive(temp, 0600);
    if (!file || !(*file)->write_all(*bytes) || !(*file)->sync() || !(*file)->close()) return 1;
    if (!env.rename_no_replace(temp, target)) return 1;  // syncs the parent directory
    IoResult<FileInfo> info = env.stat(entry.path().string());
    if (!info) return 1;
    (void)env.set_modified_time(target, info->modified_seconds, info->modified_nanoseconds);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: export_bench export VAULT OUT | baseline REF OUT\n";
    return 2;
  }
  const std::string mode = argv[1];
  const auto start = std::chrono::steady_clock::now();
  const int status =
      mode == "export" ? run_export(argv[2], argv[3]) : run_baseline(argv[2], argv[3]);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("%s %.3f\n", mode.c_str(), took.count());
  return status;
}
