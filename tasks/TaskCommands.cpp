// The commands on tasks that already exist, and the exit confirmation.

#include <QString>
#include <filesystem>

#include "base/AsciiText.h"
#include "base/UrlParse.h"
#include "download/FetchOutputFile.h"

#include "tasks/TaskMessageSeam.h"
#include "tasks/TaskTable.h"
#include "tasks/TasksLog.h"

namespace tamsel {

void CTaskTable::OnStart() {
    if (GetSelectedCount() == 0) {
        return;
    }
    // Returns when AnyTaskInState finds no failed or stopped task.
    if (!AnyTaskInState(TASK_FAILED, 1) && !AnyTaskInState(TASK_STOP, 1)) {
        return;
    }
    bool requeued = false;
    for (int row = 0; row < GetItemCount(); ++row) {
        const int state = GetTaskState(row);
        if (!IsRowSelected(row) || (state != TASK_FAILED && state != TASK_STOP)) {
            continue;
        }
        // A copy, because SetTaskState and Update below change this row's record.
        const TaskRecord record = *RecordAt(row);
        if (record.strMediaUrl.empty()) {
            // Its page never resolved: it goes back into the resolution queue.
            if (state == TASK_FAILED) {
                RequeueUrl(record.strPageUrl);
                SetTaskState(row, TASK_WAIT, "Start: its page is resolved again");
                requeued = true;
            }
            continue;
        }
        // A stopped or failed download continues from its part file.
        SetTaskState(row, TASK_DOWNLOADING, "Start");
        // The progress stays unknown until the restarted fetcher reports again.
        m_taskModel.Update(row, [](TaskRecord& started) { started.bProgressKnown = false; });
        StartFetcher(record.strMediaUrl, record.strFileName, record.nTaskId);
        // Counts the new download in Running(); the download's end lowers it again.
        RaiseRunning();
    }
    // The resolver is woken once after the loop, however many pages were queued again.
    if (requeued) {
        RepaintList();
        OnTaskQueued();
    }
}

void CTaskTable::OnStop() {
    if (GetSelectedCount() == 0 || !AnyTaskInState(TASK_DOWNLOADING, 1)) {
        return;
    }
    if (ShowMessage("Are you sure to stop task ?", MB_OKCANCEL | MB_ICONQUESTION) != IDOK) {
        return;
    }
    for (int row = 0; row < GetItemCount(); ++row) {
        // Only downloading rows are stopped; other selected rows are passed over.
        if (IsRowSelected(row) && GetTaskState(row) == TASK_DOWNLOADING) {
            StopTask(row);
        }
    }
}

void CTaskTable::OnDelete() {
    if (GetSelectedCount() == 0) {
        return;
    }
    if (ShowMessage("Are you sure to delete task ?", MB_OKCANCEL | MB_ICONQUESTION) != IDOK) {
        return;
    }
    // Goes from the last row to the first, so deleting a row never moves a selected row not yet
    // visited: with rows 1 and 2 selected, row 2 goes first and row 1 keeps its index.
    for (int row = GetItemCount() - 1; row >= 0; --row) {
        if (!IsRowSelected(row)) {
            continue;
        }
        StopTask(row);
        // The task goes, and with it the part file it kept.
        RetireFetcher(TaskIdAt(row));
        // Read before DeleteItem, which removes the record this reference points to.
        const TaskRecord& record = *RecordAt(row);
        if (record.resume.IsSet()) {
            RemoveResumeFiles(record.resume);
        }
        qCDebug(lcTasks) << "task" << record.nTaskId << "deleted";
        ForgetTaskUrl(record.strPageUrl);
        m_taskModel.DeleteItem(row);
    }
    // Deleting downloads frees places, so kept tasks that already have a media address may now
    // start, up to kMaxRunning.
    StartWaitingDownloads();
}

void CTaskTable::OnDeleteFinished() {
    if (!AnyTaskInState(TASK_FINISH, 0)) {
        return;
    }
    if (ShowMessage("Are you sure to delete finished task ?", MB_OKCANCEL | MB_ICONQUESTION) !=
        IDOK) {
        return;
    }
    // Backwards for the same reason as OnDelete; finished tasks are dropped without stopping or
    // touching any file.
    for (int row = GetItemCount() - 1; row >= 0; --row) {
        if (GetTaskState(row) == TASK_FINISH) {
            ForgetTaskUrl(RecordAt(row)->strPageUrl);
            m_taskModel.DeleteItem(row);
        }
    }
}

void CTaskTable::OnSelectAll() {
    const int count = GetItemCount();
    if (count == 0) {
        return;
    }
    // The range spans every row and every column.
    const QItemSelection all(m_taskModel.index(0, 0),
                             m_taskModel.index(count - 1, kTaskColumnCount - 1));
    m_taskSelection.select(all, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // The focus ends on the last row.
    m_taskSelection.setCurrentIndex(m_taskModel.index(count - 1, 0), QItemSelectionModel::NoUpdate);
    RepaintList();
}

void CTaskTable::OnOpenTarget() {
    // The row selected now: the last one selected may since have been deselected.
    const int row = SelectedRow();
    if (row >= 0) {
        OpenTargetOfRow(row);
    }
}

std::string CTaskTable::TargetFolderOf(int row) const {
    const TaskRecord* record = RecordAt(row);
    std::string folder = record != nullptr ? record->strFolder : std::string();
    // A missing record or an empty folder gives "/"; "/data/dl" becomes "/data/dl/", and
    // "/data/dl/" is left as it is.
    if (folder.empty() || folder.back() != '/') {
        folder += '/';
    }
    return folder;
}

void CTaskTable::OpenTargetOfRow(int row) {
    const std::string folder = TargetFolderOf(row);
    const std::string path = folder + RecordAt(row)->strFileName;
    std::error_code error;
    // This overload never throws; an error counts as not existing.
    const bool exists = std::filesystem::exists(path, error);
    OpenTargetInShell(folder, path, exists);
}

void CTaskTable::OnOpenRow(int row) {
    if (row < 0 || row >= GetItemCount()) {
        return;
    }
    // Only a finished task whose file is still a regular file opens that file itself.
    if (GetTaskState(row) == TASK_FINISH) {
        const std::string path = TargetFolderOf(row) + RecordAt(row)->strFileName;
        std::error_code error;
        if (std::filesystem::is_regular_file(path, error)) {
            OpenFileInShell(path);
            return;
        }
    }
    // A file moved away since, or a task still on its way: show where it goes.
    OpenTargetOfRow(row);
}

int CTaskTable::CanExit() {
    // Exits without asking when the table is empty or nothing downloads.
    if (GetItemCount() == 0 || !AnyTaskInState(TASK_DOWNLOADING, 0)) {
        return 1;
    }
    const int answer = ShowMessage(
        "There are tasks running. \n Exit program will stop all tasks. \n Are you sure to exit ?",
        MB_OKCANCEL | MB_ICONQUESTION);
    if (answer != IDOK) {
        return 0;
    }
    // Answering OK stops every downloading task before the program goes.
    for (int row = GetItemCount() - 1; row >= 0; --row) {
        if (GetTaskState(row) == TASK_DOWNLOADING) {
            StopTask(row);
        }
    }
    return 1;
}

namespace {
const char* const kDuplicateMessage = "The URL address already exists.";
}  // namespace

void CTaskTable::NewTaskConfirmed() {
    // An empty entry is ignored without a message.
    if (m_entry.m_strUrl.empty()) {
        return;
    }
    // AddTask returns 1 for an address already present, so a duplicate is never queued twice.
    if (AddTask() == 1) {
        ShowMessage(kDuplicateMessage, MB_OK | MB_ICONQUESTION);
        return;
    }
    OnTaskQueued();
}

int CTaskTable::AddTasksFromAddresses(const std::vector<std::string>& addresses) {
    int accepted = 0;
    bool refused = false;
    for (const std::string& given : addresses) {
        const std::string url = TrimBlanks(given);
        // Blank entries are skipped silently and do not count as refused.
        if (url.empty()) {
            continue;
        }
        if (!IsValidTaskUrl(url)) {
            qCWarning(lcTasks) << "address from outside refused:" << QString::fromStdString(url);
            refused = true;
            continue;
        }
        // Goes through m_entry and NewTaskConfirmed, the same path the dialog takes.
        m_entry.m_strUrl = url;
        m_entry.m_strRename.clear();  // named after its page, as the dialog does unasked
        NewTaskConfirmed();
        ++accepted;
    }
    if (refused) {
        // Told as the dialog tells it, once for the whole hand-over.
        ShowMessage(kInvalidAddressMessage, MB_OK | MB_ICONINFORMATION);
    }
    return accepted;
}

// Returns "" when the task was added, else the sentence to show; this method shows no message box
// of its own.
std::string CTaskTable::AddTaskFromBrowser(const std::string& address) {
    const std::string url = TrimBlanks(address);
    if (url.empty()) {
        return "The url address should not be empty.";
    }
    if (!IsValidTaskUrl(url)) {
        return "The url address invalid.";
    }
    m_entry.m_strUrl = url;
    m_entry.m_strRename.clear();
    // A duplicate gives back the same sentence the dialog shows.
    if (AddTask() == 1) {
        return kDuplicateMessage;
    }
    OnTaskQueued();
    return {};
}

}  // namespace tamsel
