// The kept list: the task table's side of the store (restoring at start, saving on
// changes, the waiting kept tasks continuing by themselves).

#include <sys/stat.h>

#include <QString>
#include <QTimer>
#include <algorithm>

#include "tasks/TaskTable.h"
#include "tasks/TasksLog.h"

namespace tamsel {

namespace {

// Why a kept part file can no longer be trusted; "" while it is the one the task left
// and holds at least `bytes`.
std::string PartFileFault(const std::string& path, const FileIdentity& identity,
                          std::uint64_t bytes) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        return "its part file is gone";
    }
    if (!S_ISREG(status.st_mode) || status.st_dev != identity.device ||
        status.st_ino != identity.inode) {
        return "its part file was replaced";
    }
    if (static_cast<std::uint64_t>(status.st_size) < bytes) {
        return "its part file was cut short";
    }
    return {};
}

// The same for both part files of a stream whose sound comes apart.
std::string PartFileFault(const FetchResume& resume) {
    const std::uint64_t bytes =
        resume.IsStream() ? resume.nStreamBytes
                          : (resume.doneRanges.empty() ? 0 : resume.doneRanges.back().end);
    std::string fault = PartFileFault(resume.strPartPath, resume.identity, bytes);
    if (fault.empty() && resume.IsPair()) {
        fault = PartFileFault(resume.strAudioPartPath, resume.audioIdentity, resume.nAudioBytes);
    }
    return fault;
}

// A kept record as this run takes it up.
void TakeUpKept(TaskRecord& record) {
    if (record.nState == TASK_DOWNLOADING) {
        qCDebug(lcTasks).noquote()
            << "task" << record.nTaskId << "DownLoading\u2192Wait (the program ended while it ran)";
        record.nState = TASK_WAIT;
    }
    if (record.nState == TASK_FINISH) {
        record.resume = {};
        return;
    }
    if (!record.resume.IsSet()) {
        return;
    }
    const std::string fault = PartFileFault(record.resume);
    if (fault.empty()) {
        return;
    }
    // Never a splice: the task starts from zero, and the file found there is left alone.
    qCWarning(lcTasks).noquote() << "task" << record.nTaskId << QString::fromStdString(fault)
                                 << "while the program was closed; it starts again from zero";
    record.resume = {};
    record.nReceived = 0;
    record.bProgressKnown = false;
}

}  // namespace

void CTaskTable::KeepTasksIn(std::unique_ptr<CTaskStore> store) {
    m_pStore = std::move(store);
    if (!m_pStore) {
        return;
    }
    std::string notice;
    RestoreTasks(m_pStore->Load(notice));
    m_pSaveTimer = std::make_unique<QTimer>();
    m_pSaveTimer->setSingleShot(true);
    m_pSaveTimer->setInterval(1000);
    m_pSaveTimer->callOnTimeout([this] { SaveTasksNow(); });
    QTimer* context = m_pSaveTimer.get();
    QObject::connect(&m_taskModel, &QAbstractItemModel::dataChanged, context,
                     [this] { SaveTasksSoon(); });
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved}) {
        QObject::connect(&m_taskModel, signal, context, [this] { SaveTasksNow(); });
    }
    QObject::connect(&m_taskModel, &QAbstractItemModel::modelReset, context,
                     [this] { SaveTasksNow(); });
    if (!notice.empty()) {
        // Told once, from the event loop, when the window is there.
        QTimer::singleShot(0, context, [this, notice] { TellUser(notice); });
    }
    SaveTasksNow();
    StartWaitingDownloads();
    if (!NextQueuedUrl().empty()) {
        OnTaskQueued();
    }
}

void CTaskTable::RestoreTasks(KeptTasks kept) {
    for (TaskRecord& record : kept.records) {
        TakeUpKept(record);
    }
    int next = kept.nNextTaskId;
    for (const TaskRecord& record : kept.records) {
        next = std::max(next, record.nTaskId + 1);
    }
    // Every kept page is in the queue, so it is not added twice; those still waiting for
    // the service come last, in their order, with the cursor on the first of them.
    std::vector<std::string> waiting;
    for (const std::string& page : kept.waitingPages) {
        const auto owner =
            std::find_if(kept.records.begin(), kept.records.end(),
                         [&page](const TaskRecord& r) { return r.strPageUrl == page; });
        if (owner != kept.records.end() && owner->nState == TASK_WAIT &&
            owner->strMediaUrl.empty() &&
            std::find(waiting.begin(), waiting.end(), page) == waiting.end()) {
            waiting.push_back(page);
        }
    }
    for (const TaskRecord& record : kept.records) {
        // A page sent to the service when the program ended has no answer yet either.
        if (record.nState == TASK_WAIT && record.strMediaUrl.empty() &&
            std::find(waiting.begin(), waiting.end(), record.strPageUrl) == waiting.end()) {
            waiting.push_back(record.strPageUrl);
        }
    }
    m_urlQueue.clear();
    for (const TaskRecord& record : kept.records) {
        if (std::find(waiting.begin(), waiting.end(), record.strPageUrl) == waiting.end()) {
            m_urlQueue.push_back(record.strPageUrl);
        }
    }
    m_nQueuePos = static_cast<int>(m_urlQueue.size());
    m_urlQueue.insert(m_urlQueue.end(), waiting.begin(), waiting.end());
    m_nNextTaskId = std::max(m_nNextTaskId, next);
    qCDebug(lcTasks) << kept.records.size() << "kept tasks back," << waiting.size()
                     << "waiting for the service";
    m_taskModel.ResetRecords(std::move(kept.records));
}

KeptTasks CTaskTable::SnapshotTasks() const {
    KeptTasks kept;
    // A download still running keeps what its reports last said its part file holds
    // (OnFetchProgress writes it into the record).
    kept.records = m_taskModel.Records();
    kept.nNextTaskId = m_nNextTaskId;
    const int from = std::clamp(m_nQueuePos, 0, static_cast<int>(m_urlQueue.size()));
    kept.waitingPages.assign(m_urlQueue.begin() + from, m_urlQueue.end());
    return kept;
}

void CTaskTable::SaveTasksNow() {
    if (!m_pStore) {
        return;
    }
    if (m_pSaveTimer) {
        m_pSaveTimer->stop();
    }
    m_pStore->Save(SnapshotTasks());
}

void CTaskTable::SaveTasksSoon() {
    if (m_pSaveTimer && !m_pSaveTimer->isActive()) {
        m_pSaveTimer->start();
    }
}

void CTaskTable::StartWaitingDownloads() {
    for (int row = 0; row < GetItemCount() && Running() < kMaxRunning; ++row) {
        const TaskRecord& record = *RecordAt(row);
        if (record.nState != TASK_WAIT || record.strMediaUrl.empty()) {
            continue;
        }
        const TaskRecord started = record;
        if (!SetTaskState(row, TASK_DOWNLOADING, "kept from the last run, it continues")) {
            continue;
        }
        m_taskModel.Update(row, [](TaskRecord& shown) { shown.bProgressKnown = false; });
        StartFetcher(started.strMediaUrl, started.strFileName, started.nTaskId);
        RaiseRunning();
    }
}

}  // namespace tamsel
