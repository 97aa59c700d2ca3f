/*
 * Serves canned answers over HTTP or HTTPS from one background thread. The constructor prepares
 * the certificates, binds the socket and learns the port before it starts the thread, which then
 * takes connections in turn and passes each to handle. The answers and the recorded requests are
 * shared with the test's thread under one mutex, so answers can be added while the server runs.
 */
#include "release_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace velk::testing {

namespace {

void run(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + command);
}

}  // namespace

ReleaseServer::ReleaseServer(bool tls, const std::string& folder) : tls_(tls) {
  // A client that hangs up mid-body must end only that exchange, as in the real server, not the
  // whole test process.
  ::signal(SIGPIPE, SIG_IGN);
  if (tls_) {
    caFile_ = folder + "/ca.pem";
    const std::string caKey = folder + "/ca.key", key = folder + "/server.key", csr = folder + "/server.csr",
                      cert = folder + "/server.pem", ext = folder + "/server.ext";
    // The -nodes option leaves the keys unencrypted; a passphrase prompt would stall the run.
    run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=velk-test-ca -keyout " + caKey + " -out " +
        caFile_);
    run("openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout " + key + " -out " + csr);
    // Clients connect by IP address and look for it in subjectAltName, not in the common name. It
    // goes in through an extension file at signing, since the signing step does not by default
    // copy extensions from the request.
    run("printf 'subjectAltName=IP:127.0.0.1\\n' > " + ext);
    run("openssl x509 -req -in " + csr + " -CA " + caFile_ + " -CAkey " + caKey + " -CAcreateserial -days 2 -extfile " +
        ext + " -out " + cert);
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (SSL_CTX_use_certificate_file(ctx, cert.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1) {
      throw std::runtime_error("server certificate");
    }
    ctx_ = ctx;
  }
  // The port stays zero in the address, so the system picks a free one and tests running side by
  // side do not collide; getsockname then tells which.
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 16) != 0) {
    throw std::runtime_error("listen");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started last, because the thread reads the listener and the TLS context without a lock.
  thread_ = std::thread([this] { serve(); });
}

ReleaseServer::~ReleaseServer() {
  // The flag goes up before the shutdown, so the loop sees it once its poll wakes or times out.
  // The descriptor and the TLS context are released only after the join, as an exchange still
  // under way uses them.
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  thread_.join();
  ::close(listener_);
  if (ctx_ != nullptr) SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

void ReleaseServer::answer(const std::string& path, CannedAnswer a) {
  std::lock_guard lock(mu_);
  answers_[path] = std::move(a);
}

std::string ReleaseServer::hostPort() const { return "127.0.0.1:" + std::to_string(port_); }
std::string ReleaseServer::base() const { return (tls_ ? "https://" : "http://") + hostPort(); }

std::vector<std::string> ReleaseServer::requests() {
  std::lock_guard lock(mu_);
  return seen_;
}

void ReleaseServer::serve() {
  while (!stopping_) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // A client that connects and stays silent would otherwise hold the only thread, and with it
    // the destructor's join.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    handle(fd);
    ::close(fd);
  }
}

void ReleaseServer::handle(int fd) {
  SSL* ssl = nullptr;
  if (tls_) {
    ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) {
      SSL_free(ssl);
      return;
    }
  }
  auto readSome = [&](char* buf, int n) {
    return ssl != nullptr ? SSL_read(ssl, buf, n) : static_cast<int>(::read(fd, buf, n));
  };
  // A write may take only part of the data, so it repeats from where the last one ended, and gives
  // up quietly when the client is gone.
  auto writeAll = [&](const std::string& s) {
    std::size_t done = 0;
    while (done < s.size()) {
      int n = ssl != nullptr ? SSL_write(ssl, s.data() + done, static_cast<int>(s.size() - done))
                             : static_cast<int>(::write(fd, s.data() + done, s.size() - done));
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  };
  std::string request;
  char buf[4096];
  // Reads up to the blank line that ends the headers. If the client stops earlier, what has
  // arrived is still recorded and answered.
  while (request.find("\r\n\r\n") == std::string::npos) {
    int n = readSome(buf, sizeof buf);
    if (n <= 0) break;
    request.append(buf, static_cast<std::size_t>(n));
  }
  const std::string line = request.substr(0, request.find("\r\n"));
  const std::size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
  // The path lies between the first and the last space: in "GET /latest HTTP/1.1" these are at 3
  // and 11, giving the 7 characters "/latest". A query string stays part of the key. With fewer
  // than two spaces the path is empty.
  const std::string path = sp1 != std::string::npos && sp2 > sp1 ? line.substr(sp1 + 1, sp2 - sp1 - 1) : "";
  CannedAnswer a;
  {
    // The request is recorded with its headers before the answer goes out, so a client that has
    // its answer finds its request in requests(). The answer is copied, so the lock is not held
    // during the write.
    std::lock_guard lock(mu_);
    seen_.push_back(request.substr(0, request.find("\r\n\r\n")));
    auto it = answers_.find(path);
    if (it != answers_.end()) a = it->second;
    else a = CannedAnswer{404, {}, "not found\n", true};
  }
  std::string out = "HTTP/1.1 " + std::to_string(a.status) + " X\r\nConnection: close\r\n";
  for (const std::string& h : a.headers) out += h + "\r\n";
  if (a.declareLength) out += "Content-Length: " + std::to_string(a.body.size()) + "\r\n";
  out += "\r\n" + a.body;
  writeAll(out);
  if (ssl != nullptr) {
    // Tells the client that the stream ended on purpose, which matters when no length was
    // declared.
    SSL_shutdown(ssl);
    SSL_free(ssl);
  }
}

}  // namespace velk::testing
