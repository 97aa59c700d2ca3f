/*
 * Turns a stored connection and its optional connection string into driver settings, and ranks the
 * TLS level that string asks for. connectionDSN checks host, port and names first, then hands a
 * partly filled DataSource to the MySQL or PostgreSQL branch, which adds driver, TLS mode and time
 * limits. Of the connection string only the TLS choice is used; the endpoint and the user come
 * from the connection's own fields. tlsStrength goes through the same two TLS readers, so
 * comparing and connecting read a string alike. SafeConnectionString runs the whole path with an
 * empty password and writes a new string from the result.
 */
#include "database/connection_strings.h"

#include <arpa/inet.h>

#include <cstdio>
#include <optional>

#include "base/codec.h"
#include "base/unicode.h"
#include "database/messages.h"

namespace velk::database {

namespace {

// ASCII only and independent of the locale, so bytes from 0x80 up count as neither letters nor
// digits.
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlnum(char c) { return isAlpha(c) || isDigit(c); }

// Escapes byte by byte, so a two-byte UTF-8 character gives two escapes: "é" becomes "%C3%A9".
// `keep` lists the ASCII marks left as they are besides letters and digits.
std::string percentEscape(std::string_view text, std::string_view keep, bool spaceAsPlus) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // The table index needs the unsigned value: where char is signed, a byte such as 0xC3 is
    // negative and would index outside kHex.
    auto u = static_cast<unsigned char>(c);
    if (isAlnum(c) || (u < 0x80 && keep.find(c) != std::string_view::npos)) {
      out.push_back(c);
    } else if (c == ' ' && spaceAsPlus) {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 15]);
    }
  }
  return out;
}

// The 17 characters a host name may not hold.
bool forbiddenHostChar(char c) {
  // Brackets are refused because connectionDSN has already taken off a valid surrounding pair. ':'
  // and '%' are not listed, since IPv6 addresses and their zones need them.
  switch (c) {
    case ' ':
    case '\t':
    case '\r':
    case '\n':
    case '\0':
    case '/':
    case '\\':
    case '?':
    case '#':
    case '@':
    case '[':
    case ']':
    case '(':
    case ')':
    case ',':
    case ';':
    case '=': return true;
    default: return false;
  }
}

bool ipLiteral(const std::string& text) {
  // Sixteen bytes hold an IPv6 address, the larger of the two forms.
  unsigned char buf[16];
  return inet_pton(AF_INET6, text.c_str(), buf) == 1 || inet_pton(AF_INET, text.c_str(), buf) == 1;
}

// The printf %q form: double quotes, backslash escapes for quotes,
// backslashes, control characters and bytes that are not UTF-8.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  // The loop head has no increment: branches that consume a whole character add its byte count and
  // continue, the others fall through to the single step at the end.
  for (std::size_t i = 0; i < s.size();) {
    char c = s[i];
    auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\v': out += "\\v"; break;
      default: {
        char32_t cp = 0;
        // A length of 0 means no valid sequence starts here. Then just this one byte is written,
        // 0xff as \xff, and reading resumes at the next byte.
        std::size_t n = u < 0x80 ? 1 : utf8SequenceAt(s, i, cp);
        if (u < 0x20 || u == 0x7f || n == 0) {
          char buf[5];
          std::snprintf(buf, sizeof buf, "\\x%02x", u);
          out += buf;
        } else if (cp >= 0x80 && cp <= 0x9f) {
          // C1 control characters.
          char buf[7];
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
          out += buf;
          i += n;
          continue;
        } else {
          out.append(s.substr(i, n));
          i += n;
          continue;
        }
      }
    }
    ++i;
  }
  out.push_back('"');
  return out;
}

bool hostByteAllowed(char c) {
  if (static_cast<unsigned char>(c) >= 0x80 || isAlnum(c)) return true;
  // '%' passes here because urlQuery checks the escapes themselves afterwards.
  return std::string_view("-._~!$&'()*+,;=:[]<>\"%").find(c) != std::string_view::npos;
}

bool userinfoByteAllowed(char c) {
  if (static_cast<unsigned char>(c) >= 0x80 || isAlnum(c)) return true;
  // '@' may occur because the user part ends at the last '@': in "a@b@host" it is "a@b".
  return std::string_view("-._:~!$&'()*+,;=%@").find(c) != std::string_view::npos;
}

