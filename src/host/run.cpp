/*
 * Carries the process from its argument list to its exit status. Main calls Run, which parses the
 * options, loads the access settings and hands them to start; start passes the listen gate, takes
 * the workspace lock, then builds the server, its listener and their threads inside one shared
 * RunningState. Run sleeps until a stop request, the server's quit context or a serving error ends
 * the woken context, and then shuts down. SignalWatch has to begin before start, and the lock is
 * let go only after the threads are joined.
 */
#include "host/run.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <iostream>
#include <thread>

#include "base/files.h"
#include "base/unicode.h"
#include "host/data_directory.h"
#include "host/messages.h"
#include "host/option_set.h"
#include "host/workspace_lock.h"
#include "update/build.h"
#include "update/portable.h"
#include "workbench/listener.h"
#include "workbench/messages.h"
#include "workbench/net_address.h"
#include "workbench/server.h"

extern char** environ;

#ifndef VELK_BROWSER_MODE
// Left undefined, Main runs without browser mode: port 4280 by default and no browser opened.
#define VELK_BROWSER_MODE 0
#endif

namespace velk::host {

void defineOptions(OptionSet& set, CommandLine& line, std::string_view edition, bool browserMode) {
  set.addText("listen", &line.listen, browserMode ? "127.0.0.1:4281" : "127.0.0.1:4280",
              std::string(messages::listenUsage));
  set.addText("data-dir", &line.dataDir, "", std::string(messages::dataDirUsage));
  set.addText("access-token-file", &line.accessTokenFile, "", std::string(messages::accessTokenFileUsage));
  set.addSwitch("no-browser", &line.noBrowser, false, std::string(messages::noBrowserUsage));
  // In other editions the parser refuses these two as undefined and their fields stay empty and
  // false, so Run can test them without asking for the edition.
  if (edition == "server") {
    set.addText("accounts-file", &line.accountsFile, "", std::string(messages::accountsFileUsage));
    set.addSwitch("generate-access-token", &line.generateAccessToken, false,
                  std::string(messages::generateAccessTokenUsage));
  }
}

Result<std::string> readAccessTokenFile(const std::string& path) {
  auto text = readFile(path);
  if (!text) return fail(text.error());
  // Trimmed before the length test: a 12-byte token with a line break is 13 bytes in the file and
  // passes as 12; 11 bytes with a line break are refused.
  std::string_view token = trimSpace(*text);
  if (token.size() < 12) return fail(std::string(messages::accessTokenTooShort));
  return std::string(token);
}

Status checkListenAddress(std::string_view listen, bool accessControlled, std::string_view edition) {
  auto hp = workbench::splitHostPort(listen);
  // An address that cannot be split counts as exposed and is refused when there is no access
  // control.
  if (!accessControlled && (!hp || !workbench::loopbackIP(hp->host))) {
    return fail(std::string(messages::exposedNeedsAccess));
  }
  if (edition == "win7-browser" && (!hp || hp->host != "127.0.0.1"))
    return fail(std::string(messages::win7LoopbackOnly));
  return {};
}

void ServeErrors::send(Error err) {
  {
    std::lock_guard lock(mu_);
    if (err_) return;  // room for one
    err_ = std::move(err);
  }
  // The slot is filled before arrived_ ends, so whoever wakes on it finds the error; mu_ is
  // already free for that received() call.
  arrived_.cancel();
}

std::optional<Error> ServeErrors::received() const {
  std::lock_guard lock(mu_);
  return err_;
}

// Everything a started service owns. Members are destroyed bottom-up: the
// HTTP server (and its threads) before the handler it calls.
struct RunningState {
  // First member, so destroyed last: when shutdown was never called, the workspace stays locked
  // until the listener and the server are gone.
  WorkspaceLock lock;
  std::unique_ptr<workbench::Server> server;
  std::unique_ptr<workbench::Listener> listener;
  Context maintenance = Context().withCancel();
  std::thread serving;
  std::thread maintaining;
  std::mutex mu;
  bool released = false;

  // Maintenance is told to end, then the listener gets until the deadline and is closed by force
  // if that fails. The first caller to get the mutex joins the threads and only then frees the
  // lock; a concurrent call waits and finds released set. The result is that of the graceful
  // attempt, so an error still means the service has stopped.
  Status shutdown(SteadyClock::time_point deadline) {
    maintenance.cancel();
    Status st = listener->Shutdown(deadline);
    if (!st) listener->Close();
    std::lock_guard guard(mu);
    if (!released) {
      released = true;
      if (maintaining.joinable()) maintaining.join();
      if (serving.joinable()) serving.join();
      lock.close();
    }
    return st;
  }

