/*
 * Runs an HTTP GET through libcurl and walks redirects itself, with a fresh easy handle for each
 * hop. libcurl feeds header lines to onHeader, which decides at the blank line ending a header
 * block whether this is a redirect or the answer; onWrite then drops the body or passes it to the
 * handler. The transfer struct carries that decision and any handler error back to fetch, which
 * reads them once the transfer is over.
 */
#include "update/client.h"

#include <curl/curl.h>

#include <boost/url/parse.hpp>

#include <algorithm>
#include <mutex>

#include "base/unicode.h"
#include "update/messages.h"

namespace velk::update {

namespace {

struct transfer {
  fetchHandler* handler = nullptr;
  CURL* curl = nullptr;
  const Context* ctx = nullptr;
  bool redirect = false;
  bool answered = false;
  std::int64_t length = -1;
  bool hasLocation = false;
  std::optional<Error> stopped;
};

bool redirectStatus(long code) { return code == 301 || code == 302 || code == 303 || code == 307 || code == 308; }

std::string_view trimLine(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// libcurl calls this once per header line and aborts the transfer when the result differs from the
// byte count it gave; returning 0 is how a handler error stops things before the body.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<transfer*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // A new response (after an interim one) starts afresh.
    t->length = -1;
    t->hasLocation = false;
    return n;
  }
  if (trimLine(line).empty()) {
    long code = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
    // Interim 1xx blocks end in a blank line too, but decide nothing.
    if (code < 200) return n;
    // A redirect status without a Location leads nowhere, so it counts as the final answer and the
    // handler gets to see it, for example a bare 302.
    if (redirectStatus(code) && t->hasLocation) {
      t->redirect = true;
      return n;
    }
    t->answered = true;
    if (Status st = t->handler->onResponse(static_cast<int>(code), t->length); !st) {
      t->stopped = st.error();
      return 0;
    }
    return n;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  const std::string_view name = trimLine(line.substr(0, colon));
  const std::string_view value = trimLine(line.substr(colon + 1));
  if (equalFoldASCII(name, "Content-Length")) {
    std::int64_t v = -1;
    bool digits =
        !value.empty() && std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
    // Up to 18 digits fit in 64 bits, while 19 could overflow and make stoll throw. A longer or
    // non-numeric value leaves -1, the same as no declared length.
    if (digits && value.size() < 19) v = std::stoll(std::string(value));
    t->length = v;
  } else if (equalFoldASCII(name, "Location")) {
    t->hasLocation = !value.empty();
  }
  return n;
}

std::size_t onWrite(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<transfer*>(user);
  const std::size_t n = size * count;
  if (t->redirect) return n;  // the body of a redirect is of no interest
  if (!t->answered) return 0;
  if (Status st = t->handler->onBody(std::string_view(data, n)); !st) {
    t->stopped = st.error();
    return 0;
  }
  return n;
}

// A nonzero result makes libcurl abort, so a finished context ends the transfer even while no data
// arrives; fetch then reports the context's error.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<transfer*>(user)->ctx->done() ? 1 : 0;
}

// Owns the handle and header list of one hop. libcurl doesn't copy the list, so it has to live
// until the transfer is over.
struct easyHandle {
  CURL* curl = curl_easy_init();
  curl_slist* headers = nullptr;
  ~easyHandle() {
    curl_slist_free_all(headers);
    if (curl != nullptr) curl_easy_cleanup(curl);
  }
};

struct chainStart {
  std::string scheme;
  std::string hostPort;
};

}  // namespace

Status fetch(const Context& ctx, const std::string& url, const std::vector<std::string>& headers,
             const std::optional<ClientSettings>& settings, fetchHandler& handler) {
  static std::once_flag global;
  std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  // Redirect targets are compared with this first address, not with the previous hop. If it can't
  // be parsed here, the scheme stays empty and a redirect is refused.
  chainStart first;
  if (auto parsed = boost::urls::parse_uri(url)) {
    first.scheme = toLowerASCII(std::string_view(parsed->scheme()));
    first.hostPort = std::string(parsed->encoded_host_and_port());
  }
  std::string current = url;
  for (int requests = 0;;) {
    easyHandle easy;
    if (easy.curl == nullptr) return fail(errNetwork, std::string(messages::networkUnprepared));
    for (const std::string& h : headers) easy.headers = curl_slist_append(easy.headers, h.c_str());
    transfer t;
    t.handler = &handler;
    t.curl = easy.curl;
    t.ctx = &ctx;
    char message[CURL_ERROR_SIZE] = {};
    CURL* c = easy.curl;
    curl_easy_setopt(c, CURLOPT_URL, current.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, easy.headers);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onWrite);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, message);
    if (settings && !settings->caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, settings->caFile.c_str());
    if (auto left = ctx.remaining()) {
      long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(*left).count());
      // libcurl takes a timeout of 0 as no limit, so a remainder below one millisecond is raised
      // to 1. It is read anew for each hop, which makes all hops share one deadline.
      curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, std::max(ms, 1L));
    }
    const CURLcode rc = curl_easy_perform(c);
    ++requests;
    // A stop from a callback also turns rc into an error, so the handler's error and then the
    // context's are tested first; otherwise both would be reported as network failures.
    if (t.stopped) return fail(*t.stopped);
    if (auto err = ctx.err()) return fail(*err);
    if (rc != CURLE_OK) {
      std::string detail = message[0] != '\0' ? std::string(message) : std::string(curl_easy_strerror(rc));
      return fail(errNetwork, messages::serviceUnreachable(detail));
    }
    if (!t.redirect) {
      if (!t.answered) return fail(errNetwork, std::string(messages::serviceSilent));
      return {};
    }
    char* location = nullptr;
    curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
    auto next = location != nullptr ? boost::urls::parse_uri(location) : boost::urls::parse_uri("");
    // requests is already 1 after the first GET, so a redirect that answers the fifth GET is
    // refused. Host and port are compared as text, so "host" and "host:443" differ.
    if (!next || requests >= 5 || first.scheme != "https" ||
        toLowerASCII(std::string_view(next->scheme())) != "https" || next->has_userinfo() ||
        !equalFoldASCII(next->encoded_host_and_port(), first.hostPort)) {
      return fail(Error(std::string(messages::untrustedRedirect)));
    }
    // The text belongs to the easy handle, which is destroyed at the end of this pass, so it is
    // copied out now.
    current = location;
  }
}

}  // namespace velk::update