// The raw query of a URL text, or nullopt when the text does not read as a
// URL (control characters, a bad scheme, authority or escape).
std::optional<std::string_view> urlQuery(std::string_view text) {
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return std::nullopt;
  }
  std::string_view rest = text;
  // The fragment goes first, as it may hold ':' or '?' of its own. It is dropped, but a bad escape
  // in it still rejects the text.
  std::size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    if (!percentDecode(rest.substr(hash + 1), false)) return std::nullopt;
    rest = rest.substr(0, hash);
  }
  std::size_t colon = rest.find(':');
  // The colon tests come before rest[0], so an empty text is rejected without being indexed.
  if (colon == 0 || colon == std::string_view::npos || !isAlpha(rest[0])) return std::nullopt;
  for (std::size_t i = 1; i < colon; ++i) {
    char c = rest[i];
    if (!(isAlnum(c) || c == '+' || c == '-' || c == '.')) return std::nullopt;
  }
  rest = rest.substr(colon + 1);
  std::string_view query;
  // Cut off before the authority is split, so "/" or "@" inside a parameter value cannot shift the
  // host. The query is returned undecoded; configuredTLSMode decodes it pair by pair, after
  // splitting.
  if (std::size_t q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  if (rest.starts_with("//")) {
    rest = rest.substr(2);
    std::size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    std::string_view host = authority;
    if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
      for (char c : authority.substr(0, at)) {
        if (!userinfoByteAllowed(c)) return std::nullopt;
      }
      if (!percentDecode(authority.substr(0, at), false)) return std::nullopt;
      host = authority.substr(at + 1);
    }
    std::string_view port;
    // Colons inside brackets belong to the address, so the port is looked for only behind the "]":
    // "[::1]:5432" gives host "[::1]" and port "5432". Without brackets the last colon separates.
    if (host.starts_with("[")) {
      std::size_t close = host.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      std::string_view after = host.substr(close + 1);
      if (!after.empty()) {
        if (after[0] != ':') return std::nullopt;
        port = after.substr(1);
      }
      host = host.substr(0, close + 1);
    } else if (std::size_t c = host.rfind(':'); c != std::string_view::npos) {
      port = host.substr(c + 1);
      host = host.substr(0, c);
    }
    // Only the digits are checked, so an empty port, as in "host:", passes.
    for (char c : port) {
      if (!isDigit(c)) return std::nullopt;
    }
    for (char c : host) {
      if (!hostByteAllowed(c)) return std::nullopt;
    }
    if (!percentDecode(host, false)) return std::nullopt;
  }
  if (!percentDecode(rest, false)) return std::nullopt;
  return query;
}

// Returns whether v is one of these eight spellings; otherwise `out` keeps its value. Other
// casings such as "tRUE" do not count.
bool readBool(std::string_view v, bool& out) {
  if (v == "1" || v == "true" || v == "TRUE" || v == "True") {
    out = true;
    return true;
  }
  if (v == "0" || v == "false" || v == "FALSE" || v == "False") {
    out = false;
    return true;
  }
  return false;
}

// Expects the endpoint and credentials in ds.pg to be filled in already, and adds driver and TLS
// mode.
Result<DataSource> postgresFamily(DataSource ds, std::string_view database, const domain::Connection& connection) {
  if (database.empty()) return fail(std::string(messages::chooseDatabaseToConnect));
  std::string mode = configuredTLSMode(connection.connectionString);
  // Kept as configured, even when empty, before the defaults below apply. A KingbaseES string
  // without sslmode therefore ends with an empty configuredTLS but connects with require.
  ds.configuredTLS = mode;
  if (mode.empty()) mode = "prefer";
  auto sslmode = pgwire::parseSslMode(mode);
  if (!sslmode) return fail(std::string(messages::sslModeInvalid));
  PgSettings& pg = ds.pg;
  if (ds.engine == domain::Engine::openGauss) {
    ds.driver = Driver::openGauss;
    pg.openGauss = true;
  } else {
    ds.driver = Driver::postgres;
    pg.binaryParameters = true;
    if (*sslmode == pgwire::SslMode::allow) return fail(std::string(messages::kingbaseExplicitSslMode));
    // A server without TLS is met by the retry in Open.
    if (*sslmode == pgwire::SslMode::prefer) sslmode = pgwire::SslMode::require;
  }
  pg.sslMode = *sslmode;
  pg.dialTimeout = std::chrono::seconds(8);
  // The client's own start-up already sets timezone UTC and
  // extra_float_digits 3.
  return ds;
}

