// Uploads of package files and downloads of artifacts.
#include "workbench/package_routes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <chrono>

#include "base/ids.h"
#include "http/static_files.h"
#include "sync/package.h"
#include "sync/package_tasks.h"
#include "workbench/messages.h"
#include "workbench/problems.h"
#include "workbench/respond.h"
#include "workbench/routes.h"
#include "workbench/server.h"

namespace velk::workbench {

namespace {

using Clock = SteadyClock;

// The 30-second progress deadline of a transfer within its 15 minutes.
struct transferDeadline {
  // Upload puts the setter of the read deadline here, download that of the write deadline.
  std::function<void(std::optional<Clock::time_point>)> set;
  // Fixed when the object is made, so no refresh can stretch a transfer past it.
  Clock::time_point end = Clock::now() + std::chrono::minutes(15);
  // At minute 2 the deadline moves to 2:30; at 14:50 it becomes 15:00, not 15:20.
  void refresh() const { set(std::min(end, Clock::now() + std::chrono::seconds(30))); }
};

// True for printable ASCII other than the space and the listed separators. Bytes from 0x7f up
// fail, so a UTF-8 name with non-ASCII letters is never a token.
bool tokenChar(unsigned char c) {
  return c > 0x20 && c < 0x7f &&
         std::string_view("()<>@,;:\\\"/[]?=").find(static_cast<char>(c)) == std::string_view::npos;
}

// Takes the extension from the last dot, in any letter case: "A.VELK" passes. In "a.velk/b" the
// dot lies before the separator and belongs to a folder, so the name is refused. The limit of 250
// counts bytes, not characters.
bool validPackageFile(std::string_view name) {
  if (name.size() > 250) return false;
  const std::size_t sep = name.find_last_of("/\\");
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || (sep != std::string_view::npos && dot < sep)) return false;
  std::string ext;
  for (char c : name.substr(dot)) ext.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return ext == ".velk" || ext == ".velk2";
}

void removeFile(const std::string& path) { ::unlink(path.c_str()); }

// Streams the body into a new file under a fresh id and records it as the owner's artifact only
// once its bytes are on disk. Each failure after the file is created removes it again.
void upload(RouteCall& call, Server& server) {
  workspace::Repository& store = server.workspaceStore();
  http::ResponseWriter& w = call.writer;
  http::Request& r = call.request;
  transferDeadline deadline{[&w](std::optional<Clock::time_point> t) { w.setReadDeadline(t); }};
  deadline.refresh();
  // Runs on every return from here on. The id stays empty until the upload is marked, so an early
  // refusal resets just the read deadline.
  struct Cleanup {
    http::ResponseWriter& w;
    workspace::Repository& store;
    std::string id;
    ~Cleanup() {
      if (!id.empty()) store.markUpload(id, false);
      w.setReadDeadline(std::nullopt);
    }
  } cleanup{w, store, {}};

  const std::string fileName = r.queryValue("name");
  if (!validPackageFile(fileName))
    return answerError(w, Error(errInvalidPackage, std::string(messages::choosePackage)));
  // An early refusal that saves reading the body. A number too large for 64 bits counts as over
  // the limit; a length that does not parse is let through, because the loop below counts the real
  // bytes.
  if (std::string_view length = r.header("Content-Length"); !length.empty()) {
    std::uint64_t declared = 0;
    auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), declared);
    if (ec == std::errc::result_out_of_range || (ec == std::errc() && declared > sync::maxPackageBytes)) {
      return answerError(w, Error(errPackageLimit, std::string(messages::packageTooLarge)));
    }
  }
  const std::string id = newID();
  // Marked before the file exists, so there is no moment at which the file is there without its
  // mark.
  store.markUpload(id, true);
  cleanup.id = id;
  const std::string path = sync::artifactPath(store, id);
  // O_EXCL makes the open fail if the path is taken, so an existing file is never overwritten;
  // 0600 keeps other users out.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return answerError(w, Error(sync::errTaskStoreFailed, std::string(messages::createTemporaryFailed)));

  std::string buf(65536, '\0');
  std::uint64_t total = 0;
  bool ok = true;
  sync::FileSink file(fd);
  for (;;) {
    // Renewed before each read: a slow upload goes on while data keeps arriving, and a silent one
    // ends after 30 seconds.
    deadline.refresh();
    auto n = r.body().read(buf);
    if (!n) {
      ok = false;
      break;
    }
    if (*n == 0) break;
    total += *n;
    // Tested before the write, so the file never grows past the limit. A body of exactly the limit
    // passes.
    if (total > sync::maxPackageBytes || !file.write(std::string_view(buf.data(), *n))) {
      ok = false;
      break;
    }
  }
  if (!ok) {
    ::close(fd);
    removeFile(path);
    return answerError(w, Error(errUploadIncomplete, std::string(messages::uploadInterrupted)));
  }
  const bool closed = ::fsync(fd) == 0 && ::close(fd) == 0;
  if (!closed || !sync::addArtifact(store, call.caller.owner, id, sync::packageName(fileName))) {
    if (closed == false) ::close(fd);
    removeFile(path);
    return answerError(w, Error(sync::errTaskStoreFailed, std::string(messages::saveUploadFailed)));
  }
  respond(w, 201, sync::uploadAnswer{id});
}

