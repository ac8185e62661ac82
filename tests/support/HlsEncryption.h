#pragma once
// Encrypts stream segments the way an HLS packager does for METHOD=AES-128.

#include <string>

namespace testsupport {

// AES-128-CBC with PKCS#7 padding of `plain` under the 16-byte `key` and IV `iv`.
std::string EncryptAes128(const std::string& plain, const std::string& key,
                          const unsigned char* iv);

}  // namespace testsupport
