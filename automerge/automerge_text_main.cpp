// SPDX-License-Identifier: Apache-2.0
// automerge-text FILE: prints the text under the root key "text" of the Automerge document in
// FILE to standard output (raw UTF-8, nothing added), or a one-line reason to standard error.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "automerge/document.h"
#include "platform/secret_buffer.h"

namespace {

// Runs as a single pass: read the whole file into a wiping buffer, load it as a document, look up
// the root key, then fetch and write its text. Each step that fails ends the program through
// fail(), with one line on standard error and exit status 1. Standard output gets nothing until
// the text has been read successfully.
int fail(const std::string& reason) {
  std::fprintf(stderr, "automerge-text: %s\n", reason.c_str());
  return 1;
}

bool read_file(const char* path, vorn::SecretBuffer& out, std::string& error) {
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) {
    error = std::string("cannot open ") + path + ": " + std::strerror(errno);
    return false;
  }
  std::uint8_t chunk[65536];
  for (;;) {
    // A short count means end of file or a read error, and ferror() below tells them apart. A file
    // of exactly 65536 bytes needs a second read, which returns 0.
    const std::size_t n = std::fread(chunk, 1, sizeof chunk, f);
    out.append(std::span<const std::uint8_t>(chunk, n));
    if (n < sizeof chunk) break;
  }
  const bool ok = std::ferror(f) == 0;
  std::fclose(f);
  // The chunk is a plain stack array that still holds file contents, so it is wiped on success and
  // failure alike.
  vorn::secure_wipe(chunk, sizeof chunk);
  if (!ok) error = std::string("cannot read ") + path;
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vorn::automerge;
  if (argc != 2) return fail("usage: automerge-text FILE");
  vorn::SecretBuffer bytes;
  std::string error;
  if (!read_file(argv[1], bytes, error)) return fail(error);
  auto doc = load(bytes.span());
  if (!doc)
    return fail(std::string("cannot load the document: ") + std::string(doc.error().reason));
  auto value = doc->root_value("text");
  if (!value)
    return fail(std::string("cannot read the key \"text\": ") + std::string(value.error().reason));
  if (value->kind == ValueKind::Absent) return fail("the document has no key \"text\"");
  auto text = doc->text(value->id);
  if (!text) return fail(std::string("cannot read the text: ") + std::string(text.error().reason));
  if (!text->empty() && std::fwrite(text->data(), 1, text->size(), stdout) != text->size())
    return fail("cannot write the text");
  // stdout is buffered, so a full disk or closed pipe may show up only here, after fwrite() has
  // reported success.
  if (std::fflush(stdout) != 0) return fail("cannot write the text");
  return 0;
}