  // Covers the paths that skip shutdown, such as a failed start. Destroying a joinable std::thread
  // terminates the process, so both are joined here; listener is null when start failed before
  // listening.
  ~RunningState() {
    maintenance.cancel();
    if (listener) listener->Close();
    if (maintaining.joinable()) maintaining.join();
    if (serving.joinable()) serving.join();
  }
};

Result<Running> start(StartSettings settings) {
  const bool accessControlled = !settings.accessToken.empty() || settings.accounts.has_value();
  if (auto st = checkListenAddress(settings.listen, accessControlled, settings.edition); !st) return fail(st.error());

  std::string dataDir = settings.dataDir;
  if (dataDir.empty()) {
    auto config = userConfigDirectory();
    if (!config) return fail(config.error());
    auto resolved = ResolveDataDirectory(*config, settings.edition);
    if (!resolved) return fail(resolved.error());
    dataDir = std::move(*resolved);
  }
  if (auto st = ensureDir(dataDir); !st) return fail(st.error());

  // From here on a failed return drops state, whose destruction stops what was started and
  // releases the lock.
  auto state = std::make_shared<RunningState>();
  auto lock = lockWorkspace(dataDir);
  if (!lock) return fail(lock.error());
  state->lock = std::move(*lock);
  removeLeftoverTemporaryFiles(dataDir);

  workbench::Options options;
  options.DataDir = dataDir;
  options.Assets = workbench::EmbeddedClient();
  options.AccessToken = settings.accessToken;
  options.Accounts = settings.accounts;
  options.Version = VELK_VERSION;
  options.Kind = settings.edition;
  const update::BuildSettings build = update::build();
  options.ManifestURL = build.manifestURL;
  options.UpdatePublicKey = build.publicKey;
  options.Args = settings.args;
  auto server = workbench::Server::New(std::move(options));
  if (!server) return fail(server.error());
  state->server = std::move(*server);

  // A raw pointer is enough for the request callback and the maintenance thread: state owns the
  // server and ends both before destroying it.
  workbench::Server* handler = state->server.get();
  workbench::RequestHandler serveRequest = [handler](workbench::Request& r, workbench::ResponseWriter& w) {
    handler->ServeHTTP(r, w);
  };
  if (settings.handler) {
    serveRequest = [handler, custom = settings.handler](workbench::Request& r, workbench::ResponseWriter& w) {
      custom(*handler, r, w);
    };
  }
  auto listener = workbench::Listener::Listen(settings.listen, std::move(serveRequest));
  if (!listener) return fail(listener.error());
  state->listener = std::move(*listener);

  auto errors = std::make_shared<ServeErrors>();
  // Serve returning without an error is turned into one, so either way its return fills the slot
  // and wakes Run.
  state->serving = std::thread([listener = state->listener.get(), errors] {
    Status st = listener->Serve();
    errors->send(st ? Error(std::string(messages::serviceEndedUnexpectedly)) : st.error());
  });
  if (settings.edition == "server") {
    state->maintaining = std::thread([handler, ctx = state->maintenance] { handler->MaintainTemporaryFiles(ctx); });
  }

  Running running;
  running.URL = "http://" + state->listener->Address();
  running.Errors = errors;
  running.Quit = state->server->Closed();
  // Held weakly, so a kept copy of this function does not keep the service alive; once the state
  // is gone the call just succeeds.
  running.Shutdown = [weak = std::weak_ptr<RunningState>(state)](SteadyClock::time_point deadline) -> Status {
    auto s = weak.lock();
    if (!s) return {};
    return s->shutdown(deadline);
  };
  running.state = std::move(state);
  return running;
}

namespace {

// SIGINT and SIGTERM as the end of a context. The signals are blocked in
// this thread before any other thread starts, so every thread inherits the
// mask and only the watcher's signalfd sees them.
class SignalWatch {
 public:
  Status begin() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    // A process started in the background by a shell inherits SIGINT as
    // ignored; an ignored signal never reaches the signalfd, so take it back.
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    if (pthread_sigmask(SIG_BLOCK, &set_, nullptr) != 0) return fail(std::string(messages::signalsUnavailable));
    sigfd_ = signalfd(-1, &set_, SFD_CLOEXEC);
    // Lets the destructor wake the watcher, which otherwise sleeps in poll without a timeout.
    wake_ = eventfd(0, EFD_CLOEXEC);
    if (sigfd_ < 0 || wake_ < 0) return fail(std::string(messages::signalsUnavailable));
    thread_ = std::thread([this] { watch(); });
    return {};
  }

  const Context& context() const { return ctx_; }

  // Ends the subscription. The signals stay blocked, so one that arrives
  // during the last moments of the process is ignored rather than fatal.
  ~SignalWatch() {
    if (thread_.joinable()) {
      std::uint64_t one = 1;
      (void)!::write(wake_, &one, sizeof one);
      thread_.join();
    }
    if (sigfd_ >= 0) ::close(sigfd_);
    if (wake_ >= 0) ::close(wake_);
  }

 private:
  void watch() {
    pollfd fds[2] = {{sigfd_, POLLIN, 0}, {wake_, POLLIN, 0}};
    for (;;) {
      int n = ::poll(fds, 2, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || (fds[1].revents & POLLIN) != 0) return;
      if ((fds[0].revents & POLLIN) != 0) {
        // poll reports a pending signal until it is read, so without the read this loop would
        // spin. It goes on after cancelling, so repeated signals are consumed too.
        signalfd_siginfo info;
        (void)!::read(sigfd_, &info, sizeof info);
        ctx_.cancel();
      }
    }
  }

