// Access to the test database servers that scripts/test-databases starts.
#pragma once

#include <string>

namespace velk::testing {

// The value of an environment variable the test needs. When it is missing
// the calling test fails (it never passes or skips silently) and "" comes back.
std::string requireEnv(const char* name);

// A test data file under tests/data, read whole.
std::string readTestData(const std::string& relativePath);
std::string testDataPath(const std::string& relativePath);

}  // namespace velk::testing
