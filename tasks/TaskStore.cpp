#include "tasks/TaskStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>

#include "base/ErrnoText.h"
#include "tasks/TasksLog.h"

namespace tamsel {

namespace {

constexpr const char* kStoreName = "tasks.json";
constexpr const char* kTemporaryName = "tasks.json.new";
// Far above any real list (1,000 tasks take about 1 MB): anything larger is not ours.
constexpr off_t kMaxStoreBytes = 64 * 1024 * 1024;

// A folder or file of the user's own that nobody else may read or write.
std::string NotOwnReason(const struct stat& status, bool folder) {
    if (folder ? !S_ISDIR(status.st_mode) : !S_ISREG(status.st_mode)) {
        return S_ISLNK(status.st_mode) ? "it is a symbolic link"
                                       : (folder ? "it is not a folder" : "it is not a file");
    }
    if (status.st_uid != ::geteuid()) {
        return "it belongs to another user";
    }
    if ((status.st_mode & 077) != 0) {
        return "others may read or change it";
    }
    return {};
}

bool WriteAll(int fd, const QByteArray& bytes) {
    const char* data = bytes.constData();
    std::size_t left = static_cast<std::size_t>(bytes.size());
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}

bool ReadAll(int fd, QByteArray& bytes, off_t size) {
    bytes.resize(static_cast<qsizetype>(size));
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t got =
            ::read(fd, bytes.data() + done, static_cast<std::size_t>(bytes.size() - done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            break;
        }
        done += got;
    }
    bytes.truncate(done);
    return true;
}

}  // namespace

std::string DefaultTaskStoreFolder() {
    const QString data = qEnvironmentVariable("XDG_DATA_HOME");
    if (!data.isEmpty() && QDir::isAbsolutePath(data)) {
        return (data + QStringLiteral("/tamsel")).toStdString();
    }
    return (QDir::homePath() + QStringLiteral("/.local/share/tamsel")).toStdString();
}

CTaskStore::CTaskStore(std::string folder) : m_strFolder(std::move(folder)) {}

CTaskStore::~CTaskStore() {
    {
        std::lock_guard lock(m_lock);
        m_bStop = true;
    }
    m_wake.notify_all();
    if (m_writer.joinable()) {
        m_writer.join();
    }
    CloseFolder();
}

KeptTasks CTaskStore::Load(std::string& notice) {
    notice.clear();
    Flush();  // the writer rests while the folder is taken anew
    m_bUsable = false;
    CloseFolder();
    m_lastWritten.clear();
    // The parents as the desktop makes them; the folder itself the user's alone.
    QDir().mkpath(QFileInfo(QString::fromStdString(m_strFolder)).path());
    if (::mkdir(m_strFolder.c_str(), 0700) != 0 && errno != EEXIST) {
        notice = "The task list cannot be kept: the folder " + m_strFolder +
                 " could not be made (" + ErrnoText(errno) + ").";
        qCWarning(lcTasks).noquote() << QString::fromStdString(notice);
        return {};
    }
    // Held open from here on, and every file in it named through it: the folder checked is
    // the folder read and written, even if its path is later made to point elsewhere.
    const int folder = ::open(m_strFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat status {};
    std::string folderFault;
    if (folder < 0) {
        const int error = errno;
        folderFault =
            ::lstat(m_strFolder.c_str(), &status) == 0 ? NotOwnReason(status, true) : std::string();
        if (folderFault.empty()) {
            folderFault = ErrnoText(error);
        }
    } else {
        folderFault = ::fstat(folder, &status) != 0 ? ErrnoText(errno) : NotOwnReason(status, true);
    }
    if (!folderFault.empty()) {
        if (folder >= 0) {
            ::close(folder);
        }
        notice = "The task list is not kept: its folder " + m_strFolder + " cannot be trusted (" +
                 folderFault + ").";
        qCWarning(lcTasks).noquote() << QString::fromStdString(notice);
        return {};
    }
    m_nFolderFd = folder;
    m_bUsable = true;
    if (::fstatat(m_nFolderFd, kStoreName, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) {
            notice = SetAside(ErrnoText(errno));
        }
        return {};  // nothing kept yet: the first run
    }
    std::string why = NotOwnReason(status, false);
    if (why.empty() && status.st_size > kMaxStoreBytes) {
        why = "it is far too large";
    }
    KeptTasks kept;
    if (why.empty()) {
        const int fd =
            ::openat(m_nFolderFd, kStoreName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        struct stat opened {};
        QByteArray bytes;
        if (fd < 0 || ::fstat(fd, &opened) != 0 || opened.st_ino != status.st_ino ||
            opened.st_dev != status.st_dev || !ReadAll(fd, bytes, opened.st_size)) {
            why = "it could not be read";
        } else {
            ParseKeptTasks(bytes, kept, why);
        }
        if (fd >= 0) {
            ::close(fd);
        }
    }
    if (!why.empty()) {
        notice = SetAside(why);
        return {};
    }
    return kept;
}

void CTaskStore::CloseFolder() {
    if (m_nFolderFd >= 0) {
        ::close(m_nFolderFd);
        m_nFolderFd = -1;
    }
}

std::string CTaskStore::SetAside(const std::string& why) {
    const std::string stamp =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")).toStdString();
    std::string aside;
    for (int n = 1; n <= 100; ++n) {
        const std::string candidate = std::string(kStoreName) + ".unreadable-" + stamp +
                                      (n > 1 ? "-" + std::to_string(n) : std::string());
        // Never onto anything that is there: each attempt takes a name nobody holds.
        if (::renameat2(m_nFolderFd, kStoreName, m_nFolderFd, candidate.c_str(),
                        RENAME_NOREPLACE) == 0) {
            aside = m_strFolder + "/" + candidate;
            break;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    std::string notice = "The kept task list could not be read: " + why + ".";
    if (aside.empty()) {
        // It stays where it is and is not written over: this run keeps nothing.
        m_bUsable = false;
        notice += " It could not be set aside either, so this run's tasks are not kept.";
    } else {
        notice += " It was set aside as " + aside + "; the program starts with an empty list.";
    }
    qCWarning(lcTasks).noquote() << QString::fromStdString(notice);
    return notice;
}

void CTaskStore::Save(KeptTasks kept) {
    if (!m_bUsable) {
        return;
    }
    {
        std::lock_guard lock(m_lock);
        m_pending = std::move(kept);
        if (!m_writer.joinable()) {
            m_writer = std::thread([this] { WriterLoop(); });
        }
    }
    m_wake.notify_all();
}

void CTaskStore::Flush() {
    std::unique_lock lock(m_lock);
    m_wake.wait(lock, [this] { return (!m_pending && !m_bWriting) || !m_writer.joinable(); });
}

void CTaskStore::WriterLoop() {
    std::unique_lock lock(m_lock);
    for (;;) {
        m_wake.wait(lock, [this] { return m_pending.has_value() || m_bStop; });
        if (!m_pending) {
            return;  // stopped with nothing left to write
        }
        KeptTasks kept = std::move(*m_pending);
        m_pending.reset();
        m_bWriting = true;
        lock.unlock();
        Write(kept);
        lock.lock();
        m_bWriting = false;
        m_wake.notify_all();
    }
}

bool CTaskStore::Write(const KeptTasks& kept) {
    const QByteArray bytes = SerializeKeptTasks(kept);
    if (bytes == m_lastWritten) {
        return true;  // the file holds this list already
    }
    m_lastWritten.clear();  // until this write is whole
    // A leftover of a run that ended mid-write is ours (our folder, our name).
    ::unlinkat(m_nFolderFd, kTemporaryName, 0);
    const int fd = ::openat(m_nFolderFd, kTemporaryName,
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    int error = fd < 0 ? errno : 0;
    if (fd >= 0) {
        // On disk before the rename, so the name never points at a file still in the cache.
        errno = 0;
        if (!WriteAll(fd, bytes) || ::fsync(fd) != 0) {
            error = errno != 0 ? errno : EIO;
        }
        if (::close(fd) != 0 && error == 0) {
            error = errno;
        }
        if (error == 0 && ::renameat(m_nFolderFd, kTemporaryName, m_nFolderFd, kStoreName) != 0) {
            error = errno;
        }
        if (error != 0) {
            ::unlinkat(m_nFolderFd, kTemporaryName, 0);
        }
    }
    if (error != 0) {
        qCWarning(lcTasks).noquote()
            << "the task list could not be saved:" << QString::fromStdString(ErrnoText(error));
        return false;
    }
    ::fsync(m_nFolderFd);  // the rename itself
    m_lastWritten = bytes;
    return true;
}

}  // namespace tamsel