Result<DataSource> oceanBase(DataSource ds, const domain::Connection& connection) {
  // Any mode text containing "oracle", in any case, is refused before the connection string is
  // looked at.
  if (toLowerSimple(connection.mode).find("oracle") != std::string::npos) {
    return fail(std::string(messages::oceanBaseMySQLModeOnly));
  }
  // A blank connection string is valid and leaves mysqlTLS at its initial value, whereas a
  // non-blank one must parse.
  if (!trimSpace(connection.connectionString).empty()) {
    auto tls = mysqlConnectionTLS(connection.connectionString);
    if (!tls) return fail(std::string(messages::oceanBaseConnectionStringUnreadable));
    ds.mysqlTLS = *tls;
  }
  ds.driver = Driver::mysql;
  MySQLSettings& m = ds.mysql;
  m.tls = std::string(mysqlTLSText(ds.mysqlTLS));
  m.dialTimeout = std::chrono::seconds(8);
  m.readTimeout = std::chrono::seconds(120);
  m.writeTimeout = std::chrono::seconds(120);
  // 64 shifted by 20 bits is 67108864 bytes, or 64 MiB.
  m.maxPacket = 64u << 20;
  return ds;
}

}  // namespace

// Checks everything common to the engines before the engine is chosen, so a bad host or port is
// reported first even for an unsupported engine.
Result<DataSource> connectionDSN(std::string_view password, std::string_view database,
                                 const domain::Connection& connection) {
  std::string_view host = trimSpace(connection.host);
  // Brackets are accepted only as a pair around something with a colon: "[::1]" becomes "::1",
  // while "[db]" and "::1]" are refused.
  if (host.starts_with("[") || host.ends_with("]")) {
    if (!(host.size() >= 2 && host.starts_with("[") && host.ends_with("]") &&
          host.find(':') != std::string_view::npos)) {
      return fail(std::string(messages::ipv6BracketsUnpaired));
    }
    host = host.substr(1, host.size() - 2);
  }
  if (host.empty()) return fail(std::string(messages::hostInvalid));
  for (char c : host) {
    if (forbiddenHostChar(c)) return fail(std::string(messages::hostInvalid));
  }
  const bool ipv6 = host.find(':') != std::string_view::npos;
  // The zone is left out for this test only: "fe80::1%eth0" is checked as "fe80::1" and keeps its
  // zone in the settings. A host such as "db:5432" fails here, since the port has its own field.
  if (ipv6 && !ipLiteral(std::string(host.substr(0, host.find('%'))))) {
    return fail(std::string(messages::hostInvalid));
  }
  // This range also makes the later cast to uint16_t lossless, 65535 being its largest value.
  if (connection.port < 1 || connection.port > 65535) return fail(std::string(messages::portInvalid));
  if (trimSpace(connection.username).empty() || connection.username.find('\0') != std::string::npos ||
      database.find('\0') != std::string_view::npos) {
    return fail(std::string(messages::checkUserAndDatabase));
  }

  DataSource ds;
  ds.engine = domain::engineFromName(connection.engine);
  std::string port = std::to_string(connection.port);
  // An IPv6 host gets its brackets back, since its own colons would otherwise run into the port:
  // "[::1]:5432".
  ds.address = ipv6 ? "[" + std::string(host) + "]:" + port : std::string(host) + ":" + port;

  if (ds.engine == domain::Engine::oceanBase) {
    ds.mysql.host = std::string(host);
    ds.mysql.port = static_cast<int>(connection.port);
    ds.mysql.user = connection.username;
    ds.mysql.password = std::string(password);
    ds.mysql.database = std::string(database);
    return oceanBase(std::move(ds), connection);
  }
  if (domain::pgFamily(ds.engine)) {
    ds.pg.host = std::string(host);
    ds.pg.port = static_cast<std::uint16_t>(connection.port);
    ds.pg.user = connection.username;
    ds.pg.password = std::string(password);
    ds.pg.database = std::string(database);
    return postgresFamily(std::move(ds), database, connection);
  }
  // Quoting turns control characters in the engine name into visible escapes within the message.
  return fail(messages::unsupportedEngine(quoted(connection.engine)));
}

