#pragma once
// One task, whole: everything the program knows of it, kept under its task number. The
// list draws its cells from these records, the store keeps them between runs, and no
// code reads a drawn cell back as data.

#include <cstdint>
#include <string>

#include "download/MediaFetcher.h"
#include "tasks/TaskStates.h"

namespace tamsel {

struct TaskRecord {
    int nTaskId = 0;  // the task number: also the fetcher slot and the id in reports
    // Changed only by CTaskTable::SetTaskState, which checks the move.
    int nState = TASK_WAIT;
    std::string strPageUrl;   // the address the user gave
    std::string strMediaUrl;  // the media address the page gave; "" until it resolved
    std::string strFolder;    // the target folder
    std::string strFileName;  // the file's name, as it is or will be
    // The user typed the name with a video extension: it is theirs, not the media's.
    bool bOwnName = false;
    // The user chose the name (typed in the New Task dialog): no page title replaces it.
    bool bNamedByUser = false;
    // The file name the page's title gives; "" until (unless) a title arrived.
    std::string strTitleName;
    // The service marked the media as a stream: every Start downloads it so.
    bool bStream = false;
    // What a run left to continue: the part file and how to trust it. While a download
    // runs, what its reports last said (FetchReport::resume).
    FetchResume resume;
    std::string strReason;  // why the task failed; "" unless it did
    // The size shown: the announced length, or what arrived when none was announced.
    std::uint64_t nSize = 0;
    bool bSizeKnown = false;
    // The progress shown: bytes received of nLength (0: unknown).
    std::uint64_t nReceived = 0;
    std::uint64_t nLength = 0;
    bool bProgressKnown = false;
    // Seconds since the epoch: when the task was added and when its state last changed.
    std::int64_t nAddedAt = 0;
    std::int64_t nChangedAt = 0;
};

}  // namespace tamsel
