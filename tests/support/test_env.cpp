/*
 * Fetches what tests need from their surroundings, environment variables and data files. A missing
 * one records a failure that does not stop the test, which carries on with an empty string.
 */
#include "support/test_env.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace velk::testing {

std::string requireEnv(const char* name) {
  const char* value = std::getenv(name);
  // A variable set to nothing counts as missing.
  if (value == nullptr || *value == '\0') {
    ADD_FAILURE() << "environment variable " << name
                  << " is missing: start the test databases with scripts/test-databases start";
    return "";
  }
  return value;
}

std::string testDataPath(const std::string& relativePath) { return std::string(VELK_TEST_DATA) + "/" + relativePath; }

std::string readTestData(const std::string& relativePath) {
  // Binary mode keeps line endings as they are in the file.
  std::ifstream in(testDataPath(relativePath), std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "missing test data file " << relativePath;
    return "";
  }
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace velk::testing
