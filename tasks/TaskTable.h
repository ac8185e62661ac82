#pragma once
// The task table: the task records (one per task, in their rows) and every operation on
// them that needs no display. The view widget derives from it.

#include <QItemSelectionModel>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/UiQueue.h"
#include "download/MediaFetcher.h"
#include "tasks/ResolverHost.h"
#include "tasks/TaskListModel.h"
#include "tasks/TaskStore.h"
#include "tasks/TitleAtMove.h"

namespace tamsel {

class CTaskTable;

// The three task-entry strings, exchanged as one block with the New Task dialog.
struct TaskEntryStrings {
    std::string m_strSaveFolder;  // target folder
    std::string m_strUrl;         // page address
    std::string m_strRename;      // the user's own file name as typed; empty when none
};

// Receives the workers' reports and hands them to the table on the user-interface
// thread (the thread that made it), in the order each worker posted them. A report
// travels as a copy, so the table never reads a running worker's state.
class CTaskReportPump : public FetchReportSink {
public:
    explicit CTaskReportPump(CTaskTable& table);
    void PostFetchProgress(const FetchReport& report) override;
    void RequestCredentials(std::shared_ptr<CredentialsRequest> request) override;

private:
    struct Report {
        FetchReport fetch;
        std::shared_ptr<CredentialsRequest> credentials;
    };
    void Deliver(Report report);

    CTaskTable& m_table;
    CUiQueue<Report> m_reports;
};

class CTaskTable : public CResolverHost {
public:
    CTaskTable();
    ~CTaskTable() override;
    CTaskTable(const CTaskTable&) = delete;
    CTaskTable& operator=(const CTaskTable&) = delete;

    // The strings of the next New Task, filled in by the New Task dialog.
    TaskEntryStrings& Entry() { return m_entry; }
    const TaskEntryStrings& Entry() const { return m_entry; }

    // --- Rows (the list control's store) ---
    CTaskListModel& TaskModel() { return m_taskModel; }
    const CTaskListModel& TaskModel() const { return m_taskModel; }
    QItemSelectionModel& TaskSelection() { return m_taskSelection; }
    int GetItemCount() const { return m_taskModel.GetItemCount(); }
    bool IsRowSelected(int row) const;
    int GetSelectedCount() const;
    void SelectRow(int row, bool selected);
    // The row most recently selected; deselection and deletion keep it.
    int LastSelectedRow() const { return m_nLastSelected; }
    // The row selected now when exactly one is; -1 otherwise.
    int SelectedRow() const;

    // The record of a row; null when there is no such row.
    const TaskRecord* RecordAt(int row) const { return m_taskModel.RecordAt(row); }
    // The one way a task changes state: the move is checked against the table of moves
    // (IsTaskMoveAllowed), refused and logged when impossible, and written to the log as
    // "task N Wait→DownLoading (why)". Staying in a state changes nothing. True when the
    // task is in `state` afterwards.
    bool SetTaskState(int row, int state, const std::string& why);
    void FailTask(int row, const std::string& reason) override;
    void TellUser(const std::string& text) override;
    int GetTaskState(int row) const;
    int TaskIdAt(int row) const override;
    // Records the media address of a task (and the service's stream mark) without
    // starting anything.
    void SetMediaUrl(int row, const std::string& mediaUrl, bool stream = false);
    bool StartFoundMedia(int row, const std::string& mediaUrl, bool stream) override;
    int FindRowByTaskId(int taskId) const;
    int AnyTaskInState(int state, int selectedOnly) const;
    int FindRowByUrl(const std::string& url) const override;
    int HasRowWithUrl(const std::string& url) const;
    // Adds the task of Entry(): 0 when added, 1 when its address is queued already.
    int AddTask();
    // Addresses from outside the dialog (command line, a second start): each one is
    // checked as the dialog checks it and goes the dialog's road into the folder the
    // dialog offers, named after its page. Returns how many were accepted.
    int AddTasksFromAddresses(const std::vector<std::string>& addresses);
    // An address handed over from a web browser: the same checks and road, but the
    // outcome is answered to the browser instead of shown in a box. "" when the task
    // was added, otherwise the message the dialog would have shown.
    std::string AddTaskFromBrowser(const std::string& address);
    void ForgetTaskUrl(const std::string& url);
    // The number the next task gets; numbers are never reused.
    int NextTaskId() const { return m_nNextTaskId; }
    // The target folder of the task of a page address, "" when none.
    std::string FolderFor(const std::string& pageUrl) const;

