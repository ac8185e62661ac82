#pragma once
// The states a task can be in and the moves between them. A task changes state only
// through CTaskTable::SetTaskState, which asks IsTaskMoveAllowed and refuses the rest.

namespace tamsel {

// Task state codes; a row's image index is its state.
enum TaskState {
    TASK_FAILED = 0,
    TASK_DOWNLOADING = 1,
    TASK_STOP = 2,
    TASK_FINISH = 3,
    TASK_WAIT = 4,
};
inline constexpr int kTaskStateCount = 5;
inline constexpr const char* kTaskStateTexts[kTaskStateCount] = {"Failed", "DownLoading", "Stop",
                                                                 "Finish", "Wait"};

// Whether a task in `from` may go to `to`. Staying in a state is no move and always
// allowed. The moves that exist:
//   Wait        -> DownLoading  its page gave a media address, or a kept task continues
//   Wait        -> Failed       its page could not be resolved
//   DownLoading -> Finish | Stop | Failed   the download's end
//   Stop        -> DownLoading  Start continues it
//   Failed      -> DownLoading  Start retries its media address
//   Failed      -> Wait         Start sends a page that never resolved back to the queue
// A finished task stays finished.
bool IsTaskMoveAllowed(int from, int to);

// "Wait", "DownLoading", ...; "unknown state" for a code that names none.
const char* TaskStateName(int state);

}  // namespace tamsel
