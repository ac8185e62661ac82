// The kept task list with 1,000 tasks: what a save costs the user-interface thread (a
// copy of the records handed to the store's writer) and what the writer then spends,
// and how much later the window shows when it starts on 1,000 kept tasks than on none.
//
//   kept_tasks [rounds]      (default 20)

#include <QApplication>
#include <QTemporaryDir>
#include <QWindow>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "app/CMainFrame.h"
#include "bench/Median.h"
#include "tasks/TaskStore.h"
#include "view/CQuilletView.h"

using namespace tamsel;

namespace {

constexpr int kTasks = 1000;

// A list like a long-used one: mostly finished tasks, some failed or stopped.
KeptTasks LongList(const std::string& folder) {
    KeptTasks kept;
    for (int n = 0; n < kTasks; ++n) {
        TaskRecord record;
        record.nTaskId = n;
        record.nState = n % 10 == 0 ? TASK_FAILED : (n % 10 == 1 ? TASK_STOP : TASK_FINISH);
        record.strPageUrl = "https://video.example/watch?v=" + std::to_string(1000000 + n);
        record.strMediaUrl = "https://cdn.example/media/" + std::to_string(n) + "/clip.mp4";
        record.strFolder = folder;
        record.strFileName =
            "A video with a fairly long title number " + std::to_string(n) + ".mp4";
        record.strTitleName = record.strFileName;
        record.strReason = record.nState == TASK_FAILED ? "The server answered 404 Not Found." : "";
        record.nSize = record.nLength = 50000000 + n;
        record.nReceived = record.nState == TASK_FINISH ? record.nLength : record.nLength / 2;
        record.bSizeKnown = record.bProgressKnown = true;
        record.nAddedAt = record.nChangedAt = 1700000000 + n;
        kept.records.push_back(record);
    }
    kept.nNextTaskId = kTasks;
    return kept;
}

void PlantList(const std::string& storeFolder, const KeptTasks& kept) {
    std::filesystem::remove_all(storeFolder);
    if (!kept.records.empty()) {
        CTaskStore store(storeFolder);
        std::string notice;
        store.Load(notice);
        store.Save(kept);
    }
}

// From an empty process state to the window on the screen, on the list kept there.
double MillisecondsToWindow(const std::string& storeFolder) {
    const auto start = std::chrono::steady_clock::now();
    auto frame = std::make_unique<CMainFrame>();
    if (!frame->OnCreate()) {
        return -1;
    }
    frame->GetActiveView()->KeepTasksIn(std::make_unique<CTaskStore>(storeFolder));
    frame->show();
    while (frame->windowHandle() == nullptr || !frame->windowHandle()->isExposed()) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    frame.reset();
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    QTemporaryDir scratch;
    const std::string storeFolder = scratch.path().toStdString() + "/tamsel";
    const KeptTasks list = LongList(scratch.path().toStdString());

    PlantList(storeFolder, list);
    double flushMs = 0;
    {
        CMainFrame frame;
        frame.OnCreate();
        CQuilletView& view = *frame.GetActiveView();
        view.KeepTasksIn(std::make_unique<CTaskStore>(storeFolder));
        view.Store()->Flush();
        std::int64_t changed = 0;
        const double saveMs = MedianMilliseconds(rounds, [&] {
            // A list the file holds already is not written again: each round's differs.
            view.TaskModel().Update(0, [&](TaskRecord& record) { record.nChangedAt = ++changed; });
            view.SaveTasksNow();
            view.Store()->Flush();  // outside the next round's time below
        });
        const double uiMs = MedianMilliseconds(rounds, [&] { view.SaveTasksNow(); });
        view.Store()->Flush();
        flushMs = saveMs - uiMs;
        std::printf("%d tasks: a save costs the UI thread %8.3f ms (median of %d)\n",
                    view.GetItemCount(), uiMs, rounds);
        std::printf("%d tasks: serialized, written, synced and renamed in %8.3f ms\n", kTasks,
                    flushMs);
        std::printf(
            "store file: %lld bytes\n",
            static_cast<long long>(std::filesystem::file_size(storeFolder + "/tasks.json")));
    }

    const int starts = std::max(3, rounds / 4);
    std::vector<double> none;
    std::vector<double> full;
    for (int i = 0; i < starts; ++i) {
        PlantList(storeFolder, {});
        none.push_back(MillisecondsToWindow(storeFolder));
        PlantList(storeFolder, list);
        full.push_back(MillisecondsToWindow(storeFolder));
    }
    std::printf("window shown: %8.1f ms with no kept tasks, %8.1f ms with %d (median of %d)\n",
                Median(none), Median(full), kTasks, starts);
    std::printf("difference:   %8.1f ms\n", Median(full) - Median(none));
    return 0;
}