    // --- The queue of page addresses to resolve, and its cursor ---
    const std::vector<std::string>& UrlQueue() const { return m_urlQueue; }
    int QueuePos() const { return m_nQueuePos; }
    std::string NextQueuedUrl() const override;
    bool MoveQueuePast(const std::string& url) override;
    void SkipQueuedUrl() override;

    // --- Downloads ---
    // Starts the download of a task from its record: its media address, folder, name and
    // stream mark, continuing from the part file its last run left when that is of the
    // same address. `stream` marks the media as a stream for this and later Starts.
    void StartFetcher(const std::string& mediaUrl, const std::string& fileName, int taskId,
                      bool stream = false);
    void StopTask(int row);
    // Downloads running: a started download raises it, its end lowers it once.
    int Running() const override { return m_nRunning; }
    void RaiseRunning() override;

    // --- Reports and texts ---
    // A worker's report: the row takes the name, size, progress, reason and part file
    // record the report carries.
    void OnFetchProgress(const FetchReport& report);
    // The total rate of the running downloads over the last few seconds; "0 KB" when
    // nothing arrived in that time.
    std::string GetSpeedText() const;
    std::string GetSpeedText(std::uint32_t nowTick) const;
    virtual void OnCredentialsRequest(std::shared_ptr<CredentialsRequest> request);

    // --- Titles and naming ---
    // Reads the page's title (any thread) and hands the name it gives to the task of the
    // page on the user-interface thread.
    void FetchPageTitle(const std::string& pageUrl);
    // The title's name, reserved against the folder and the other tasks; "" while none.
    std::string GetTitleFileName(const std::string& pageUrl) const;
    std::string TitleFor(const std::string& pageUrl) const;  // the filed title name, or ""
    // Why the row's task failed, as the user is told; "" when no reason was filed.
    std::string FailureReasonAt(int row) const;

    // --- Commands on existing tasks ---
    void OnStart();
    void OnStop();
    void OnDelete();
    void OnDeleteFinished();
    void OnSelectAll();
    void OnOpenTarget();
    // Enter or a double-click on a row: a finished file opens in its application,
    // any other row does what Open Target does.
    void OnOpenRow(int row);
    int CanExit();
    // The New command after the dialog was confirmed with a non-empty address.
    void NewTaskConfirmed();

    // Stops every download and waits for every worker and title thread to end; the part
    // files stay, and the kept list (if any) is saved with them, so the next start
    // continues. Called before the table goes; afterwards no thread reports to it.
    void ShutdownWorkers();

    // --- The kept list ---
    // Keeps the tasks in `store` from now on. The tasks it kept come back in their rows
    // and order with their numbers; those that ran or waited come back waiting and
    // continue by themselves within the download limit, from their part files when these
    // are still the ones they left; pages that waited for the service are queued again
    // in order. From then on every change is saved: at once when a task changes state or
    // comes or goes, at most once a second while bytes flow. A store that could not be
    // read is set aside and the user is told once.
    void KeepTasksIn(std::unique_ptr<CTaskStore> store);
    // The list as the store keeps it: the records (a running download's part file as it
    // stands), the next number and the pages waiting for the service.
    KeptTasks SnapshotTasks() const;
    // Hands the list to the store now; SaveTasksSoon within a second.
    void SaveTasksNow();
    void SaveTasksSoon();
    CTaskStore* Store() const { return m_pStore.get(); }

    // How long a download may take to connect and may stay silent before it fails.
    void SetFetchTimeouts(std::chrono::milliseconds connect, std::chrono::milliseconds idle) {
        m_fetchConnectTimeout = connect;
        m_fetchIdleTimeout = idle;
    }
    // The first pause before a download's transient failure is tried again
    // (MediaFetcher::SetRetries); tests shorten it.
    void SetFetchRetryPause(std::chrono::milliseconds pause) { m_fetchRetryPause = pause; }
    // How long a download waits before making its part file for the title read under
    // way; a later title names the file at its move. For tests.
    void SetTitleWaitAtStart(std::chrono::milliseconds most) { m_titleWaitAtStart = most; }

