// The update routes, the download task and the drain.
#include "workbench/update_routes.h"

#include <filesystem>
#include <optional>

#include "base/codec.h"
#include "http/multipart.h"
#include "http/static_files.h"
#include "workbench/messages.h"
#include "workbench/problems.h"
#include "workbench/respond.h"
#include "workbench/routes.h"
#include "workbench/server.h"

namespace velk::workbench {

namespace {

constexpr std::string_view updatesPrefix = "/api/v1/updates";
// 4 GiB plus 1.25 MiB, 4296278016 bytes, for the whole multipart body with both parts and their
// boundaries. The shift needs the 64-bit type, as a 32-bit int would overflow.
constexpr std::uint64_t maxImportBody = (std::uint64_t{1} << 32) + 1310720;

// The update status answer; `available` is absent without a requested check
// and null when the check found no newer release.
struct updateStatus {
  bool configured = false;
  bool online = false;
  bool canInstall = false;
  bool serverMaintenance = false;
  std::string currentVersion;
  std::optional<json::Value> available;
};
BOOST_DESCRIBE_STRUCT(updateStatus, (), (configured, online, canInstall, serverMaintenance, currentVersion, available))

// Ended and not waiting for verification: an install waits for both.
bool finishedForInstall(workspace::TaskStatus status) {
  // A task awaiting verification counts as terminal but still blocks an install, hence the second
  // test.
  return workspace::terminal(status) && status != workspace::TaskStatus::verificationRequired;
}

void notFound(RouteCall& call) {
  answerError(call.writer, Error(sync::errTaskNotFound, std::string(messages::updateRouteNotFound)));
}
void missing(RouteCall& call) {
  answerError(call.writer, Error(errUpdateMissing, std::string(messages::stagedUpdateGone)));
}

// A multipart part as a byte source for staging.
class partReader : public update::ByteReader {
 public:
  // Reads whichever part the form currently stands on, so the form must outlive the reader and
  // must not advance while staging reads.
  explicit partReader(http::MultipartReader& form) : form_(form) {}
  Result<std::size_t> read(std::span<char> buf) override { return form_.read(buf); }