// A writer that moves the write deadline forward before every write and
// passes headers and the status through.
class TransferWriter : public http::ResponseWriter {
 public:
  // Both references are kept, so the wrapped writer and the deadline must outlive this object; in
  // download they are declared before it.
  TransferWriter(http::ResponseWriter& w, const transferDeadline& deadline) : w_(w), deadline_(deadline) {}
  http::Headers& header() override { return w_.header(); }
  void writeHeader(int status) override { w_.writeHeader(status); }
  Status write(std::string_view bytes) override {
    deadline_.refresh();
    return w_.write(bytes);
  }
  Status flush() override {
    deadline_.refresh();
    return w_.flush();
  }
  void setWriteDeadline(std::optional<SteadyClock::time_point> d) override { w_.setWriteDeadline(d); }
  void setReadDeadline(std::optional<SteadyClock::time_point> d) override { w_.setReadDeadline(d); }
  int status() const override { return w_.status(); }

 private:
  http::ResponseWriter& w_;
  const transferDeadline& deadline_;
};

void download(RouteCall& call, Server& server) {
  workspace::Repository& store = server.workspaceStore();
  http::ResponseWriter& w = call.writer;
  const std::string& id = call.parameters[0];
  auto name = sync::findArtifact(store, call.caller.owner, id);
  if (!name) return answerError(w, Error(errArtifactMissing, std::string(messages::fileNotFound)));
  const std::string path = sync::artifactPath(store, id);
  // This descriptor is just a probe, closed before ServeFile gets the path. It lets a missing file
  // be answered as an error before the download headers are set.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return answerError(w, Error(errArtifactMissing, std::string(messages::fileExpired)));
  struct stat info{};
  const bool readable = ::fstat(fd, &info) == 0;
  ::close(fd);
  if (!readable) return answerError(w, Error(sync::errTaskStoreFailed, std::string(messages::readFileFailed)));
  w.header().set("Content-Type", "application/octet-stream");
  w.header().set("Content-Disposition", attachmentDisposition(*name));
  transferDeadline deadline{[&w](std::optional<Clock::time_point> t) { w.setWriteDeadline(t); }};
  deadline.refresh();
  // ServeFile writes through this wrapper, so a long download is renewed with each write it makes.
  TransferWriter writer(w, deadline);
  http::ServeFile(call.request, writer, path);
  w.setWriteDeadline(std::nullopt);
}

}  // namespace

// "a.velk" stays bare, "my file.velk" is quoted, and "é.velk" becomes
// filename*=utf-8''%C3%A9.velk. An empty name gives filename="".
std::string attachmentDisposition(std::string_view name) {
  bool token = !name.empty(), printable = true;
  for (unsigned char c : name) {
    token = token && tokenChar(c);
    printable = printable && ((c >= 0x20 && c <= 0x7e) || c == '\t');
  }
  std::string out = "attachment; filename";
  if (token) return out.append("=").append(name);
  if (printable) {
    out.append("=\"");
    for (char c : name) {
      // A quote or backslash would end or alter the quoted text, so each gets a backslash in
      // front.
      if (c == '"' || c == '\\') out.push_back('\\');
      out.push_back(c);
    }
    return out.append("\"");
  }
  out.append("*=utf-8''");
  constexpr char hex[] = "0123456789ABCDEF";
  for (unsigned char c : name) {
    // These three are token characters but have a meaning of their own in the extended form, so
    // they are escaped too.
    if (tokenChar(c) && c != '*' && c != '\'' && c != '%') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      // The high four bits come first: 0xC3 gives "C3".
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

RouteTable packageRoutes(Server& server) {
  // The handlers keep this plain pointer, so the server must outlive the route table.
  Server* s = &server;
  return {
      {"POST", "uploads", Gate::session, [s](RouteCall& call) { upload(call, *s); }},
      {"GET", "artifacts/{id}", Gate::session, [s](RouteCall& call) { download(call, *s); }},
  };
}

}  // namespace velk::workbench
