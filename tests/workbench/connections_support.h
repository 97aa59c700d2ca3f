// A local-mode server on a temporary data directory, and JSON calls to it
// through ServeHTTP, for the route tests.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/json.h"
#include "base/record.h"
#include "http/recorder.h"
#include "support/temp_dir.h"
#include "sync/tasks.h"
#include "workbench/server.h"

namespace velk::workbench::testing {

inline constexpr std::string_view kConnectionsIndex = "<html><head></head><body></body></html>";

// A server edition's options on the data directory.
inline Options serverOptions(const std::string& dataDir) {
  Options o;
  o.DataDir = dataDir;
  o.Assets = {{"index.html", std::string(kConnectionsIndex), ""}};
  o.Version = "1.0.5";
  o.Kind = "server";
  return o;
}

// nullptr, with the test failed, when the server does not start.
inline std::unique_ptr<Server> startServer(Options o) {
  auto s = Server::New(std::move(o));
  EXPECT_TRUE(s) << s.error().message();
  return s ? std::move(*s) : nullptr;
}

// The routes open adapters with `openAdapter` (a fake engine's opener in
// tests of what the real servers cannot be made to answer).
inline std::unique_ptr<Server> startServer(const std::string& dataDir,
                                           database::AdapterOpener openAdapter = database::Adapter::Open) {
  Options o = serverOptions(dataDir);
  o.OpenAdapter = std::move(openAdapter);
  return startServer(std::move(o));
}

struct Answer {
  int status = 0;
  std::string body;
  json::Value json;

  // A member of the JSON answer ("" when absent or not text).
  std::string text(std::string_view name) const {
    const json::Value* v = json.find(name);
    return v != nullptr && v->isString() ? v->asString() : std::string();
  }
};

inline Answer call(Server& s, std::string method, const std::string& target, std::string body = {},
                   std::optional<Context> context = std::nullopt) {
  http::Headers headers;
  headers.set("Host", "127.0.0.1:4280");
  auto r = http::Request::make(std::move(method), "/api/v1/" + target, headers, std::move(body));
  EXPECT_TRUE(r) << target;
  if (!r) return {};
  r->setRemoteAddr("127.0.0.1:50123");
  if (context) r->setContext(*context);
  http::ResponseRecorder w;
  s.ServeHTTP(*r, w);
  Answer a{w.status(), w.body(), {}};
  if (auto v = json::parse(w.body())) a.json = std::move(*v);
  return a;
}

// The task's answer once it has ended, or as it stands when the time is up.
inline Answer finishedTask(Server& s, const std::string& id, std::chrono::milliseconds limit) {
  Answer a;
  for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
    a = call(s, "GET", "tasks/" + id);
    if (sync::terminal(a.text("status"))) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return a;
}

// A test with a server on a fresh data directory.
class LocalServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = startServer(dataDir());
    ASSERT_TRUE(server_);
  }
  std::string dataDir() const { return dir_ / "data"; }
  workspace::Repository& store() { return server_->workspaceStore(); }

  velk::testing::TempDir dir_;
  std::unique_ptr<Server> server_;
};

// The error answer as every refusal of these routes writes it.
inline std::string problemJSON(std::string_view code, std::string_view message) {
  std::string out = "{\"code\":";
  json::appendString(out, code);
  out += ",\"message\":";
  json::appendString(out, message);
  out += ",\"retryable\":false}\n";
  return out;
}

// The body of a test or a save.
inline std::string requestBody(const domain::Connection& c, std::string_view password, std::string_view database) {
  std::string out = "{\"connection\":" + json::encodeRecord(c) + ",\"password\":";
  json::appendString(out, password);
  out += ",\"database\":";
  json::appendString(out, database);
  out += "}";
  return out;
}

inline std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace velk::workbench::testing
