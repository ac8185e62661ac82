#pragma once
// Where the task list is kept between runs: one file, tasks.json, in the user's own
// folder $XDG_DATA_HOME/tamsel (by default ~/.local/share/tamsel; folder 0700, file
// 0600). A save writes a new file beside it, syncs it to disk and renames it over the
// old one, so a crash or a kill at any moment leaves the old list or the new one. The
// writing runs on a thread of the store's own: the user-interface thread only hands over
// a copy of the records. A file that cannot be read, or is not the user's own, is set
// aside under a dated name and never written over.

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "tasks/TaskStoreFormat.h"

namespace tamsel {

// $XDG_DATA_HOME/tamsel, or ~/.local/share/tamsel when XDG_DATA_HOME is unset or not
// an absolute path.
std::string DefaultTaskStoreFolder();

class CTaskStore {
public:
    explicit CTaskStore(std::string folder);
    // Writes what was handed over and not written yet, then ends the writer.
    ~CTaskStore();
    CTaskStore(const CTaskStore&) = delete;
    CTaskStore& operator=(const CTaskStore&) = delete;

    // Makes the folder (0700) when it is missing and reads the list kept there. An
    // unusable folder or store leaves `notice` saying so for the user (once) and gives an
    // empty list; a store that cannot be read has been set aside first. A folder that is
    // not the user's own is never written to.
    KeptTasks Load(std::string& notice);
    // Hands a copy of the list to the writer; a newer one replaces one still waiting, and
    // one the file holds already is not written again.
    void Save(KeptTasks kept);
    // Waits until everything handed over is on disk (or failed).
    void Flush();
    // Whether the list can be kept: Load found a folder of the user's own.
    bool IsUsable() const { return m_bUsable; }

private:
    void WriterLoop();
    // Serializes and writes `kept` with the write-sync-rename steps.
    bool Write(const KeptTasks& kept);
    // Moves the unreadable store out of the way under a dated name and says so for the
    // user; when it cannot be moved, nothing is kept in this run.
    std::string SetAside(const std::string& why);
    void CloseFolder();

    std::string m_strFolder;
    bool m_bUsable = false;
    // The folder as Load checked it; every file of the store is opened through it.
    int m_nFolderFd = -1;
    // What the last whole write put in the file: an unchanged list is not written again.
    // The writer's alone.
    QByteArray m_lastWritten;

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::optional<KeptTasks> m_pending;  // guarded by m_lock
    bool m_bWriting = false;             // guarded by m_lock
    bool m_bStop = false;                // guarded by m_lock
    std::thread m_writer;
};

}  // namespace tamsel
