// Running the real executable and talking HTTP to it over a plain socket.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace velk::host::testing {

// The velk executable of this build folder.
std::string executablePath();

class Child {
 public:
  // Starts the program with the arguments; standard output and error are pipes.
  explicit Child(const std::vector<std::string>& args);
  ~Child();

  // The first line of standard output (without its line feed), waiting at
  // most `timeout`; nullopt when none came (the process ended or time ran out).
  std::optional<std::string> readLine(std::chrono::milliseconds timeout);
  void signal(int sig);
  // The exit status, waiting at most `timeout`; nullopt when still running
  // (the process is then killed). A death by signal gives 128 + signal.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  // Everything written to standard error so far (after wait: all of it).
  std::string stderrText();

 private:
  void drainStderr();
  int pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string outBuffer_;
  std::string errBuffer_;
  bool reaped_ = false;
};

// A connected TCP socket to "host:port".
class Client {
 public:
  explicit Client(int port);
  ~Client();
  bool connected() const { return fd_ >= 0; }
  void send(const std::string& bytes);
  // Reads until the peer closes or `timeout` passes; what arrived.
  std::string readAll(std::chrono::milliseconds timeout);
  // Reads until `marker` has arrived (or the peer closes, or time runs out).
  std::string readUntil(const std::string& marker, std::chrono::milliseconds timeout);

 private:
  int fd_ = -1;
  std::string buffer_;
};

// A test that runs the built executable in a fresh temporary folder.
class ExecutableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(executablePath())) << executablePath() << " is not built";
  }

  velk::testing::TempDir dir_{"velk-proc"};
};

// The port of a start line "Velk <version> http://127.0.0.1:<port>".
int portOf(const std::string& startLine);

}  // namespace velk::host::testing
