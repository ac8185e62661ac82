#pragma once
// Brings a task into a state the way the program would get it there: straight when the
// move is allowed, else through DownLoading (Wait -> DownLoading -> Finish, ...).

#include <string>

#include "tasks/TaskStates.h"
#include "tasks/TaskTable.h"

namespace testsupport {

inline bool DriveTaskTo(tamsel::CTaskTable& table, int row, int state) {
    const char* why = "set by the test";
    const int now = table.GetTaskState(row);
    if (now == state || tamsel::IsTaskMoveAllowed(now, state)) {
        return table.SetTaskState(row, state, why);
    }
    return table.SetTaskState(row, tamsel::TASK_DOWNLOADING, why) &&
           table.SetTaskState(row, state, why);
}

// Adds a waiting task for `url` under the user's own `name` (so no title is read), saving
// into `folder`; returns its row, -1 when it was refused.
inline int AddNamedTask(tamsel::CTaskTable& table, const std::string& folder,
                        const std::string& url, const std::string& name) {
    table.Entry() = {folder, url, name};
    return table.AddTask() == 0 ? table.GetItemCount() - 1 : -1;
}

}  // namespace testsupport