  sigset_t set_{};
  int sigfd_ = -1;
  int wake_ = -1;
  std::thread thread_;
  Context ctx_ = Context().withCancel();
};

}  // namespace

Status Run(std::string_view edition, bool browserMode, std::span<const std::string> args, Console console,
           std::optional<Context> stop) {
  std::ostream& out = console.out != nullptr ? *console.out : std::cout;
  std::ostream& err = console.err != nullptr ? *console.err : std::cerr;

  // Comes before option parsing, which would refuse arguments it does not know; true means the
  // helper has run and nothing else is to start.
  auto helper = update::HandlePortableUpdate(args);
  if (!helper) return fail(helper.error());
  if (*helper) return {};

  CommandLine line;
  OptionSet set("Velk", &err);
  defineOptions(set, line, edition, browserMode);
  if (auto st = set.parse(args); !st) {
    if (isError(st.error(), errHelpRequested)) return {};
    return st;
  }

  // Returns before any data folder, lock or listener is touched, so a token can be generated while
  // a service is running.
  if (line.generateAccessToken) {
    auto token = workbench::GenerateAccessToken();
    if (!token) return fail(token.error());
    out << messages::generatedTokenLabel << token->token << "\ntokenSha256  " << token->digest << "\n";
    out.flush();
    return {};
  }

  StartSettings settings;
  settings.edition = std::string(edition);
  settings.listen = line.listen;
  settings.dataDir = line.dataDir;
  settings.args.assign(args.begin(), args.end());
  if (!line.accountsFile.empty()) {
    if (!line.accessTokenFile.empty()) return fail(std::string(workbench::messages::accessModesExclusive));
    auto accounts = workbench::LoadAccounts(line.accountsFile);
    if (!accounts) return fail(accounts.error());
    settings.accounts = std::move(*accounts);
  }
  if (!line.accessTokenFile.empty()) {
    auto token = readAccessTokenFile(line.accessTokenFile);
    if (!token) return fail(token.error());
    settings.accessToken = std::move(*token);
  }

  ::signal(SIGPIPE, SIG_IGN);
  // Declared before running and so destroyed after it: the watcher outlives the service.
  std::optional<SignalWatch> signals;
  if (!stop) {
    signals.emplace();
    if (auto st = signals->begin(); !st) return st;
    stop = signals->context();
  }

  auto running = start(std::move(settings));
  if (!running) return fail(running.error());
  // Reached only once the lock is held and the listener exists, so a failed start is not marked
  // ready.
  if (auto st = update::MarkReady(); !st) return st;

  out << "Velk " << VELK_VERSION << " " << running->URL << "\n";
  out.flush();

  if (browserMode && !line.noBrowser) openURL(running->URL);

  // The first of: a signal, the server's quit signal, a serving error.
  Context woken = Context().withCancel();
  auto onStop = stop->onDone([woken] { woken.cancel(); });
  auto onQuit = running->Quit.onDone([woken] { woken.cancel(); });
  auto onError = running->Errors->arrived().onDone([woken] { woken.cancel(); });
  woken.wait();

  // A requested stop wins over an error that arrives with it. A real serving error returns without
  // calling Shutdown; destroying running then closes the listener, joins the threads and frees the
  // lock.
  if (!stop->done() && !running->Quit.done()) {
    if (auto e = running->Errors->received(); e && !workbench::ClosedOnPurpose(*e)) return fail(*e);
  }
  return running->Shutdown(SteadyClock::now() + shutdownGrace);
}

void openURL(const std::string& url) {
  // The child gets the default signal state (this process blocks SIGINT and
  // SIGTERM for its watcher) and no console of ours.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGTERM, SIGPIPE}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // Without these flags posix_spawn ignores the mask and the default set given above.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);

  std::string program = "rundll32.exe";
  std::string handler = "url.dll,FileProtocolHandler";
  std::string target = url;
  // argv takes writable char pointers, hence the three local strings, which must live until the
  // spawn returns.
  char* argv[] = {program.data(), handler.data(), target.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, program.c_str(), &files, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return;
  // waitpid blocks until the child ends, so it runs off the caller's thread; an interrupted wait
  // is retried.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

std::string datePrefix(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  localtime_r(&secs, &local);
  // With a four-digit year the text takes 20 characters and a terminating null, 21 of the 32
  // bytes.
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &local);
  return buf;
}

int Main(int argc, char** argv) {
  // Row pages, plans and answers of a compare are blocks of many
  // megabytes, freed when the task ends. A fixed threshold keeps them
  // mapped on their own and given back on free; glibc's moving one would
  // let them settle in the worker threads' arenas, held after the task.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  // Skips the program path; with argc 0 both ends are argv and the list is empty.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  Status st = Run(VELK_EDITION, VELK_BROWSER_MODE != 0, args);
  if (st) return 0;
  std::cerr << datePrefix(std::chrono::system_clock::now()) << st.error().message() << "\n";
  std::cerr.flush();
  return 1;
}

}  // namespace velk::host
