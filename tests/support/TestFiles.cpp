/*
 * Provides real-file helpers for tests. TempDir creates a fresh folder under the system temporary
 * directory and removes it, with all contents, when destroyed; the free functions read, write,
 * test and list paths.
 */
#include "tests/support/TestFiles.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

namespace testsupport {

TempDir::TempDir() {
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    std::string pattern = (base / "tamsel-test-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // mkdtemp fills in the X's in place, hence the writable NUL-terminated copy; on failure Path()
    // stays empty and the destructor removes nothing.
    if (::mkdtemp(buffer.data()) != nullptr) {
        m_strPath = buffer.data();
    }
}

TempDir::~TempDir() {
    if (!m_strPath.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_strPath, ignored);
    }
}

std::string TempDir::File(const std::string& name) const {
    return m_strPath + "/" + name;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing or unreadable file yields an empty string.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteFile(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(out);
}

bool FileExists(const std::string& path) {
    std::error_code ignored;
    // symlink_status counts a dangling symbolic link as existing; an error gives false.
    return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

std::vector<std::string> FolderNames(const std::string& folder) {
    std::vector<std::string> names;
    // No error_code is passed, so a folder that cannot be opened throws.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace testsupport
