/*
 * Loads the user's shared key from a private folder, creating it once when it is absent.
 * LoadServiceKey opens the folder and checks its owner and mode, then reads the file through
 * ReadKeyFile. When there is no file, CreateKeyFile writes a draft and links it into place. The
 * file is then read again, so two sides racing to create it end with the same key. Each refusal
 * leaves a phrase in the key's error and no bytes.
 */
#include "service/ServiceKey.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/AsciiText.h"
#include "base/ErrnoText.h"
#include "base/FileDescriptor.h"
#include "base/RuntimeFolder.h"
#include "base/WipeText.h"

namespace tamsel {

namespace {

// On disk the key is written as hex digits, nothing else.
constexpr std::size_t kKeyTextSize = kServiceKeyBytes * 2;

// Only lower-case digits are accepted, the form CreateKeyFile writes with LowerHex.
int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// Why the key's folder cannot hold a private file, or "".
std::string FolderProblem(int folder, uid_t owner) {
    struct stat info = {};
    if (fstat(folder, &info) != 0) {
        return std::string("its folder cannot be examined: ") + ErrnoText(errno);
    }
    if (info.st_uid != owner) {
        return "its folder belongs to another user";
    }
    // Whoever may write to the folder may swap the file under our feet.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return "others may write to its folder";
    }
    return std::string();
}

enum class ReadResult { Read, Absent, Refused };

ReadResult ReadKeyFile(int folder, uid_t owner, ServiceKey& key) {
    // No link is followed, and a pipe put in the file's place cannot block the open.
    const FileDescriptor file(
        openat(folder, kServiceKeyFileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.Get() < 0) {
        if (errno == ENOENT) {
            return ReadResult::Absent;
        }
        key.error = errno == ELOOP
                        ? "the key file is a symbolic link"
                        : std::string("the key file cannot be opened: ") + ErrnoText(errno);
        return ReadResult::Refused;
    }
    struct stat info = {};
    // The checks run in order, and the first failure sets the error: file type, owner, any group
    // or other permission, then a size of exactly 64 hex characters.
    if (fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        key.error = "the key file is not a regular file";
        return ReadResult::Refused;
    }
    if (info.st_uid != owner) {
        key.error = "the key file belongs to another user";
        return ReadResult::Refused;
    }
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        key.error = "the key file is open to other users";
        return ReadResult::Refused;
    }
    if (info.st_size != static_cast<off_t>(kKeyTextSize)) {
        key.error = "the key file does not hold a key";
        return ReadResult::Refused;
    }
    std::string text(kKeyTextSize, '\0');
    std::size_t filled = 0;
    while (filled < text.size()) {
        const ssize_t got = read(file.Get(), text.data() + filled, text.size() - filled);
        // A read interrupted by a signal is retried. An end or an error stops the loop with the
        // text short, decoding below is then skipped, and the size check refuses it.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    std::string bytes;
    for (std::size_t i = 0; filled == text.size() && i < text.size(); i += 2) {
        const int high = HexValue(text[i]);
        const int low = HexValue(text[i + 1]);
        // A non-hex character stops decoding, leaving fewer than 32 bytes, which the check below
        // refuses.
        if (high < 0 || low < 0) {
            break;
        }
        bytes += static_cast<char>(high << 4 | low);
    }
    WipeText(text);
    if (bytes.size() != kServiceKeyBytes) {
        WipeText(bytes);
        key.error = "the key file does not hold a key";
        return ReadResult::Refused;
    }
    key.bytes = std::move(bytes);
    return ReadResult::Read;
}

bool WriteAll(int fd, const std::string& text) {
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t put = write(fd, text.data() + written, text.size() - written);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return false;
        }
        written += static_cast<std::size_t>(put);
    }
    return true;
}

// Writes a new key under a name of its own and links it into place, so that a reader
// never sees half a key and of two sides creating at once, one key wins for both.
// False (with `error`) only when nothing could be put in place.
bool CreateKeyFile(int folder, std::string& error) {
    // 32 bytes for the key, plus 8 more whose hex names the draft, so two sides creating at once
    // write to different drafts.
    unsigned char random[kServiceKeyBytes + 8] = {};
    if (RAND_bytes(random, sizeof random) != 1) {
        error = "no random numbers for a key";
        return false;
    }
    std::string text = LowerHex(random, kServiceKeyBytes);
    const std::string draft =
        std::string(kServiceKeyFileName) + ".new-" + LowerHex(random + kServiceKeyBytes, 8);
    explicit_bzero(random, sizeof random);
    bool ok = false;
    {
        const FileDescriptor file(openat(folder, draft.c_str(),
                                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                         S_IRUSR | S_IWUSR));
        if (file.Get() < 0) {
            error = std::string("a key file cannot be created: ") + ErrnoText(errno);
            WipeText(text);
            return false;
        }
        ok = WriteAll(file.Get(), text);
    }
    WipeText(text);
    if (!ok) {
        error = std::string("a key file cannot be written: ") + ErrnoText(errno);
    } else if (linkat(folder, draft.c_str(), folder, kServiceKeyFileName, 0) != 0 &&
               errno != EEXIST) {
        error = std::string("a key file cannot be put in place: ") + ErrnoText(errno);
        ok = false;
    }
    // The draft name is removed in every case. After a successful link the key remains under its
    // final name, and a failed draft does not linger.
    unlinkat(folder, draft.c_str(), 0);
    return ok;
}

}  // namespace

std::string ServiceKeyFolder() {
    return UserRuntimeFolder().path;
}

ServiceKey::~ServiceKey() {
    WipeText(bytes);
}

ServiceKey::ServiceKey(ServiceKey&& other) noexcept
    : bytes(std::move(other.bytes)), error(std::move(other.error)) {
    // Clears whatever the moved-from string may still hold.
    WipeText(other.bytes);
}

ServiceKey LoadServiceKey(const std::string& folder, uid_t owner) {
    ServiceKey key;
    if (folder.empty()) {
        key.error = "there is no private runtime folder for the key";
        return key;
    }
    const FileDescriptor dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() < 0) {
        key.error = std::string("its folder cannot be opened: ") + ErrnoText(errno);
        return key;
    }
    // Nothing is read or created in a folder that fails its check.
    key.error = FolderProblem(dir.Get(), owner);
    if (!key.error.empty()) {
        return key;
    }
    ReadResult result = ReadKeyFile(dir.Get(), owner, key);
    if (result == ReadResult::Absent) {
        if (!CreateKeyFile(dir.Get(), key.error)) {
            return key;
        }
        // Ours or the one another side linked in first: read it as any other.
        result = ReadKeyFile(dir.Get(), owner, key);
        // Absent after creation means the file went between the link and the read; a refused
        // re-read already carries its own error.
        if (result == ReadResult::Absent) {
            key.error = "the key file vanished as it was created";
        }
    }
    return key;
}

}  // namespace tamsel
