/*
 * Serves the task records as a Qt table, and m_rows is its only storage. Each cell's text, tooltip
 * and the extra state, id and reason roles are worked out from the row's record each time they are
 * read. Row changes are wrapped in Qt's begin/end insert, remove or reset calls so attached views
 * stay in step. Edits made in place are announced through RowChanged or RedrawItems.
 */
#include "tasks/TaskListModel.h"

#include "download/SpeedText.h"

namespace tamsel {

namespace {

// Qt shows a tooltip that looks like markup as rich text. Reasons and cells carry text
// from pages and servers: it is shown as written, never as markup.
QString TooltipText(const std::string& text) {
    QString shown = QString::fromStdString(text);
    // Text without '<' cannot be taken for markup and is returned as is. Other text is escaped and
    // wrapped in a pre-wrap paragraph, so its spaces and line breaks survive as rich text.
    if (!shown.contains(u'<')) {
        return shown;
    }
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + shown.toHtmlEscaped() +
           QStringLiteral("</p>");
}

}  // namespace

std::string TaskCellText(const TaskRecord& record, int column) {
    switch (column) {
        case COL_FILE_NAME:
            return record.strFileName;
        case COL_SIZE:
            return record.bSizeKnown ? FormatSize(record.nSize) : std::string("0 K");
        case COL_PROGRESS:
            // A failed download shows nothing of what came before its failure.
            if (record.nState == TASK_FAILED && !record.strMediaUrl.empty()) {
                return "0%";
            }
            return record.bProgressKnown ? FormatPercent(record.nReceived, record.nLength)
                                         : std::string("0 %");
        case COL_SOURCE:
            return record.strPageUrl;
        case COL_FLV:
            return record.strMediaUrl;
        default:
            // COL_STATE and any column outside the enum land here and show no text.
            return {};  // the state shows as the row's icon
    }
}

CTaskListModel::CTaskListModel(QObject* parent) : QAbstractTableModel(parent) {}

bool CTaskListModel::IsValid(int row, int column) const {
    // With the default column of 0, a row-only check passes for any existing row.
    return row >= 0 && row < GetItemCount() && column >= 0 && column < kTaskColumnCount;
}

int CTaskListModel::AppendRecord(TaskRecord record) {
    // The index is taken before the push, so it is the new row's: with 3 rows, the appended one is
    // row 3.
    const int row = GetItemCount();
    beginInsertRows(QModelIndex(), row, row);
    m_rows.push_back(std::move(record));
    endInsertRows();
    return row;
}

void CTaskListModel::ResetRecords(std::vector<TaskRecord> records) {
    beginResetModel();
    m_rows = std::move(records);
    endResetModel();
}

void CTaskListModel::DeleteItem(int row) {
    if (!IsValid(row)) {
        return;
    }
    beginRemoveRows(QModelIndex(), row, row);
    m_rows.erase(m_rows.begin() + row);
    endRemoveRows();
}

void CTaskListModel::DeleteAllItems() {
    // On an empty list the reset is skipped, so views get no signal when nothing changes.
    if (m_rows.empty()) {
        return;
    }
    beginResetModel();
    m_rows.clear();
    endResetModel();
}

const TaskRecord* CTaskListModel::RecordAt(int row) const {
    return IsValid(row) ? &m_rows[row] : nullptr;
}

int CTaskListModel::RowOfTask(int taskId) const {
    // A linear scan: if task numbers repeat, the first matching row wins.
    for (int row = 0; row < GetItemCount(); ++row) {
        if (m_rows[row].nTaskId == taskId) {
            return row;
        }
    }
    return -1;
}

void CTaskListModel::SetState(int row, int state) {
    // Setting the state a row already has emits nothing.
    if (!IsValid(row) || m_rows[row].nState == state) {
        return;
    }
    m_rows[row].nState = state;
    RowChanged(row);
}

void CTaskListModel::RowChanged(int row) {
    // The whole row is announced, since the icon and the tooltip of every column may depend on any
    // field.
    Q_EMIT dataChanged(index(row, 0), index(row, kTaskColumnCount - 1));
}

std::string CTaskListModel::GetItemText(int row, int column) const {
    return IsValid(row, column) ? TaskCellText(m_rows[row], column) : std::string();
}

int CTaskListModel::GetItemImage(int row) const {
    return IsValid(row) ? m_rows[row].nState : -1;
}

int CTaskListModel::GetItemData(int row) const {
    // A missing row gives 0 here but -1 from GetItemImage.
    return IsValid(row) ? m_rows[row].nTaskId : 0;
}

std::string CTaskListModel::GetItemReason(int row) const {
    return IsValid(row) ? m_rows[row].strReason : std::string();
}

void CTaskListModel::RedrawItems() {
    if (!m_rows.empty()) {
        // With no rows, index(GetItemCount() - 1, ...) would name row -1, so nothing is emitted.
        Q_EMIT dataChanged(index(0, 0), index(GetItemCount() - 1, kTaskColumnCount - 1));
    }
}

int CTaskListModel::rowCount(const QModelIndex& parent) const {
    // The table is flat: only the invisible root has rows, and a valid parent has none.
    return parent.isValid() ? 0 : GetItemCount();
}

int CTaskListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kTaskColumnCount;
}

QVariant CTaskListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || !IsValid(index.row(), index.column())) {
        return {};
    }
    const TaskRecord& row = m_rows[index.row()];
    switch (role) {
        case Qt::DisplayRole:
            return QString::fromStdString(TaskCellText(row, index.column()));
        case Qt::ToolTipRole: {
            // A failed row tells why wherever the pointer rests on it; a waiting one what
            // it waits for.
            if (!row.strReason.empty()) {
                return TooltipText(row.strReason);
            }
            // Without an installed note, or when it returns "", the tooltip falls back to the
            // cell's own text.
            const std::string note = m_rowNote ? m_rowNote(index.row()) : std::string();
            return TooltipText(note.empty() ? TaskCellText(row, index.column()) : note);
        }
        case kTaskReasonRole:
            return QString::fromStdString(row.strReason);
        case kTaskStateRole:
            return row.nState;
        case kTaskIdRole:
            return row.nTaskId;
        case Qt::TextAlignmentRole:
            return int(Qt::AlignHCenter | Qt::AlignVCenter);
        default:
            return {};
    }
}

QVariant CTaskListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // The section is bounds-checked before kTaskColumnTitles is indexed.
    if (orientation == Qt::Horizontal && section >= 0 && section < kTaskColumnCount) {
        if (role == Qt::DisplayRole) {
            return QString::fromLatin1(kTaskColumnTitles[section]);
        }
        if (role == Qt::TextAlignmentRole) {
            return int(Qt::AlignHCenter | Qt::AlignVCenter);
        }
    }
    return {};
}

Qt::ItemFlags CTaskListModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

}  // namespace tamsel
