// Any text as workspace.json through the repository's start-up: read,
// repaired and saved, or refused; never a crash. The data folder lives in
// /dev/shm where there is one, so that the saves' fsyncs cost little.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "workspace/repository.h"

namespace {

// Kept for the whole run: the exit handler that removes the folder runs
// after the static objects are gone.
const std::string& dataDir() {
  static const std::string* dir = [] {
    const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    auto* path = new std::string(std::string(base) + "/velk-fuzz-XXXXXX");
    if (::mkdtemp(path->data()) == nullptr) std::abort();
    std::atexit([] { std::filesystem::remove_all(dataDir()); });
    return path;
  }();
  return *dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& dir = dataDir();
  const std::string file = dir + "/workspace.json";
  std::FILE* out = std::fopen(file.c_str(), "wb");
  if (out == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, out) != size) std::abort();
  std::fclose(out);
  auto repo = velk::workspace::openRepository(dir);
  if (repo) {
    // What it saved is read again the same way.
    repo->reset();
    if (!velk::workspace::openRepository(dir)) std::abort();
  }
  return 0;
}
