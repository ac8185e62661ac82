#pragma once
// The task records in their rows, as the task list control shows them: the only copy of
// the tasks. Every cell is drawn from its row's record. Display-free, so the task table
// and its tests run without a screen.

#include <QAbstractTableModel>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tasks/TaskRecord.h"
#include "tasks/TaskStates.h"

namespace tamsel {

enum TaskColumn {
    COL_STATE = 0,
    COL_FILE_NAME = 1,
    COL_SIZE = 2,
    COL_PROGRESS = 3,
    COL_SOURCE = 4,
    COL_FLV = 5,
};
inline constexpr int kTaskColumnCount = 6;
inline constexpr const char* kTaskColumnTitles[kTaskColumnCount] = {
    "", "File Name", "Size", "Progress", "Source Address", "Flv Address"};
inline constexpr int kTaskColumnWidths[kTaskColumnCount] = {36, 120, 60, 100, 300, 500};

// Extra roles of the model, beside Qt::DisplayRole (the cell text).
inline constexpr int kTaskStateRole = Qt::UserRole + 1;  // int: the row's state code
inline constexpr int kTaskIdRole = Qt::UserRole + 2;     // int: the row's task number
// QString: why the task failed, in the user's words; empty unless it failed. Also the
// row's tooltip in every column.
inline constexpr int kTaskReasonRole = Qt::UserRole + 3;

// The text a cell of `record` shows in `column`.
std::string TaskCellText(const TaskRecord& record, int column);

class CTaskListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit CTaskListModel(QObject* parent = nullptr);

    int GetItemCount() const { return static_cast<int>(m_rows.size()); }
    // Appends a row holding `record`; returns its index.
    int AppendRecord(TaskRecord record);
    // Puts `records` in place of every row at once (a list read from the store).
    void ResetRecords(std::vector<TaskRecord> records);
    void DeleteItem(int row);
    void DeleteAllItems();
    // The record of a row; null when there is no such row.
    const TaskRecord* RecordAt(int row) const;
    const std::vector<TaskRecord>& Records() const { return m_rows; }
    // The row of a task number; -1 when none.
    int RowOfTask(int taskId) const;
    // Changes the record of `row` and redraws the row; false when there is no such row.
    // The state is not the change's to make: the table moves it (SetState).
    template <typename Change>
    bool Update(int row, Change&& change) {
        if (!IsValid(row)) {
            return false;
        }
        TaskRecord& record = m_rows[row];
        const int state = record.nState;
        std::forward<Change>(change)(record);
        record.nState = state;
        RowChanged(row);
        return true;
    }
    // Only CTaskTable::SetTaskState calls this, once it has checked the move.
    void SetState(int row, int state);

    // The list control's terms, read from the records: cell texts (UTF-8), image index
    // (the state), item data (the task number), the failure reason.
    std::string GetItemText(int row, int column) const;
    int GetItemImage(int row) const;
    int GetItemData(int row) const;
    std::string GetItemReason(int row) const;
    // Asks every view of the model to repaint all rows.
    void RedrawItems();
    // What a row's tooltip says when the task has no failure reason: asked each time
    // the tooltip is read, so it is as it is then; "" leaves the cell's own text.
    using RowNote = std::function<std::string(int row)>;
    void SetRowNote(RowNote note) { m_rowNote = std::move(note); }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    bool IsValid(int row, int column = 0) const;
    void RowChanged(int row);

    std::vector<TaskRecord> m_rows;
    RowNote m_rowNote;
};

}  // namespace tamsel
