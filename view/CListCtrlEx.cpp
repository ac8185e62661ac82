/*
 * Paints the task list cell by cell and keeps its tooltips current. A CellPainter delegate hands
 * each cell to PaintCell. PaintCell reads the row's state code from column 0 and, in the progress
 * column, turns the cell text into a bar width through ParseProgressPercent and MulDiv and into a
 * caption through ProgressCellText. viewportEvent shows tooltips. RefreshTooltip reads them again
 * on every dataChanged of the model and on a 250 ms timer while one is shown. setModel and
 * setSelectionModel move these connections when the model or the selection model is replaced.
 */
#include "view/CListCtrlEx.h"

#include <QApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <cctype>
#include <climits>
#include <cstdint>

#include "tasks/TaskListModel.h"

namespace tamsel {

// Example: " 42%" skips the blank and gives 42, "-7%" gives -7, "abc%" gives 0 because no digit is
// read, and "42" gives -1. Reading stops at the first non-digit, so "4x2%" gives 4.
int ParseProgressPercent(const std::string& text) {
    if (text.empty() || text.back() != '%') {
        return -1;
    }
    const std::string number = text.substr(0, text.size() - 1);
    std::size_t i = 0;
    while (i < number.size() && std::isspace(static_cast<unsigned char>(number[i]))) {
        ++i;
    }
    bool negative = false;
    if (i < number.size() && (number[i] == '+' || number[i] == '-')) {
        negative = number[i] == '-';
        ++i;
    }
    // Accumulating in 64 bits lets value * 10 be formed before it is capped at INT_MAX, so
    // negating the capped value still fits an int.
    std::int64_t value = 0;
    for (; i < number.size() && std::isdigit(static_cast<unsigned char>(number[i])); ++i) {
        // Saturate instead of overflowing: a huge number still fills the bar.
        value = std::min<std::int64_t>(value * 10 + (number[i] - '0'), INT_MAX);
    }
    return static_cast<int>(negative ? -value : value);
}

int MulDiv(int number, int numerator, int denominator) {
    if (denominator == 0) {
        return -1;
    }
    // The product of two ints always fits in 64 bits. Rounding works on its magnitude, so halves
    // go away from zero: MulDiv(50, 201, 100) is (10050 + 50) / 100 = 101, and MulDiv(-50, 201,
    // 100) is -101.
    const std::int64_t product = static_cast<std::int64_t>(number) * numerator;
    std::int64_t magnitude = product < 0 ? -product : product;
    const std::int64_t divisor = denominator < 0 ? -static_cast<std::int64_t>(denominator)
                                                 : static_cast<std::int64_t>(denominator);
    magnitude = (magnitude + divisor / 2) / divisor;
    const bool negative = (product < 0) != (denominator < 0);
    const std::int64_t result = negative ? -magnitude : magnitude;
    if (result > INT_MAX || result < INT_MIN) {
        return -1;
    }
    return static_cast<int>(result);
}

QString ProgressCellText(int state, const QString& cellText) {
    // A code outside 0 to kTaskStateCount - 1 falls back to the cell text, so kTaskStateTexts is
    // never indexed out of range.
    if (state == TASK_DOWNLOADING || state < 0 || state >= kTaskStateCount) {
        return cellText;
    }
    return QString::fromLatin1(kTaskStateTexts[state]);
}

namespace {

class CellPainter : public QStyledItemDelegate {
public:
    explicit CellPainter(CListCtrlEx* list) : QStyledItemDelegate(list), m_list(list) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        m_list->PaintCell(painter, option, index);
    }

private:
    CListCtrlEx* m_list;
};

}  // namespace

CListCtrlEx::CListCtrlEx(QWidget* parent) : QTableView(parent) {
    // The colours come from the palette once; later palette changes do not reach them.
    const QPalette pal = QApplication::palette();
    m_clrProgressText = pal.color(QPalette::Active, QPalette::WindowText);
    m_clrProgressBack = pal.color(QPalette::Active, QPalette::Base);
    m_clrSelectedBack = pal.color(QPalette::Active, QPalette::Button);
    m_clrProgressBar = pal.color(QPalette::Active, QPalette::Light);
    m_clrText = pal.color(QPalette::Active, QPalette::WindowText);

    setItemDelegate(new CellPainter(this));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(true);
    setWordWrap(false);
    setTextElideMode(Qt::ElideNone);
    setSortingEnabled(false);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalHeader()->hide();
    // Rows as high as a list row for the font: the text and a small margin.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Example: a font 13 pixels high gives rows of 17, and one 16 high gives rows of 20.
    verticalHeader()->setDefaultSectionSize(std::max(fontMetrics().height() + 4, 17));
    horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setStretchLastSection(false);

    m_tipTimer.setInterval(250);
    connect(&m_tipTimer, &QTimer::timeout, this, &CListCtrlEx::RefreshTooltip);
}

// The old model is disconnected first so that it no longer drives RefreshTooltip once it is
// replaced; a null model leaves no connection at all.
void CListCtrlEx::setModel(QAbstractItemModel* model) {
    if (QAbstractItemModel* old = this->model()) {
        disconnect(old, &QAbstractItemModel::dataChanged, this, &CListCtrlEx::RefreshTooltip);
    }
    QTableView::setModel(model);
    if (model) {
        connect(model, &QAbstractItemModel::dataChanged, this, &CListCtrlEx::RefreshTooltip);
    }
}

