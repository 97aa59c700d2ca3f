// The "win7-browser" edition built for the replacement tests: the host's
// whole start-up on the Windows platform names, trusting the tests' key.
#include <string>
#include <vector>

#include "host/run.h"
#include "update/build.h"
#include "update_support.h"

int main(int argc, char** argv) {
  velk::testing::TestSigner signer;
  velk::update::setBuildForTesting(
      velk::update::BuildSettings{signer.publicKeyHex(), "", "update.velk.test", "windows", "amd64"});
  std::vector<std::string> args(argv + 1, argv + argc);
  return velk::host::Run("win7-browser", false, args) ? 0 : 1;
}