    // Slot access for the list painting, the commands and tests.
    MediaFetcher* FetcherInSlot(int taskId) const;
    int SlotCount() const { return static_cast<int>(m_pFetchers.size()); }

protected:
    // The view's hooks: message boxes, repaint, the file manager and the resolver.
    virtual int ShowMessage(const std::string& text, unsigned style);
    void RepaintList() override { m_taskModel.RedrawItems(); }
    virtual void OpenTargetInShell(const std::string& folder, const std::string& path,
                                   bool fileExists);
    // Opens a downloaded file with the desktop's default application.
    virtual void OpenFileInShell(const std::string& path);
    // A row entered TASK_FINISH or TASK_FAILED from another state.
    virtual void OnTaskEnded(int row, int state);
    // A new task was queued: whoever resolves the queue takes it up.
    virtual void OnTaskQueued() {}
    // Why the task of a page address, still without its media address, waits (its page
    // is being read, every download place is taken); "" when unsaid. Whoever resolves
    // the queue knows.
    virtual std::string WaitNoteFor(const std::string& pageUrl) const;

private:
    void LowerRunning();
    // Puts the kept list in place of the rows (KeepTasksIn).
    void RestoreTasks(KeptTasks kept);
    // Starts the waiting tasks that already have their media address (kept ones), in
    // row order, while fewer than the limit run.
    void StartWaitingDownloads();
    // A title read on a worker, filed in the record of its page's task unless the user
    // named it; a download under way takes it when its file moves into place.
    void FileTitle(const std::string& pageUrl, const std::string& name);
    // The row's filed title name, reserved against the folder and the other tasks; ""
    // while none.
    std::string ReservedTitleName(int row) const;
    // Takes the fetcher out of its slot, stopped and joined; returns what it leaves
    // to resume.
    FetchResume RetireFetcher(int taskId);
    // Whether another row of the same folder holds `name` (`exceptRow` aside).
    bool NameTakenByRow(const std::string& folder, const std::string& name, int exceptRow) const;
    std::string ReserveName(const std::string& folder, const std::string& name,
                            int exceptRow) const;
    // Puts a page address at the end of the queue again, for another resolution.
    void RequeueUrl(const std::string& url);
    // Takes url out of the queue, keeping the cursor on the address it points at.
    void EraseQueuedUrl(const std::string& url);
    void StartTitleThread(const std::string& pageUrl);
    // Starts the title read of the record's page once per run, unless the user named the
    // task or its title is in.
    void ReadTitleOnce(const TaskRecord& record);
    // The task's download no longer waits at its move for a title read.
    void SettleTitle(int taskId);
    // Makes the default download folder again when `folder` is it and it has gone.
    static void EnsureDefaultFolder(const std::string& folder);
    void OpenTargetOfRow(int row);
    std::string TargetFolderOf(int row) const;

    TaskEntryStrings m_entry;
    std::vector<std::string> m_urlQueue;
    int m_nNextTaskId = 0;
    int m_nQueuePos = 0;
    int m_nRunning = 0;
    // The running downloads, in the slot of their task number; grows with the numbers.
    std::vector<std::unique_ptr<MediaFetcher>> m_pFetchers;
    // Per task number, the title name its latest download asks for at the move.
    std::map<int, std::shared_ptr<CTitleAtMove>> m_titlesAtMove;
    int m_nLastSelected = -1;

    CTaskListModel m_taskModel;
    QItemSelectionModel m_taskSelection;
    std::unique_ptr<CTaskReportPump> m_reportPump;
    struct TitleReport {
        std::string strPageUrl;
        std::string strName;
    };
    CUiQueue<TitleReport> m_titleReports;

    // Serials of slot fetchers whose terminal report has been handled.
    std::set<std::uint64_t> m_endedSerials;
    // Per task number, what the latest report of its running download said of its bytes:
    // the speed text counts from these, never from the worker.
    struct ReportedBytes {
        std::uint64_t serial = 0;
        std::uint64_t received = 0;
        std::uint64_t startOffset = 0;
        std::uint32_t startTick = 0;
    };
    std::map<int, ReportedBytes> m_reportedBytes;
    // Bytes received by all downloads, sampled by the speed text: per fetcher serial the
    // count seen last, and the running total at each sample time.
    mutable std::map<std::uint64_t, std::uint64_t> m_speedSeen;
    mutable std::vector<std::pair<std::uint32_t, std::uint64_t>> m_speedSamples;
    mutable std::uint64_t m_nSpeedTotal = 0;

    std::unique_ptr<CTaskStore> m_pStore;
    std::unique_ptr<QTimer> m_pSaveTimer;  // the once-a-second save while bytes flow

    std::chrono::milliseconds m_fetchConnectTimeout{30000};
    std::chrono::milliseconds m_fetchIdleTimeout{60000};
    std::chrono::milliseconds m_fetchRetryPause{MediaFetcher::kFirstRetryPause};
    std::chrono::milliseconds m_titleWaitAtStart{3000};

    std::atomic<bool> m_bCancelTitles{false};
    struct TitleThread {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<TitleThread> m_titleThreads;
    std::set<std::string> m_titlesAsked;    // pages whose title read began this run
    std::set<std::string> m_titlesPending;  // and whose read has not ended
};

}  // namespace tamsel