 private:
  http::MultipartReader& form_;
};

// A media-type parameter value: a token as it is, anything else quoted.
std::string mediaParameter(std::string_view value) {
  // One of these characters, a control character or a byte from 0x7f up forces quotes: app-1.exe
  // stays as it is, while "app 1.exe" is quoted for its space. An empty value becomes a pair of
  // quotes.
  static constexpr std::string_view tspecials = "()<>@,;:\\\"/[]?= ";
  bool token = !value.empty();
  for (unsigned char c : value)
    token = token && c > 0x20 && c < 0x7f && tspecials.find(static_cast<char>(c)) == std::string_view::npos;
  if (token) return std::string(value);
  std::string out = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

}  // namespace

}  // namespace velk::workbench

// The specialization has to stand outside velk::workbench, which is why that namespace closes and
// reopens around it. With this rule an unset `available` leaves the key out, while a set
// json::Value() is written as null.
template <>
struct velk::json::RecordRules<velk::workbench::updateStatus> {
  static constexpr MemberRule rules[] = {{"available", Omit::whenNone}};
};

namespace velk::workbench {

bool UpdateService::canReplaceExecutable() const { return server_.settings().Kind != "server"; }

// Built anew for each request or task, so that ConfirmedSequence follows the stored sequence as
// offers raise it.
update::Config UpdateService::updateConfig() {
  const Options& o = server_.settings();
  update::Config c;
  c.ManifestURL = o.ManifestURL;
  // The key is taken over when it is valid hex for 32 bytes, that is 64 digits. Otherwise
  // PublicKey keeps its default, and the routes recognise the missing key by its size.
  if (auto key = hexDecode(o.UpdatePublicKey); key && key->size() == 32) c.PublicKey = *key;
  c.Kind = o.Kind == "win7-browser" ? "win7" : o.Kind;
  c.CurrentVersion = o.Version;
  server_.workspaceStore().read(
      [&](const workspace::Repository::View& v) { c.ConfirmedSequence = v.state.updateSequence; });
  return c;
}

// An empty result means that the absolute path could not be formed; callers must test for it
// before staging. With the working folder /srv and DataDir "data" the result is /srv/data/update.
std::string UpdateService::stagingFolder() const {
  std::error_code ec;
  auto folder = std::filesystem::absolute(std::filesystem::path(server_.settings().DataDir) / "update", ec);
  return ec ? std::string() : folder.lexically_normal().string();
}

// The stored sequence never goes down here, so that an older manifest cannot follow a newer one.
// With 7 stored, 6 is refused, 7 succeeds without a write and 8 is saved.
Status UpdateService::saveUpdateSequence(std::uint64_t sequence) {
  Status out;
  server_.workspaceStore().withLock([&](workspace::Repository::Locked& locked) {
    std::uint64_t& stored = locked.state().updateSequence;
    if (sequence < stored) {
      out = fail(std::string(messages::newerManifestSeen));
      return;
    }
    if (sequence == stored) return;
    const std::uint64_t old = stored;
    stored = sequence;
    if (Status st = locked.save(); !st) {
      // Memory must not run ahead of the saved state: if the new value stayed, a retry with the
      // same sequence would take the equal branch above and report success with nothing saved.
      stored = old;
      out = fail(st.error());
    }
  });
  return out;
}

// Registers a staged file under a new id for its owner. The sequence is saved first, so a release
// older than the stored one gets no entry, and before mu_ is taken, because saving locks the
// repository and the two locks are not to be held together.
Result<stageResultView> UpdateService::stageResult(const std::string& owner, const std::string& path,
                                                   const update::Available& offer) {
  if (Status st = saveUpdateSequence(offer.sequence()); !st) return fail(st.error());
  const std::string id = newID();
  const SystemTime now = currentTime();
  std::lock_guard lock(mu_);
  for (auto it = staged_.begin(); it != staged_.end();) {
    // Expired stages are cleared here, when the next one is registered. The file goes before its
    // folder because remove() deletes a folder only when it is empty; a folder that still holds
    // something stays, and the entry is dropped either way.
    if (it->second.Expires < now) {
      std::error_code ignored;
      std::filesystem::remove(it->second.Path, ignored);
      std::filesystem::remove(std::filesystem::path(it->second.Path).parent_path(), ignored);
      it = staged_.erase(it);
    } else {
      ++it;
    }
  }
  // A release staged at 10:00 can be downloaded or installed until 12:00.
  staged_.insert_or_assign(id, stagedUpdate{owner, path, offer, now + std::chrono::hours(2)});
  return stageResultView{id, offer.version(), offer.artifact().filename, canReplaceExecutable()};
}

// Checks for an offer, downloads it and registers the file, reporting steps 0, 1 and 2 of 2. A
// failure at any stage ends the task with its own message and without a stage id.
sync::taskOutcome UpdateService::downloadUpdate(const Context& ctx, const sync::job& job) {
  const update::Config config = updateConfig();
  job.progress(messages::checkingManifest, "", 0, 2);
  auto offer = config.Check(ctx);
  if (!offer) return sync::failedOutcome(Error(std::string(messages::manifestUnverified)));
  // Check answers in two layers: a failed result means the check itself failed, an empty offer
  // that there is nothing newer. Both end the task as failed.
  if (!*offer) return sync::failedOutcome(Error(std::string(messages::alreadyLatest)));
  job.progress(messages::downloadingArtifact, (*offer)->artifact().filename, 1, 2);
  const std::string folder = stagingFolder();
  if (folder.empty()) return sync::failedOutcome(Error(std::string(messages::stagingUnavailable)));
  auto path = (*offer)->Download(ctx, folder);
  if (!path) return sync::failedOutcome(Error(std::string(messages::downloadFailed)));
  // The stage belongs to the task's owner, since serveUpdates compares that owner with the caller.
  auto result = stageResult(job.owner, *path, **offer);
  if (!result) return sync::failedOutcome(result.error());
  job.progress(messages::artifactVerified, "", 2, 2);
  return sync::resultOutcome(*result);
}

// The order of the branches matters. The drain and the status come before the key test, so that
// both work without a release key; the import, download and install below it need one.
void UpdateService::serveUpdates(RouteCall& call, const std::vector<std::string_view>& segments) {
  const std::string_view method = call.request.method();
  if (segments.size() == 1 && segments[0] == "drain" && server_.settings().Kind == "server") return serveDrain(call);
  const update::Config config = updateConfig();
  if (segments.empty() && method == "GET") return serveStatus(call, config);
  if (config.PublicKey.size() != 32) {
    return answerError(call.writer, Error(errUpdateNotConfigured, std::string(messages::noReleaseKey)));
  }
  if (segments.size() == 1 && segments[0] == "offline" && method == "POST") return importUpdate(call, config);
  if (segments.size() == 2 && validID(segments[1])) {
    // The entry is copied out so that mu_ is free again before a file is sent or an install takes
    // the repository lock.
    std::optional<stagedUpdate> found;
    {
      std::lock_guard lock(mu_);
      auto it = staged_.find(std::string(segments[1]));
      if (it != staged_.end()) found = it->second;
    }
    // Unknown, foreign, expired and outdated stages get one and the same answer. Outdated means
    // that a newer release has been confirmed since: a stage with sequence 7 is gone once 8 is
    // stored, while an equal sequence passes.
    if (!found || found->Owner != call.caller.owner || currentTime() > found->Expires ||
        found->Release.sequence() < config.ConfirmedSequence) {
      return missing(call);
    }
    if (segments[0] == "download" && method == "GET") {
      call.writer.header().set("Content-Type", "application/octet-stream");
      call.writer.header().set("Content-Disposition",
                               "attachment; filename=" + mediaParameter(found->Release.artifact().filename));
      return http::ServeFile(call.request, call.writer, found->Path);
    }
    if (segments[0] == "install" && method == "POST") return installUpdate(call, *found);
    return notFound(call);
  }
  notFound(call);
}

void UpdateService::serveStatus(RouteCall& call, const update::Config& config) {
  updateStatus status;
  status.configured = config.PublicKey.size() == 32;
  status.online = status.configured && !config.ManifestURL.empty();
  status.canInstall = canReplaceExecutable();
  status.serverMaintenance = server_.settings().Kind == "server";
  status.currentVersion = server_.settings().Version;
  // The manifest is fetched on request only; a plain status answer comes from the settings alone.
  if (status.online && call.request.queryValue("check") == "1") {
    auto offer = config.Check(call.request.context());
    if (!offer) {
      return answerError(call.writer, Error(errUpdateCheckFailed, std::string(messages::checkUpdateFailed)));
    }
    if (*offer) {
      // Seeing an offer already confirms its sequence, even if it is never downloaded; from then
      // on older manifests and stages are refused.
      if (Status st = saveUpdateSequence((*offer)->sequence()); !st) {
        return answerError(call.writer, Error::wrapped(sync::errTaskStoreFailed,
                                                       std::string(messages::saveSequenceFailed), st.error()));
      }
      status.available = json::toValue((*offer)->publicView());
    } else {
      // Set but null, so the client can tell "checked, nothing newer" from "not checked".
      status.available = json::Value();
    }
  }
  respond(call.writer, 200, status);
}

// GET reads the drain state, POST turns draining on and DELETE turns it off; all three answer with
// the state afterwards. Flag and counts are taken under one repository lock, so they belong to the
// same moment.
void UpdateService::serveDrain(RouteCall& call) {
  const std::string_view method = call.request.method();
  bool allowed = method == "GET" || method == "POST" || method == "DELETE";
  updateDrainStatus out;
  server_.workspaceStore().withLock([&](workspace::Repository::Locked& locked) {
    if (!allowed) return;
    if (method == "POST") locked.setDraining(true);
    if (method == "DELETE") locked.setDraining(false);
    for (const auto& [id, task] : locked.state().tasks) {
      // The two counts do not overlap: one running task, one awaiting verification and one ended
      // give active 1 and verificationRequired 1.
      if (task.status == workspace::TaskStatus::verificationRequired) ++out.verificationRequired;
      else if (!finishedForInstall(task.status)) ++out.active;
    }
    out.draining = locked.draining();
  });
  if (!allowed) {
    call.writer.header().set("Allow", "GET, POST, DELETE");
    return answerError(call.writer, Error(errMethodNotAllowed, std::string(messages::updateActionUnsupported)));
  }
  // An idle workspace that is not draining is not ready either.
  out.ready = out.draining && out.active == 0 && out.verificationRequired == 0;
  respond(call.writer, 200, out);
}

// Takes a form with two parts in fixed order, the manifest before the artifact. The body is read
// as a stream, so the manifest has to be verified first for the file to be checked against it as
// it arrives.
void UpdateService::importUpdate(RouteCall& call, const update::Config& config) {
  http::Request& r = call.request;
  // Has to be set before the form reader starts on the body.
  r.body().limit(maxImportBody);
  auto formatError = [&](std::string message) { answerError(call.writer, Error(errUpdateFormat, std::move(message))); };
  auto form = http::MultipartReader::open(r);
  if (!form) return formatError(std::string(messages::chooseManifestAndFile));
  auto first = form->nextPart();
  if (!first || !*first || form->formName() != "manifest")
    return formatError(std::string(messages::signedManifestMissing));
  std::string manifest;
  char buf[16 * 1024];
  for (;;) {
    auto n = form->read(std::span<char>(buf, sizeof buf));
    if (!n) return formatError(std::string(messages::manifestUnreadable));
    if (*n == 0) break;
    manifest.append(buf, *n);
    // Tested after each chunk, so the text in memory exceeds the limit by at most one 16 KiB
    // buffer before the import is refused.
    if (manifest.size() > update::maxManifestBytes) return formatError(std::string(messages::manifestUnreadable));
  }
  auto offer = config.VerifyManifest(manifest);
  if (!offer || !*offer) {
    return answerError(call.writer, Error(errUpdateUntrusted, std::string(messages::offlineManifestRefused)));
  }
  auto second = form->nextPart();
  // The uploaded name must equal the one in the verified manifest exactly; a renamed file is
  // refused before its content is read.
  if (!second || !*second || form->formName() != "artifact" || form->fileName() != (*offer)->artifact().filename) {
    return formatError(std::string(messages::chooseReleaseFile));
  }
  const std::string folder = stagingFolder();
  if (folder.empty())
    return answerError(call.writer, Error(sync::errTaskStoreFailed, std::string(messages::stagingUnavailable)));
  // Passing the part on as a reader spares this handler from holding the whole artifact in memory.
  partReader part(*form);
  auto path = (*offer)->StageOfflineReader(part, folder);
  if (!path) {
    return answerError(call.writer, Error(errUpdateUntrusted, std::string(messages::offlineFileMismatch)));
  }
  auto result = stageResult(call.caller.owner, *path, **offer);
  if (!result) {
    return answerError(
        call.writer, Error::wrapped(sync::errTaskStoreFailed, std::string(messages::saveStagedFailed), result.error()));
  }
  // The stageId in this answer is what the download/ID and install/ID paths expect.
  respond(call.writer, 201, *result);
}

// Decides under the repository lock, then starts the helper and answers outside it. The server
// edition is turned away at once, as it cannot replace its own executable.
void UpdateService::installUpdate(RouteCall& call, const stagedUpdate& staged) {
  if (server_.settings().Kind == "server") {
    return answerError(call.writer, Error(errSystemInstallRequired, std::string(messages::installOnHost)));
  }
  enum { start, busy, tasksRunning } decision = start;
  server_.workspaceStore().withLock([&](workspace::Repository::Locked& locked) {
    // Maintenance already on means that another install got here first. The sequence is compared
    // again because it may have risen since serveUpdates read its configuration.
    if (locked.maintenance() || staged.Release.sequence() < locked.state().updateSequence) {
      decision = busy;
      return;
    }
    for (const auto& [id, task] : locked.state().tasks) {
      if (!finishedForInstall(task.status)) {
        decision = tasksRunning;
        return;
      }
    }
    // Set under the same lock as the checks, so two installs at once cannot both pass them.
    locked.setMaintenance(true);
  });
  if (decision == busy) return answerError(call.writer, Error(errUpdateBusy, std::string(messages::updateInProgress)));
  if (decision == tasksRunning) {
    return answerError(call.writer, Error(errTaskRunning, std::string(messages::installAfterTasks)));
  }
  if (Status st = staged.Release.StartPortableUpdate(staged.Path, server_.settings().Args); !st) {
    // Without this reset each later install would be answered as busy. After a successful start
    // the flag stays on while the program goes down.
    server_.workspaceStore().setMaintenance(false);
    return answerError(call.writer,
                       Error::wrapped(errUpdateStartFailed, std::string(messages::helperStartFailed), st.error()));
  }
  // The answer is flushed before Closed() is cancelled, because the host may stop as soon as that
  // happens. A failed flush changes nothing: the helper is already running.
  respondText(call.writer, 202, "{\"restarting\":true}");
  (void)call.writer.flush();
  server_.Closed().cancel();
}

RouteTable updateRoutes(Server& server) {
  Server* s = &server;
  auto serve = [s](RouteCall& call) {
    // The route patterns ensure the prefix: "/api/v1/updates/install/ID" leaves "/install/ID",
    // giving "install" and "ID"; the bare path gives no segments.
    const std::string_view rest = std::string_view(call.request.path()).substr(updatesPrefix.size());
    std::vector<std::string_view> segments;
    if (!rest.empty()) segments = pathSegments(rest.substr(1));
    s->updates().serveUpdates(call, segments);
  };
  // Everyone may read the update status; the rest is the administrator's.
  return {
      {"GET", "updates", Gate::session, serve},
      {"*", "updates/**", Gate::updateAdmin, serve},
  };
}

}  // namespace velk::workbench
