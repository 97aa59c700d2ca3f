// The access settings on the real executable: the generated token, refused
// accounts files, and the accounts mode behind a local HTTPS proxy (nginx).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/codec.h"
#include "process_support.h"

extern char** environ;

namespace velk::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Child;
using testing::Client;

class AccessProcess : public testing::ExecutableTest {
 protected:
  // Paths are built below dir_, so the configs, keys and data folders of a test stay together.
  std::string at(const std::string& name) const { return dir_ / name; }
  void writeText(const std::string& name, const std::string& text) const {
    // The temporary stream closes at the end of this statement, so a process started next reads
    // the whole text.
    std::ofstream(at(name), std::ios::binary) << text;
  }
};

// "2026/12/21 20:34:19 <message>\n" as the last line.
bool endsWithDatedLine(const std::string& text, const std::string& message) {
  if (!text.ends_with(" " + message + "\n")) return false;
  // Searching from size - 2 steps over the final newline, which would otherwise be found instead
  // of the one before the last line. The check above ensures at least two characters.
  auto start = text.rfind('\n', text.size() - 2);
  std::string line = text.substr(start == std::string::npos ? 0 : start + 1);
  // Only the separators are checked: in "2026/12/21 20:34:19 x" the slashes stand at 4 and 7, the
  // colons at 13 and 16. The stamp and its blank take 20 characters, and testing the size first
  // keeps the indexing in range.
  return line.size() > 20 && line[4] == '/' && line[7] == '/' && line[13] == ':' && line[16] == ':';
}

TEST_F(AccessProcess, GenerateAccessTokenPrintsATokenAndItsDigestAndTouchesNoFolder) {
  const char* saved = std::getenv("XDG_CONFIG_HOME");
  // Copied at once, since the pointer from getenv may no longer hold the old text after setenv.
  std::string savedText = saved ? saved : "";
  ::setenv("XDG_CONFIG_HOME", at("config").c_str(), 1);
  // Started while XDG_CONFIG_HOME points below the test folder, so anything created there would
  // show up as "config", which the last check looks for.
  Child velk({"-generate-access-token"});
  auto first = velk.readLine(5s);
  auto second = velk.readLine(5s);
  auto status = velk.wait(5s);
  // Restored before the first ASSERT, which returns on failure and would leave the variable
  // changed for later tests in this process.
  if (saved) ::setenv("XDG_CONFIG_HOME", savedText.c_str(), 1);
  else ::unsetenv("XDG_CONFIG_HOME");

  ASSERT_TRUE(first && second) << velk.stderrText();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(velk.stderrText(), "");
  const std::string tokenLabel = "访问口令  ";
  const std::string digestLabel = "tokenSha256  ";
  ASSERT_TRUE(first->starts_with(tokenLabel)) << *first;
  ASSERT_TRUE(second->starts_with(digestLabel)) << *second;
  const std::string token = first->substr(tokenLabel.size());
  const std::string digest = second->substr(digestLabel.size());
  for (const std::string& hex : {token, digest}) {
    EXPECT_EQ(hex.size(), 64u) << hex;
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << hex;
  }
  // The digest covers the 64 hex characters as printed, not the 32 bytes they spell.
  EXPECT_EQ(digest, sha256Hex(token));
  EXPECT_FALSE(fs::exists(at("config")));
}

TEST_F(AccessProcess, ARefusedAccountsFileEndsTheStart) {
  // Opening a fifo that has no writer for a plain read blocks, so the five-second wait below also
  // shows that the start does not hang on it.
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
  // Well formed with a 64-character digest, but the only account is a viewer, which leaves the
  // missing admin as the reason to refuse.
  writeText("noadmin.json", "{\"accounts\":[{\"username\":\"bob\",\"role\":\"viewer\",\"tokenSha256\":\"" +
                                std::string(64, 'a') + "\"}]}");
  // Eleven characters and a newline: one short of the twelve required, unless the line end were
  // counted.
  writeText("token", "abcdefghijk\n");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"-accounts-file", at("fifo")}, "账号配置必须是小于 1 MiB 的普通 JSON 文件。"},
      {{"-accounts-file", at("noadmin.json")}, "账号配置至少需要一个管理员。"},
      {{"-access-token-file", at("token")}, "服务器访问口令至少需要 12 个字符。"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-listen", "127.0.0.1:0", "-data-dir", at("data")});
    Child velk(args);
    EXPECT_EQ(velk.wait(5s), 1) << c.message;
    EXPECT_TRUE(endsWithDatedLine(velk.stderrText(), c.message)) << velk.stderrText();
    EXPECT_FALSE(velk.readLine(50ms)) << "no start line";
  }
}

