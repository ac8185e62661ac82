/*
 * Encrypts test segments through OpenSSL's EVP calls. EncryptAes128 forwards to EncryptAes in CBC
 * mode. EncryptAes picks a cipher, writes one update and one final step into a buffer sized for
 * padding, then trims that buffer.
 */
#include "tests/support/HlsEncryption.h"

#include <openssl/evp.h>

namespace testsupport {

std::string EncryptAes128(const std::string& plain, const std::string& key,
                          const unsigned char* iv) {
    return EncryptAes(plain, key, iv, false);
}

std::string EncryptAes(const std::string& plain, const std::string& key, const unsigned char* iv,
                       bool counter) {
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    // Room for one extra block: CBC padding adds 1 to 16 bytes, so 20 plain bytes become 32.
    std::string out(plain.size() + 16, '\0');
    int first = 0, last = 0;
    const EVP_CIPHER* cipher = counter            ? EVP_aes_256_ctr()
                               : key.size() == 32 ? EVP_aes_256_cbc()
                                                  : EVP_aes_128_cbc();
    EVP_EncryptInit_ex(context, cipher, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                       iv);
    EVP_EncryptUpdate(context, reinterpret_cast<unsigned char*>(out.data()), &first,
                      reinterpret_cast<const unsigned char*>(plain.data()),
                      static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(context, reinterpret_cast<unsigned char*>(out.data()) + first, &last);
    EVP_CIPHER_CTX_free(context);
    // Only first plus last bytes were written; the rest is the slack reserved above.
    out.resize(static_cast<std::size_t>(first) + static_cast<std::size_t>(last));
    return out;
}

}  // namespace testsupport