// Returns the sslmode in lower case, or an empty text when none is found or a URL cannot be read;
// postgresFamily and tlsStrength then assume prefer. The two forms differ on duplicates: in the
// key=value form the last sslmode wins, in a URL the first readable one.
std::string configuredTLSMode(std::string_view connectionString) {
  std::string mode;
  if (connectionString.find("://") == std::string_view::npos) {
    for (std::string_view piece : splitSpace(connectionString)) {
      std::size_t eq = piece.find('=');
      if (eq == std::string_view::npos || !equalFoldASCII(piece.substr(0, eq), "sslmode")) continue;
      std::string_view value = piece.substr(eq + 1);
      while (value.starts_with('\'')) value.remove_prefix(1);
      while (value.ends_with('\'')) value.remove_suffix(1);
      mode = std::string(value);
    }
  } else {
    auto query = urlQuery(trimSpace(connectionString));
    if (!query) return "";
    std::string_view rest = *query;
    while (!rest.empty()) {
      std::size_t amp = rest.find('&');
      std::string_view pair = rest.substr(0, amp);
      rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
      std::size_t eq = pair.find('=');
      std::string_view rawKey = pair.substr(0, eq);
      if (rawKey.find(';') != std::string_view::npos) continue;
      auto key = percentDecode(rawKey, true);
      auto value = percentDecode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), true);
      // A pair with a bad escape is passed over and does not spoil the others. URL keys must match
      // exactly, while the key=value form ignores case.
      if (!key || !value || *key != "sslmode") continue;
      mode = std::string(trimSpace(*value));
      break;
    }
  }
  return toLowerSimple(mode);
}

// The rank is comparable only within one engine: OceanBase uses 0 to 3, the PostgreSQL family the
// numeric value of SslMode. Nullopt means the string has no usable TLS setting or the engine is
// unsupported.
std::optional<int> tlsStrength(domain::Engine engine, std::string_view connectionString) {
  if (engine == domain::Engine::oceanBase) {
    if (trimSpace(connectionString).empty()) return 0;
    auto tls = mysqlConnectionTLS(connectionString);
    if (!tls) return std::nullopt;
    switch (*tls) {
      // A string without a tls parameter ranks the same as one that turns TLS off, and the same as
      // a blank string.
      case MySQLTLS::none:
      case MySQLTLS::off: return 0;
      case MySQLTLS::preferred: return 1;
      case MySQLTLS::skipVerify: return 2;
      case MySQLTLS::verified: return 3;
    }
    return std::nullopt;
  }
  if (!domain::pgFamily(engine)) return std::nullopt;
  std::string mode = configuredTLSMode(connectionString);
  auto sslmode = pgwire::parseSslMode(mode.empty() ? "prefer" : mode);
  if (!sslmode) return std::nullopt;
  if (engine == domain::Engine::kingbaseES && *sslmode == pgwire::SslMode::allow) return std::nullopt;
  // SslMode is declared weakest first.
  static_assert(static_cast<int>(pgwire::SslMode::verifyFull) == 5);
  return static_cast<int>(*sslmode);
}

// False as soon as either string has no rank, even if both are identical. For OceanBase,
// "/db?tls=preferred" ranks 1 against 3 for "/db?tls=true", so the first does not satisfy the
// second, but the reverse holds.
bool tlsAtLeast(domain::Engine engine, std::string_view requested, std::string_view storedUnder) {
  const auto wanted = tlsStrength(engine, requested);
  const auto floor = tlsStrength(engine, storedUnder);
  return wanted && floor && *wanted >= *floor;
}

// The quotes are written even around an empty text, so an empty value stays visible as ''. Inner
// quotes and backslashes get a backslash: it's becomes 'it\'s'.
std::string quoteDSNField(std::string_view text) {
  std::string out = "'";
  out.reserve(text.size() + 2);
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\'') {
      out += "\\'";
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\'');
  return out;
}

