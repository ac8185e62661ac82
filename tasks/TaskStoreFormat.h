#pragma once
// The kept task list as bytes: a JSON document with a format name and a version, every
// record field by name. Reading is strict: anything missing, of the wrong kind or out of
// range makes the whole store unreadable, so a damaged store is never half believed.

#include <QByteArray>
#include <string>
#include <vector>

#include "tasks/TaskRecord.h"

namespace tamsel {

inline constexpr int kTaskStoreVersion = 1;

// What the store keeps: the records in row order, the number the next task gets, and
// the page addresses still waiting for the service, in queue order.
struct KeptTasks {
    std::vector<TaskRecord> records;
    int nNextTaskId = 0;
    std::vector<std::string> waitingPages;
};

// Compact, without a final newline: no prefix of it is a store.
QByteArray SerializeKeptTasks(const KeptTasks& kept);
// False with `why` (for the user and the log) when the bytes are not a store of this
// version or an older one.
bool ParseKeptTasks(const QByteArray& bytes, KeptTasks& kept, std::string& why);

}  // namespace tamsel