bool CListCtrlEx::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::Leave) {
        // Whatever tooltip shows next belongs to another widget.
        m_tipIndex = QPersistentModelIndex();
        m_tipTimer.stop();
    }
    if (event->type() != QEvent::ToolTip) {
        return QTableView::viewportEvent(event);
    }
    const auto* help = static_cast<QHelpEvent*>(event);
    // A persistent index follows its row when rows above it are inserted or removed, and it
    // becomes invalid when its own row is removed; RefreshTooltip relies on that.
    m_tipIndex = QPersistentModelIndex(indexAt(help->pos()));
    m_tipPos = help->globalPos();
    // Over empty space, or over a cell without a tooltip, any tooltip is hidden and tracking
    // stops. Returning true still keeps QTableView from showing a tooltip of its own.
    if (!m_tipIndex.isValid() || m_tipIndex.data(Qt::ToolTipRole).toString().isEmpty()) {
        m_tipIndex = QPersistentModelIndex();
        m_tipTimer.stop();
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    QToolTip::showText(m_tipPos, m_tipIndex.data(Qt::ToolTipRole).toString(), viewport(),
                       visualRect(m_tipIndex));
    m_tipTimer.start();
    return true;
}

void CListCtrlEx::RefreshTooltip() {
    if (!m_tipTimer.isActive()) {
        return;  // no tooltip of ours is shown
    }
    // The tooltip has been hidden by some other path, so the cell is forgotten and later
    // dataChanged signals leave it hidden.
    if (!QToolTip::isVisible()) {
        m_tipIndex = QPersistentModelIndex();
        m_tipTimer.stop();
        return;
    }
    const QString text =
        m_tipIndex.isValid() ? m_tipIndex.data(Qt::ToolTipRole).toString() : QString();
    if (text.isEmpty()) {  // its row was deleted, or it has nothing to say now
        QToolTip::hideText();
        m_tipTimer.stop();
    } else if (text != QToolTip::text()) {
        QToolTip::showText(m_tipPos, text, viewport(), visualRect(m_tipIndex));
    }
}

void CListCtrlEx::AddCenteredColumn(int column) {
    // The check reads m_nProgressColumn as it is at this call, so SetProgressColumn must come
    // first. Changing the progress column later does not remove a column added here.
    if (column >= 1 && column <= 5 && column != m_nProgressColumn) {
        m_centeredColumns.append(column);
    }
}

void CListCtrlEx::SetStateImages(const QList<QPixmap>& images) {
    m_stateImages = images;
    viewport()->update();
}

void CListCtrlEx::setSelectionModel(QItemSelectionModel* selectionModel) {
    if (QItemSelectionModel* old = this->selectionModel()) {
        disconnect(old, &QItemSelectionModel::selectionChanged, this,
                   &CListCtrlEx::OnSelectionChanged);
    }
    QTableView::setSelectionModel(selectionModel);
    if (selectionModel) {
        connect(selectionModel, &QItemSelectionModel::selectionChanged, this,
                &CListCtrlEx::OnSelectionChanged);
    }
}

// Only newly selected ranges count. A change that only deselects rows leaves m_nLastSelected as it
// was, even when that row is no longer selected.
void CListCtrlEx::OnSelectionChanged(const QItemSelection& selected, const QItemSelection&) {
    // Rows newly selected in one go are taken in row order; the last one counts.
    int last = -1;
    for (const QItemSelectionRange& range : selected) {
        last = std::max(last, range.bottom());
    }
    if (last >= 0) {
        m_nLastSelected = last;
    }
}

void CListCtrlEx::PaintCell(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) {
    const int column = index.column();
    const QString text = index.data(Qt::DisplayRole).toString();
    const QRect cell = option.rect;

    painter->save();
    const bool selected = option.state & QStyle::State_Selected;
    painter->fillRect(cell, selected ? m_clrSelectedBack : QColor(255, 255, 255));
    const QRect inset = cell.adjusted(1, 0, -1, 0);
    // The state is stored on column 0 of the row, so every cell of the row can read it. A row
    // without one gets -1, which matches no image and puts the cell's own text over the bar.
    const QVariant stateValue = index.siblingAtColumn(0).data(kTaskStateRole);
    const int state = stateValue.isValid() ? stateValue.toInt() : -1;

    if (column == 0) {
        // A state code with no image, or with a null one, leaves the cell blank.
        if (state >= 0 && state < m_stateImages.size() && !m_stateImages[state].isNull()) {
            painter->drawPixmap(inset.left() + 10, inset.top() + 1, m_stateImages[state]);
        }
    } else if (column == m_nProgressColumn) {
        // A text without a percent (the amount of a download of unknown length) draws
        // no bar: nothing says how far along it is.
        const int percent = ParseProgressPercent(text.toStdString());
        // Example: with an inset 100 wide that starts at x 11, "45%" gives x = 11 + 45 = 56. The
        // bar fills 45 pixels and the background fills the other 55.
        const int value = percent == -1 ? 0 : percent;
        const int x = inset.left() + MulDiv(value, inset.width(), 100);
        painter->setClipRect(inset);
        // The clamp keeps both rectangles inside the inset. A negative percent, or -1 from MulDiv,
        // gives an empty bar, and a percent over 100 gives a full one.
        const int split = std::clamp(x, inset.left(), inset.left() + inset.width());
        painter->fillRect(QRect(inset.left(), inset.top(), split - inset.left(), inset.height()),
                          m_clrProgressBar);
        painter->fillRect(
            QRect(split, inset.top(), inset.left() + inset.width() - split, inset.height()),
            m_clrProgressBack);
        painter->setPen(m_clrProgressText);
        painter->drawText(inset, Qt::AlignCenter | Qt::TextSingleLine,
                          ProgressCellText(state, text));
    } else {
        // Not clipped: a long text runs on until the next cell paints over it.
        const Qt::Alignment align =
            (m_centeredColumns.contains(column) ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignTop;
        painter->setPen(m_clrText);
        painter->drawText(inset, static_cast<int>(align | Qt::TextDontClip), text);
    }
    painter->restore();
}

}  // namespace tamsel
