// The life of the process: options, access settings, data directory and
// lock, the server, the start line, waiting for a reason to stop, shutdown.
#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "workbench/accounts.h"
#include "workbench/listener.h"

namespace velk::workbench {
class Server;
}

namespace velk::host {

// How long the shutdown after a signal or the quit signal may take.
inline constexpr std::chrono::seconds shutdownGrace{4};

// The command line after parsing.
struct CommandLine {
  std::string listen;
  std::string dataDir;
  std::string accessTokenFile;
  bool noBrowser = false;
  std::string accountsFile;
  bool generateAccessToken = false;
};

class OptionSet;
// Defines the options of the edition on the parser, writing into `line`.
void defineOptions(OptionSet& set, CommandLine& line, std::string_view edition, bool browserMode);

// Reads the shared token file: the whole file without white space at both
// ends, at least 12 bytes.
Result<std::string> readAccessTokenFile(const std::string& path);

// The listen gate: without access control only a literal loopback address
// may be listened on.
Status checkListenAddress(std::string_view listen, bool accessControlled, std::string_view edition);

// The one error slot of a serving run.
class ServeErrors {
 public:
  void send(Error err);
  std::optional<Error> received() const;
  // Ends when an error has arrived.
  const Context& arrived() const { return arrived_; }

 private:
  mutable std::mutex mu_;
  std::optional<Error> err_;
  Context arrived_ = Context().withCancel();
};

struct RunningState;

// A started service.
struct Running {
  std::string URL;
  // Graceful shutdown until the deadline, then force-close; releases the
  // workspace lock on the first call.
  std::function<Status(SteadyClock::time_point)> Shutdown;
  std::shared_ptr<ServeErrors> Errors;
  Context Quit;                         // ends when the server asks the host to stop
  std::shared_ptr<RunningState> state;  // keeps the service alive
};

struct StartSettings {
  std::string edition;
  std::string listen;
  std::string dataDir;  // empty: the default folder of the edition
  std::string accessToken;
  std::optional<workbench::AccountsConfig> accounts;
  std::vector<std::string> args;
  // Serves the requests in place of the server's ServeHTTP when set; it is
  // given the server so that it can hand requests on to it.
  std::function<void(workbench::Server&, workbench::Request&, workbench::ResponseWriter&)> handler;
};

// Algorithm of the start: listen gate, data directory, lock, server,
// listener, serving task and maintenance task.
Result<Running> start(StartSettings settings);

// Where Run writes: standard output and standard error by default.
struct Console {
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
};

// The whole life of the process. `stop`, when given, ends the run as a
// signal would (tests); otherwise SIGINT and SIGTERM do.
Status Run(std::string_view edition, bool browserMode, std::span<const std::string> args, Console console = {},
           std::optional<Context> stop = std::nullopt);

// The entry: Run with the build's edition, then the dated error line on
// standard error and the exit status.
int Main(int argc, char** argv);

// Opens the URL in the user's default browser through "rundll32.exe
// url.dll,FileProtocolHandler <URL>"; nothing happens when that program
// cannot be started. A detached thread reaps it.
void openURL(const std::string& url);

// "2006/01/02 15:04:05 " in local time.
std::string datePrefix(std::chrono::system_clock::time_point t);

}  // namespace velk::host