// Returns none when the string has no tls parameter, and one common error for whatever cannot be
// read. In "u:p/q@tcp(h:1)/db?tls=true" the last "/" stands before db, the last "@" before tcp,
// and the result is verified.
Result<MySQLTLS> mysqlConnectionTLS(std::string_view dsn) {
  // [user[:password]@][net[(address)]]/database[?params]; the password and
  // the address may hold "/" and "@", so the last of each separates.
  const Error unreadable{std::string(messages::oceanBaseConnectionStringUnreadable)};
  std::size_t slash = dsn.rfind('/');
  if (slash == std::string_view::npos) return fail(unreadable);
  std::string_view left = dsn.substr(0, slash);
  std::size_t at = left.rfind('@');
  std::string_view netAddr = at == std::string_view::npos ? left : left.substr(at + 1);
  std::string_view net = netAddr;
  std::string_view address;
  if (std::size_t open = netAddr.find('('); open != std::string_view::npos) {
    if (!netAddr.ends_with(")")) return fail(unreadable);
    net = netAddr.substr(0, open);
    // The "(" was found and the last character is ")", so the length cannot drop below zero:
    // "tcp()" gives 5 - 3 - 2 = 0, an empty address, treated like a missing one.
    address = netAddr.substr(open + 1, netAddr.size() - open - 2);
  }
  // Without an address only tcp and unix have a default one.
  if (address.empty() && !net.empty() && net != "tcp" && net != "unix") return fail(unreadable);

  std::string_view right = dsn.substr(slash + 1);
  std::size_t q = right.find('?');
  // The database name is decoded only to reject bad escapes; its text is not used.
  if (!percentDecode(right.substr(0, q), false)) return fail(unreadable);
  MySQLTLS tls = MySQLTLS::none;
  if (q == std::string_view::npos) return tls;
  std::string_view rest = right.substr(q + 1);
  while (!rest.empty()) {
    std::size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = pair.substr(0, eq);
    std::string_view value = pair.substr(eq + 1);
    if (key != "tls") {
      if (!percentDecode(value, true)) return fail(unreadable);
      continue;
    }
    bool flag = false;
    if (readBool(value, flag)) {
      // No early return, so a later tls parameter replaces this one: "tls=false&tls=true" gives
      // verified.
      tls = flag ? MySQLTLS::verified : MySQLTLS::off;
      continue;
    }
    std::string lower = toLowerSimple(value);
    if (lower == "skip-verify" || lower == "preferred") {
      tls = *parseMySQLTLS(lower);
      continue;
    }
    // Any other value names a TLS configuration, and there are none; a
    // later accepted value does not make up for it.
    auto name = percentDecode(value, true);
    std::optional<MySQLTLS> named = name ? parseMySQLTLS(*name) : std::nullopt;
    // none is refused as a written value because it stands for a string without a tls parameter.
    if (!named || *named == MySQLTLS::none) return fail(unreadable);
    tls = *named;
  }
  return tls;
}

// "/" is not kept, so a database "a/b" becomes "a%2Fb" and cannot be taken for the last slash at
// which mysqlConnectionTLS splits.
std::string escapeURLPathSegment(std::string_view text) { return percentEscape(text, "$&+-.:=@_~", false); }

// "&" and "=" are escaped, so a value cannot end its own pair or start another.
std::string escapeURLQueryComponent(std::string_view text) { return percentEscape(text, "-._~", true); }

// A blank connection string stays blank without further checks. Otherwise the connection must pass
// connectionDSN with its first database, and that function's error is handed on unchanged.
Result<std::string> SafeConnectionString(const domain::Connection& connection) {
  if (trimSpace(connection.connectionString).empty()) return std::string();
  std::string database = connection.databases.empty() ? std::string() : connection.databases.front();
  // The output is built from the checked fields and the TLS choice, so a password and other
  // parameters in the given string are not carried over.
  auto ds = connectionDSN("", database, connection);
  if (!ds) return std::unexpected(ds.error());
  if (ds->driver == Driver::mysql) {
    std::string out = connection.username + "@tcp(" + ds->address + ")/" + escapeURLPathSegment(database);
    // Leaving the parameter out for none keeps "not set" distinct from off when the string is read
    // again.
    if (ds->mysqlTLS != MySQLTLS::none) out += "?tls=" + escapeURLQueryComponent(mysqlTLSText(ds->mysqlTLS));
    return out;
  }
  // The mode written is the configured one, not the one used to connect: KingbaseES with prefer
  // keeps "prefer" here although its settings say require.
  std::string out = "host=" + quoteDSNField(connection.host) + " port=" + std::to_string(connection.port) +
                    " user=" + quoteDSNField(connection.username) + " dbname=" + quoteDSNField(database) +
                    " sslmode=" + (ds->configuredTLS.empty() ? std::string("prefer") : ds->configuredTLS);
  return out;
}

}  // namespace velk::database
