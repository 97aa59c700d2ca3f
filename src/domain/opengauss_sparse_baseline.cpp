#include "domain/opengauss_sparse_baseline.h"

namespace velk::domain {

bool OpenGaussSparseBaseline(Engine engine, std::string_view mode, std::string_view version) {
  // Two blanks before "release", as the server prints it.
  static constexpr std::string_view kVersion =
      "(openGauss-lite 7.0.0-RC1 build 10d38387) compiled at 2025-03-21 18:39:45 commit 0 last mr  release";
  static_assert(kVersion.size() == 99);
  return engine == Engine::openGauss && mode == "A" && version == kVersion;
}

}  // namespace velk::domain
