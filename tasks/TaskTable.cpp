#include "tasks/TaskTable.h"

#include <QDateTime>
#include <algorithm>

#include "download/FetchOutputFile.h"
#include "download/FileNaming.h"
#include "download/PageTitle.h"
#include "tasks/TaskMessageSeam.h"
#include "tasks/TasksLog.h"

namespace tamsel {

CTaskTable::CTaskTable()
    : m_taskSelection(&m_taskModel),
      m_reportPump(std::make_unique<CTaskReportPump>(*this)),
      m_titleReports(
          [this](const TitleReport& report) { FileTitle(report.strPageUrl, report.strName); }) {
    // The row that most recently became selected; deselection and deletion keep it.
    QObject::connect(&m_taskSelection, &QItemSelectionModel::selectionChanged,
                     [this](const QItemSelection& selected, const QItemSelection&) {
                         const QModelIndexList rows = selected.indexes();
                         if (!rows.isEmpty()) {
                             m_nLastSelected = rows.last().row();
                         }
                     });
    m_taskModel.SetRowNote([this](int row) {
        const TaskRecord* record = RecordAt(row);
        const bool waiting =
            record != nullptr && record->nState == TASK_WAIT && record->strMediaUrl.empty();
        return waiting ? WaitNoteFor(record->strPageUrl) : std::string();
    });
}

CTaskTable::~CTaskTable() {
    ShutdownWorkers();
}

void CTaskTable::ShutdownWorkers() {
    for (auto& fetcher : m_pFetchers) {
        if (fetcher) {
            fetcher->RequestStop();
        }
    }
    m_bCancelTitles.store(true);
    for (auto& title : m_titlesAtMove) {
        title.second->Settle();
    }
    // Joining: each worker notices its stop flag within a second. What a run leaves
    // stays with its task (the part file too), for the next start to continue.
    for (int taskId = 0; taskId < SlotCount(); ++taskId) {
        if (m_pFetchers[taskId]) {
            m_pFetchers[taskId]->Join();
            const FetchResume resume = m_pFetchers[taskId]->Resume();
            m_taskModel.Update(FindRowByTaskId(taskId),
                               [&resume](TaskRecord& record) { record.resume = resume; });
        }
    }
    SaveTasksNow();
    m_pFetchers.clear();
    m_titlesAtMove.clear();
    for (TitleThread& title : m_titleThreads) {
        title.thread.join();
    }
    m_titleThreads.clear();
    if (m_pStore) {
        m_pStore->Flush();
    }
}

// --- Rows ---

bool CTaskTable::IsRowSelected(int row) const {
    return row >= 0 && row < GetItemCount() && m_taskSelection.isRowSelected(row, QModelIndex());
}

int CTaskTable::GetSelectedCount() const {
    return static_cast<int>(m_taskSelection.selectedRows().size());
}

int CTaskTable::SelectedRow() const {
    const QModelIndexList rows = m_taskSelection.selectedRows();
    return rows.size() == 1 ? rows.first().row() : -1;
}

void CTaskTable::SelectRow(int row, bool selected) {
    if (row < 0 || row >= GetItemCount()) {
        return;
    }
    const QModelIndex index = m_taskModel.index(row, 0);
    m_taskSelection.select(
        index, (selected ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) |
                   QItemSelectionModel::Rows);
}

bool CTaskTable::SetTaskState(int row, int state, const std::string& why) {
    const TaskRecord* record = RecordAt(row);
    if (record == nullptr) {
        return false;
    }
    const int before = record->nState;
    if (state == before) {
        return true;
    }
    const QString move = QString::fromLatin1(TaskStateName(before)) + QStringLiteral("\u2192") +
                         QString::fromLatin1(TaskStateName(state));
    if (!IsTaskMoveAllowed(before, state)) {
        qCWarning(lcTasks).noquote() << "task" << record->nTaskId << "refused" << move
                                     << "(" + QString::fromStdString(why) + ")";
        return false;
    }
    qCDebug(lcTasks).noquote() << "task" << record->nTaskId << move
                               << "(" + QString::fromStdString(why) + ")";
    m_taskModel.Update(row, [state](TaskRecord& changed) {
        changed.nChangedAt = QDateTime::currentSecsSinceEpoch();
        if (state != TASK_FAILED) {
            changed.strReason.clear();  // a retry starts without one
        }
    });
    m_taskModel.SetState(row, state);
    // On disk at once: a finish a kill lost would fetch the file again at the next start.
    SaveTasksNow();
    if (state == TASK_FINISH || state == TASK_FAILED) {
        OnTaskEnded(row, state);
    }
    return true;
}

void CTaskTable::FailTask(int row, const std::string& reason) {
    const TaskRecord* record = RecordAt(row);
    if (record == nullptr) {
        return;
    }
    const std::string text = reason.empty() ? std::string("The download failed.") : reason;
    if (!IsTaskMoveAllowed(record->nState, TASK_FAILED)) {
        SetTaskState(row, TASK_FAILED, text);  // refused, and logged so
        return;
    }
    // The address is quoted and escaped: it comes from the user or a hostile page.
    qCWarning(lcTasks) << "task" << record->nTaskId << "for"
                       << QString::fromStdString(record->strPageUrl)
                       << "failed:" << QString::fromStdString(text);
    // The reason first: the end-of-task notice reads it.
    m_taskModel.Update(row, [&text](TaskRecord& changed) { changed.strReason = text; });
    SetTaskState(row, TASK_FAILED, "failed");
    RepaintList();
}

std::string CTaskTable::FailureReasonAt(int row) const {
    const TaskRecord* record = RecordAt(row);
    return record != nullptr ? record->strReason : std::string();
}

int CTaskTable::GetTaskState(int row) const {
    return m_taskModel.GetItemImage(row);
}

int CTaskTable::TaskIdAt(int row) const {
    return m_taskModel.GetItemData(row);
}

void CTaskTable::SetMediaUrl(int row, const std::string& mediaUrl, bool stream) {
    m_taskModel.Update(row, [&](TaskRecord& record) {
        record.strMediaUrl = mediaUrl;
        record.bStream = record.bStream || stream;
    });
}

bool CTaskTable::StartFoundMedia(int row, const std::string& mediaUrl, bool stream) {
    const TaskRecord* record = RecordAt(row);
    // Only a task still waiting for its media takes it.
    if (record == nullptr || !record->strMediaUrl.empty() ||
        (record->nState != TASK_DOWNLOADING && record->nState != TASK_WAIT)) {
        return false;
    }
    const std::string titleName = GetTitleFileName(record->strPageUrl);
    SetMediaUrl(row, mediaUrl, stream);
    if (!titleName.empty()) {
        m_taskModel.Update(row, [&titleName](TaskRecord& named) { named.strFileName = titleName; });
    }
    if (!SetTaskState(row, TASK_DOWNLOADING, "its page gave the media address")) {
        return false;
    }
    ReadTitleOnce(*RecordAt(row));
    StartFetcher(mediaUrl, RecordAt(row)->strFileName, TaskIdAt(row), stream);
    return true;
}

void CTaskTable::ReadTitleOnce(const TaskRecord& record) {
    // Only now that the service has read the page is it read for its title: a site that
    // lets one request through at a time never sees the two at once. The download waits
    // a moment for it; a title that comes later still names the file at its move.
    if (record.bNamedByUser || !record.strTitleName.empty() ||
        !m_titlesAsked.insert(record.strPageUrl).second) {
        return;
    }
    m_titlesPending.insert(record.strPageUrl);
    StartTitleThread(record.strPageUrl);
}

int CTaskTable::FindRowByTaskId(int taskId) const {
    return m_taskModel.RowOfTask(taskId);
}

int CTaskTable::AnyTaskInState(int state, int selectedOnly) const {
    for (int row = 0; row < GetItemCount(); ++row) {
        if (GetTaskState(row) == state && (!selectedOnly || IsRowSelected(row))) {
            return 1;
        }
    }
    return 0;
}

int CTaskTable::FindRowByUrl(const std::string& url) const {
    for (int row = 0; row < GetItemCount(); ++row) {
        if (RecordAt(row)->strPageUrl == url) {
            return row;
        }
    }
    return -1;
}

int CTaskTable::HasRowWithUrl(const std::string& url) const {
    return FindRowByUrl(url) >= 0;
}

std::string CTaskTable::NextQueuedUrl() const {
    if (m_nQueuePos >= 0 && m_nQueuePos < static_cast<int>(m_urlQueue.size())) {
        return m_urlQueue[m_nQueuePos];
    }
    return {};
}

bool CTaskTable::MoveQueuePast(const std::string& url) {
    const auto it = std::find(m_urlQueue.begin(), m_urlQueue.end(), url);
    if (it == m_urlQueue.end()) {
        return false;
    }
    m_nQueuePos = static_cast<int>(it - m_urlQueue.begin()) + 1;
    return true;
}

void CTaskTable::SkipQueuedUrl() {
    if (m_nQueuePos >= 0 && m_nQueuePos < static_cast<int>(m_urlQueue.size())) {
        ++m_nQueuePos;
    }
}

std::string CTaskTable::FolderFor(const std::string& pageUrl) const {
    const TaskRecord* record = RecordAt(FindRowByUrl(pageUrl));
    return record != nullptr ? record->strFolder : std::string();
}

int CTaskTable::AddTask() {
    const TaskEntryStrings& entry = m_entry;
    if (std::find(m_urlQueue.begin(), m_urlQueue.end(), entry.m_strUrl) != m_urlQueue.end()) {
        return 1;
    }
    m_urlQueue.push_back(entry.m_strUrl);

    std::string fileName;
    bool ownExtension = false;
    if (entry.m_strRename.empty()) {
        fileName = MakeTimeName(".flv");  // the page's title, read later, replaces it
    } else {
        const UserFileName own = FileNameFromUser(entry.m_strRename);
        fileName = own.strName;
        ownExtension = !own.bExtensionFromMedia;
    }
    // Names are reserved: none is reused on disk or by another task of this run.
    fileName = ReserveName(entry.m_strSaveFolder, fileName, -1);

    TaskRecord record;
    record.nTaskId = m_nNextTaskId++;
    record.nState = TASK_WAIT;
    record.strPageUrl = entry.m_strUrl;
    record.strFolder = entry.m_strSaveFolder;
    record.strFileName = fileName;
    record.bOwnName = ownExtension;
    record.bNamedByUser = !entry.m_strRename.empty();
    record.nAddedAt = record.nChangedAt = QDateTime::currentSecsSinceEpoch();
    qCDebug(lcTasks).noquote() << "task" << record.nTaskId << "added, Wait";
    m_taskModel.AppendRecord(std::move(record));
    return 0;
}

void CTaskTable::ForgetTaskUrl(const std::string& url) {
    if (url.empty()) {
        return;
    }
    EraseQueuedUrl(url);
}

MediaFetcher* CTaskTable::FetcherInSlot(int taskId) const {
    if (taskId < 0 || taskId >= SlotCount()) {
        return nullptr;
    }
    return m_pFetchers[taskId].get();
}

FetchResume CTaskTable::RetireFetcher(int taskId) {
    std::unique_ptr<MediaFetcher> old;
    if (taskId >= 0 && taskId < SlotCount()) {
        old = std::move(m_pFetchers[taskId]);
    }
    if (!old) {
        return {};
    }
    // It honours its stop flag within a second, mostly far sooner; a title is no
    // longer waited for.
    old->RequestStop();
    SettleTitle(taskId);
    old->Join();
    const bool endHandled = m_endedSerials.erase(old->Serial()) > 0;
    if (!endHandled) {
        LowerRunning();  // its end report will find no fetcher in the slot
    }
    FetchResume resume = old->Resume();
    m_taskModel.Update(FindRowByTaskId(taskId),
                       [&resume](TaskRecord& record) { record.resume = resume; });
    return resume;
}

void CTaskTable::StartFetcher(const std::string& mediaUrl, const std::string& fileName, int taskId,
                              bool stream) {
    const int row = FindRowByTaskId(taskId);
    if (taskId < 0 || row < 0) {
        return;
    }
    m_taskModel.Update(row, [&](TaskRecord& record) {
        record.strMediaUrl = mediaUrl;
        record.bStream = record.bStream || stream;
    });
    if (taskId >= SlotCount()) {
        m_pFetchers.resize(taskId + 1);
    }
    // The fetcher this one replaces may still be winding down; it must be gone before
    // the new one takes over its part file.
    RetireFetcher(taskId);
    const TaskRecord& record = *RecordAt(row);
    const FetchResume resume = record.resume;
    auto fetcher = std::make_unique<MediaFetcher>();
    fetcher->SetView(m_reportPump.get());
    EnsureDefaultFolder(record.strFolder);
    fetcher->SetTask(record.strFolder, mediaUrl, fileName, taskId, 0);
    fetcher->SetExtensionFromMedia(!record.bOwnName);
    fetcher->SetStream(record.bStream);
    // The page's title may come while the file does (a slow page): the worker asks for
    // it when the file moves into place. A user's own name never takes one.
    if (!record.bNamedByUser) {
        auto title = std::make_shared<CTitleAtMove>();
        title->Set(ReservedTitleName(row));
        m_titlesAtMove[taskId] = title;
        fetcher->SetTitleAtMove([title] { return title->Get(); });
        if (m_titlesPending.count(record.strPageUrl) != 0) {
            // Its page is being read for its title just now: the part file waits briefly
            // for it, so it and the row are named after the page from the start.
            title->Expect();
            fetcher->SetTitleAtStart(
                [title, most = m_titleWaitAtStart] { return title->WaitForName(most); });
        }
    }
    if (resume.IsSet()) {
        if (resume.strMediaUrl == mediaUrl) {
            fetcher->SetResume(resume);
        } else {
            RemoveResumeFiles(resume);
        }
    }
    // Until its reports say otherwise, the run holds the part file it was handed.
    m_taskModel.Update(row, [&](TaskRecord& started) {
        started.resume = resume.IsSet() && resume.strMediaUrl == mediaUrl ? resume : FetchResume{};
    });
    fetcher->SetTimeouts(m_fetchConnectTimeout, m_fetchIdleTimeout);
    fetcher->SetRetries(MediaFetcher::kRetries, m_fetchRetryPause);
    MediaFetcher* started = fetcher.get();
    m_pFetchers[taskId] = std::move(fetcher);
    // A thread that cannot start leaves the fetcher in its slot and the row as it is.
    started->Start();
}

void CTaskTable::StopTask(int row) {
    const TaskRecord* record = RecordAt(row);
    if (record == nullptr || record->strMediaUrl.empty()) {
        return;
    }
    MediaFetcher* fetcher = FetcherInSlot(record->nTaskId);
    if (fetcher && fetcher->IsStopped() == 0) {
        fetcher->RequestStop();
        SettleTitle(record->nTaskId);
    }
}

void CTaskTable::RaiseRunning() {
    ++m_nRunning;
}

void CTaskTable::LowerRunning() {
    if (m_nRunning > 0) {
        --m_nRunning;
    }
}

void CTaskTable::EnsureDefaultFolder(const std::string& folder) {
    // The program made the default folder and makes it again should it have gone; a
    // folder the user chose is never made: its task fails saying it does not exist.
    std::string given = folder;
    while (given.size() > 1 && given.back() == '/') {
        given.pop_back();
    }
    if (!given.empty() && given == DefaultFolderPath()) {
        GetDefaultFolder();
    }
}

// --- Titles ---

void CTaskTable::StartTitleThread(const std::string& pageUrl) {
    // Finished title threads are joined as new ones start, so the list stays short.
    std::erase_if(m_titleThreads, [](TitleThread& title) {
        if (!title.done->load()) {
            return false;
        }
        title.thread.join();
        return true;
    });
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([this, pageUrl, done] {
        FetchPageTitle(pageUrl);
        done->store(true);
    });
    m_titleThreads.push_back({std::move(thread), std::move(done)});
}

void CTaskTable::FetchPageTitle(const std::string& pageUrl) {
    const std::string text = ReadTitleLines(pageUrl, m_bCancelTitles);
    if (m_bCancelTitles.load()) {
        return;
    }
    // A read without a title is told too: a download waiting for it goes on.
    m_titleReports.Post({pageUrl, text.empty() ? std::string() : TitleToFileName(text)});
}

void CTaskTable::FileTitle(const std::string& pageUrl, const std::string& name) {
    m_titlesPending.erase(pageUrl);
    const int row = FindRowByUrl(pageUrl);
    const TaskRecord* record = RecordAt(row);
    if (record == nullptr) {
        return;
    }
    if (record->bNamedByUser || name.empty()) {
        SettleTitle(record->nTaskId);
        return;
    }
    m_taskModel.Update(row, [&name](TaskRecord& titled) { titled.strTitleName = name; });
    const auto title = m_titlesAtMove.find(record->nTaskId);
    if (title == m_titlesAtMove.end()) {
        return;
    }
    if (FetcherInSlot(record->nTaskId) == nullptr) {
        m_titlesAtMove.erase(title);  // its download ended: the next Start asks anew
        return;
    }
    title->second->Set(ReservedTitleName(row));
}

void CTaskTable::SettleTitle(int taskId) {
    const auto title = m_titlesAtMove.find(taskId);
    if (title != m_titlesAtMove.end()) {
        title->second->Settle();
    }
}

std::string CTaskTable::TitleFor(const std::string& pageUrl) const {
    const TaskRecord* record = RecordAt(FindRowByUrl(pageUrl));
    return record != nullptr ? record->strTitleName : std::string();
}

std::string CTaskTable::GetTitleFileName(const std::string& pageUrl) const {
    return ReservedTitleName(FindRowByUrl(pageUrl));
}

std::string CTaskTable::ReservedTitleName(int row) const {
    const TaskRecord* record = RecordAt(row);
    if (record == nullptr || record->strTitleName.empty()) {
        return {};
    }
    return ReserveName(record->strFolder, record->strTitleName, row);
}

bool CTaskTable::NameTakenByRow(const std::string& folder, const std::string& name,
                                int exceptRow) const {
    for (int row = 0; row < GetItemCount(); ++row) {
        const TaskRecord& record = *RecordAt(row);
        if (row != exceptRow && record.strFileName == name && record.strFolder == folder) {
            return true;
        }
    }
    return false;
}

std::string CTaskTable::ReserveName(const std::string& folder, const std::string& name,
                                    int exceptRow) const {
    // The asking row's own name is free to it: a part file under that name is its own
    // download's (kept by a Stop, or being written).
    const TaskRecord* asking = RecordAt(exceptRow);
    return ApplyTakenNameRule(
        folder, name,
        [this, &folder, exceptRow](const std::string& n) {
            return NameTakenByRow(folder, n, exceptRow);
        },
        asking != nullptr && asking->strFolder == folder ? asking->strFileName : std::string());
}

void CTaskTable::RequeueUrl(const std::string& url) {
    EraseQueuedUrl(url);
    m_urlQueue.push_back(url);
}

void CTaskTable::EraseQueuedUrl(const std::string& url) {
    const auto it = std::find(m_urlQueue.begin(), m_urlQueue.end(), url);
    if (it == m_urlQueue.end()) {
        return;
    }
    const int index = static_cast<int>(it - m_urlQueue.begin());
    m_urlQueue.erase(it);
    // Keep the cursor on the same address: only a removal before it shifts it.
    if (index < m_nQueuePos) {
        --m_nQueuePos;
    }
}

// --- Hooks ---

int CTaskTable::ShowMessage(const std::string& text, unsigned style) {
    return ShowMessageBox(text, "Message", style);
}

void CTaskTable::TellUser(const std::string& text) {
    ShowMessage(text, MB_OK | MB_ICONWARNING);
}

void CTaskTable::OpenTargetInShell(const std::string&, const std::string&, bool) {}

void CTaskTable::OpenFileInShell(const std::string&) {}

void CTaskTable::OnTaskEnded(int, int) {}

std::string CTaskTable::WaitNoteFor(const std::string&) const {
    return {};
}

}  // namespace tamsel
