// A small HTTP or HTTPS server on loopback for update tests: fixed answers
// by path, served one connection at a time. For HTTPS it makes its own
// certificate authority and a server certificate for 127.0.0.1.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velk::testing {

struct CannedAnswer {
  int status = 200;
  std::vector<std::string> headers;  // "Name: value"
  std::string body;
  bool declareLength = true;  // else the body ends with the connection
};

class ReleaseServer {
 public:
  // `folder` receives the CA and server files when `tls` is set.
  ReleaseServer(bool tls, const std::string& folder);
  ~ReleaseServer();

  void answer(const std::string& path, CannedAnswer a);
  // "https://127.0.0.1:port" or "http://127.0.0.1:port".
  std::string base() const;
  std::string hostPort() const;
  const std::string& caFile() const { return caFile_; }
  // The request lines seen so far.
  std::vector<std::string> requests();

 private:
  void serve();
  void handle(int fd);

  bool tls_;
  std::string caFile_;
  void* ctx_ = nullptr;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mu_;
  std::map<std::string, CannedAnswer> answers_;
  std::vector<std::string> seen_;
  std::thread thread_;
};

}  // namespace velk::testing
