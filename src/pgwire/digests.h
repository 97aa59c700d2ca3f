// The hashes of the log-in methods that base does not offer: MD5 and SM3,
// and PBKDF2 over HMAC-SHA-1 and HMAC-SHA-256. Results are byte strings
// unless named hex.
#pragma once

#include <string>
#include <string_view>

namespace velk::pgwire {

std::string sm3(std::string_view data);
// 32 lower-case hexadecimal characters.
std::string md5Hex(std::string_view data);
std::string pbkdf2Sha1(std::string_view password, std::string_view salt, int iterations, int length);
std::string pbkdf2Sha256(std::string_view password, std::string_view salt, int iterations, int length);
// Byte by byte over the length of `a`; bytes past the end of `b` stay as they are.
std::string xorBytes(std::string_view a, std::string_view b);

}  // namespace velk::pgwire
