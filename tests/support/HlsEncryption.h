#pragma once
// Encrypts stream segments the way an HLS packager does for METHOD=AES-128, AES-256
// and AES-256-CTR.

#include <string>

namespace testsupport {

// AES-128-CBC with PKCS#7 padding of `plain` under the 16-byte `key` and IV `iv`.
std::string EncryptAes128(const std::string& plain, const std::string& key,
                          const unsigned char* iv);
// AES-256-CBC with padding (a 32-byte key; 16 bytes: AES-128-CBC), or AES-256-CTR
// without padding when `counter`.
std::string EncryptAes(const std::string& plain, const std::string& key, const unsigned char* iv,
                       bool counter);

}  // namespace testsupport
