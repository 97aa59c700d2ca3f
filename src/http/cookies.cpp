/*
 * Turns Cookie header lines into name and value pairs, and builds the text of one Set-Cookie
 * value. Both directions share the byte rule in valueByte but apply it differently: a received
 * cookie with a forbidden byte is skipped whole, while an outgoing value just loses that byte.
 * Lookup by name runs the full parse, so it sees the same cookies in the same order.
 */
#include "http/cookies.h"

#include "http/headers.h"
#include "http/static_files.h"

namespace velk::http {

namespace {

bool valueByte(unsigned char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != ';' && c != '\\'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::vector<RequestCookie> parseCookies(const Headers& headers) {
  std::vector<RequestCookie> out;
  for (std::string_view line : headers.values("Cookie")) {
    while (!line.empty()) {
      std::size_t semi = line.find(';');
      std::string_view part = trim(line.substr(0, semi));
      // Moves on before the skips below, so a rejected pair cannot stall the loop.
      line = semi == std::string_view::npos ? std::string_view{} : line.substr(semi + 1);
      if (part.empty()) continue;
      std::size_t eq = part.find('=');
      std::string_view name = part.substr(0, eq);
      // The first '=' splits: "a=b=c" gives the value "b=c", and a bare "a" gives an empty one.
      std::string_view value = eq == std::string_view::npos ? std::string_view{} : part.substr(eq + 1);
      if (!isToken(name)) continue;
      // The size test keeps a lone quote from counting as both ends; valueByte then rejects it.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      bool ok = true;
      for (unsigned char c : value) ok = ok && valueByte(c);
      if (!ok) continue;
      out.push_back({std::string(name), std::string(value)});
    }
  }
  return out;
}

std::optional<std::string> cookieValue(const Request& request, std::string_view name) {
  for (auto& c : parseCookies(request.headers())) {
    if (c.name == name) return std::move(c.value);
  }
  return std::nullopt;
}

std::string formatSetCookie(const SetCookie& cookie) {
  if (!isToken(cookie.name)) return "";
  std::string value;
  bool quote = false;
  for (unsigned char c : cookie.value) {
    // CR and LF are among the dropped bytes, so the value stays on one header line.
    if (!valueByte(c)) continue;
    if (c == ' ' || c == ',') quote = true;
    value.push_back(static_cast<char>(c));
  }
  std::string out = cookie.name;
  out.push_back('=');
  if (quote) out.push_back('"');
  out += value;
  if (quote) out.push_back('"');
  if (!cookie.path.empty()) {
    out += "; Path=";
    for (unsigned char c : cookie.path) {
      if (c >= 0x20 && c < 0x7f && c != ';') out.push_back(static_cast<char>(c));
    }
  }
  if (cookie.expires) out += "; Expires=" + formatHTTPDate(*cookie.expires);
  if (cookie.maxAge) out += "; Max-Age=" + std::to_string(*cookie.maxAge > 0 ? *cookie.maxAge : 0);
  if (cookie.httpOnly) out += "; HttpOnly";
  if (cookie.secure) out += "; Secure";
  switch (cookie.sameSite) {
    case SameSite::unset: break;
    case SameSite::lax: out += "; SameSite=Lax"; break;
    case SameSite::strict: out += "; SameSite=Strict"; break;
    case SameSite::none: out += "; SameSite=None"; break;
  }
  return out;
}

}  // namespace velk::http