// Runs a command through the shell and returns what it printed.
std::string capture(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  // A failed popen gives the same empty text as a command that printed nothing.
  if (p == nullptr) return out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  return out;
}

// Binds to port 0 so that the kernel picks a free port, then reads the number back; -1 if either
// call fails. The socket is closed before returning so that nginx can bind the port itself.
int freeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

// Tries to connect, pausing 50 ms after each failure, until it succeeds or `within` has passed.
bool accepting(int port, std::chrono::milliseconds within) {
  const auto until = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < until) {
    if (Client(port).connected()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// nginx in the foreground with its own prefix; stopped by its pid.
class Nginx {
 public:
  Nginx(const std::string& prefix, const std::string& config) {
    // With "daemon off" nginx stays the direct child, so pid_ is the process to signal and reap.
    // Under root the workers would otherwise switch to nginx's default user, who may not be able
    // to enter the test folder.
    std::string globals = ::geteuid() == 0 ? "daemon off; user root;" : "daemon off;";
    std::vector<std::string> args{"nginx", "-p", prefix, "-c", config, "-e", prefix + "/error.log", "-g", globals};
    // These pointers lead into the strings of `args`, which must stay unchanged until the spawn;
    // the list has to end in a null pointer.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawnp(&pid_, "nginx", nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  ~Nginx() {
    // Needed before kill, where a pid of 0 or -1 would address a whole group of processes instead
    // of one.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

TEST_F(AccessProcess, AccountsModeBehindALocalHTTPSProxy) {
  ASSERT_EQ(std::system("command -v nginx >/dev/null && command -v curl >/dev/null && command -v openssl >/dev/null"),
            0)
      << "nginx, curl and openssl are needed (scripts/setup installs them)";
  // A self-signed certificate for velk.test, the name curl is given below. The key has no
  // passphrase, because nginx runs here with nobody to type one.
  ASSERT_EQ(std::system(("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                         "-subj /CN=velk.test -addext subjectAltName=DNS:velk.test -keyout " +
                         at("key.pem") + " -out " + at("cert.pem") + " >/dev/null 2>&1")
                            .c_str()),
            0);

  // 8 + 56 characters, the length of a generated token; accounts.json receives only its digest.
  const std::string token = "f00dfeed" + std::string(56, '1');
  writeText("accounts.json", "{\"accounts\":[{\"username\":\"Alice\",\"role\":\"admin\",\"tokenSha256\":\"" +
                                 sha256Hex(token) + "\"}]}");
  Child velk({"-listen", "127.0.0.1:0", "-data-dir", at("data"), "-accounts-file", at("accounts.json")});
  auto line = velk.readLine(10s);
  ASSERT_TRUE(line) << velk.stderrText();
  // velk was started on port 0, so its real port is known only from the start line, and the proxy
  // configuration needs it.
  const int velkPort = testing::portOf(*line);

  const int proxyPort = freeLoopbackPort();
  ASSERT_GT(proxyPort, 0);
  // Also creates the nginx folder itself, which must exist before writeText can put the
  // configuration there.
  fs::create_directories(at("nginx/logs"));
  const std::string prefix = at("nginx");
  // The temp paths lie below the prefix so that nginx needs no installed folders. $http_host
  // passes on the client's host with its port, and X-Forwarded-Proto says that the client came by
  // HTTPS.
  writeText("nginx/nginx.conf",
            "worker_processes 1;\n"
            "pid " +
                prefix +
                "/nginx.pid;\n"
                "events { worker_connections 64; }\n"
                "http {\n"
                "  access_log off;\n"
                "  client_body_temp_path " +
                prefix +
                "/body;\n"
                "  proxy_temp_path " +
                prefix +
                "/proxy;\n"
                "  fastcgi_temp_path " +
                prefix +
                "/fastcgi;\n"
                "  uwsgi_temp_path " +
                prefix +
                "/uwsgi;\n"
                "  scgi_temp_path " +
                prefix +
                "/scgi;\n"
                "  server {\n"
                "    listen 127.0.0.1:" +
                std::to_string(proxyPort) +
                " ssl;\n"
                "    ssl_certificate " +
                at("cert.pem") +
                ";\n"
                "    ssl_certificate_key " +
                at("key.pem") +
                ";\n"
                "    location / {\n"
                "      proxy_pass http://127.0.0.1:" +
                std::to_string(velkPort) +
                ";\n"
                "      proxy_set_header Host $http_host;\n"
                "      proxy_set_header X-Forwarded-Proto https;\n"
                "    }\n"
                "  }\n"
                "}\n");
  Nginx nginx(prefix, prefix + "/nginx.conf");
  ASSERT_TRUE(nginx.started());
  ASSERT_TRUE(accepting(proxyPort, 10s)) << capture("cat " + prefix + "/error.log");

  // --resolve sends velk.test to the loopback address without DNS, so the name matches the
  // certificate. -i puts the status line and headers before the body, as the checks below expect.
  const std::string base = "curl -s -i --max-time 10 --cacert " + at("cert.pem") +
                           " --resolve velk.test:" + std::to_string(proxyPort) + ":127.0.0.1 ";
  const std::string origin = "https://velk.test:" + std::to_string(proxyPort);

  std::string wrong =
      capture(base + "-X POST --data '{\"username\":\"alice\",\"token\":\"nope\"}' " + origin + "/api/v1/session");
  EXPECT_TRUE(wrong.starts_with("HTTP/1.1 401")) << wrong;

  // The name differs from the configured "Alice" in letter case and a leading blank; the answer
  // must carry the configured spelling.
  std::string login =
      capture(base + "-X POST -H 'Content-Type: application/json' " + "--data '{\"username\":\" ALICE\",\"token\":\"" +
              token + "\"}' " + origin + "/api/v1/session");
  ASSERT_TRUE(login.starts_with("HTTP/1.1 200")) << login;
  EXPECT_TRUE(login.ends_with("{\"authenticated\":true,\"identity\":{\"username\":\"Alice\",\"role\":\"admin\"}}\n"))
      << login;
  auto cookieAt = login.find("velk_session=");
  ASSERT_NE(cookieAt, std::string::npos) << login;
  std::string cookieLine = login.substr(cookieAt, login.find("\r\n", cookieAt) - cookieAt);
  EXPECT_NE(cookieLine.find("; HttpOnly; Secure; SameSite=Strict"), std::string::npos) << cookieLine;
  // "velk_session=" is 13 characters long, so the value begins at index 13.
  const std::string session = cookieLine.substr(13, 32);

  std::string view = capture(base + "-b velk_session=" + session + " " + origin + "/api/v1/workspace");
  EXPECT_TRUE(view.starts_with("HTTP/1.1 200")) << view;
  EXPECT_NE(view.find("\"identity\":{\"username\":\"Alice\",\"role\":\"admin\"}"), std::string::npos) << view;

  // The same request straight to the plain port, for the proxy's host name, is refused.
  std::string direct =
      capture("curl -s -i --max-time 10 -H 'Host: velk.test:" + std::to_string(proxyPort) +
              "' -b velk_session=" + session + " http://127.0.0.1:" + std::to_string(velkPort) + "/api/v1/workspace");
  // The cookie is the one that was accepted through the proxy; this request came without
  // X-Forwarded-Proto.
  EXPECT_TRUE(direct.starts_with("HTTP/1.1 403")) << direct;
  EXPECT_TRUE(direct.ends_with(
      "{\"code\":\"TLS_REQUIRED\",\"message\":\"请使用 HTTPS 地址访问服务器。\",\"retryable\":false}\n"))
      << direct;

  velk.signal(SIGINT);
  EXPECT_EQ(velk.wait(5s), 0) << velk.stderrText();
}

}  // namespace
}  // namespace velk::host
