/*
 * Builds and runs the main window. Its constructor fixes the frame's size. OnCreate then claims
 * the single-instance marker, builds the task view, menus, status bar and command bar, centres the
 * window and starts three timers, with the view's initial update last. Menu items and the command
 * bar both route through OnCommand, which handles About and Exit here and passes everything else
 * to the view. The one-second timer refreshes the speed pane, the Scroll Lock pane and the service
 * notice; the other two drive the view's resolver. Addresses from a second start, a browser or a
 * drop all become tasks in the view, and each path checks m_pView first.
 */
#include "app/CMainFrame.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMenuBar>
#include <QMimeData>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QTimerEvent>

#include "app/LockKeys.h"
#include "app/SingleInstance.h"
#include "chrome/CDialogBarEx.h"
#include "chrome/CommandIds.h"
#include "service/ServiceContract.h"
#include "tasks/ServiceGuard.h"
#include "view/CQuilletView.h"

namespace tamsel {

namespace {

// A status pane always as wide as the widest text it shows ("SCRL"), whether it shows
// it now or not, in whatever padding and frame the skin gives it.
class CIndicatorPane : public QLabel {
public:
    // Fit runs in the constructor so the pane has its final width before it is shown, whatever
    // text it later holds.
    CIndicatorPane(const QString& widest, QWidget* parent) : QLabel(parent), m_strWidest(widest) {
        Fit();
    }

protected:
    // A new style or font changes how wide the widest text draws, so the width is measured again.
    void changeEvent(QEvent* event) override {
        QLabel::changeEvent(event);
        if (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange) {
            Fit();
        }
    }

private:
    // Shows the widest text briefly, reads sizeHint, then restores the current text. The fixed
    // width keeps the panes from shifting as "SCRL" appears and vanishes. ensurePolished comes
    // first so the style's font and padding are part of the measure.
    void Fit() {
        ensurePolished();
        const QString shown = text();
        setText(m_strWidest);
        const int width = sizeHint().width();
        setText(shown);
        setFixedWidth(width);
    }

    QString m_strWidest;
};

}  // namespace

CMainFrame::CMainFrame() {
    PreCreateWindow();
}

// StopTimers zeroes each id it kills, so running after closeEvent already stopped them kills
// nothing twice.
CMainFrame::~CMainFrame() {
    StopTimers();
}

void CMainFrame::PreCreateWindow() {
    // Height adjustable only; no maximise button; the caption never changes.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("Tamsel"));
    // Minimum and maximum share kWidth, so only the height can change, between kMinHeight and
    // kHeight.
    setMinimumSize(kWidth, kMinHeight);
    setMaximumSize(kWidth, kHeight);
    resize(kWidth, kHeight);
    setContextMenuPolicy(Qt::NoContextMenu);  // the command bar cannot be hidden
}

// The marker comes first. If Set fails, nothing else is built and CreateFailure gives the marker's
// reason.
bool CMainFrame::OnCreate() {
    m_marker = new CInstanceMarker(this);
    if (!m_marker->Set()) {
        return false;
    }
    connect(m_marker, &CInstanceMarker::ActivateRequested, this,
            &CMainFrame::ActivateFromSecondInstance);
    connect(m_marker, &CInstanceMarker::AddressesReceived, this, &CMainFrame::AddAddresses);
    // A handler function rather than a signal, because the marker needs the returned reason at
    // once to answer the browser.
    m_marker->SetTakeHandler([this](const QString& address) { return TakeAddress(address); });
    connect(m_marker, &CInstanceMarker::NotTakenReported, this,
            [this](const QString& notice) { statusBar()->showMessage(notice); });
    setAcceptDrops(true);

    // The view is made before the menus and status bar, since the Edit menu's aboutToShow and the
    // timers reach into m_pView.
    m_pView = new CQuilletView(this);
    setCentralWidget(m_pView);
    CreateMenus();
    CreateStatusBar();

    m_wndCommandBar = new CDialogBarEx(this);
    m_wndCommandBar->LoadSkinBitmaps();
    addToolBar(Qt::TopToolBarArea, m_wndCommandBar);
    connect(m_wndCommandBar, &CDialogBarEx::Command, this, &CMainFrame::OnCommand);

    // Centres a kWidth by kHeight rectangle on the available area. For an area of 1920x1040 at the
    // origin, the centre is (959, 519) and the top-left becomes (645, 270).
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(0, 0), QSize(kWidth, kHeight));
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    // Timers start only once every part they touch exists.
    StartTimers();
    m_pView->OnInitialUpdate();
    return true;
}

// A null marker means OnCreate never got that far, so the text is empty and the caller falls back
// to its own message.
QString CMainFrame::CreateFailure() const {
    return m_marker != nullptr ? m_marker->Failure() : QString();
}

void CMainFrame::CreateMenus() {
    QMenuBar* bar = menuBar();
    // Every item forwards its id to OnCommand, the same path the command bar's Command signal
    // takes.
    auto add = [this](QMenu* menu, const char* text, int id) {
        QAction* action = menu->addAction(QString::fromLatin1(text));
        connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
        return action;
    };
    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    QAction* newTask = add(file, "&New", ID_FILE_NEW);
    newTask->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    // With ApplicationShortcut, Ctrl+N also works while another window of the application is
    // active.
    newTask->setShortcutContext(Qt::ApplicationShortcut);
    file->addSeparator();
    add(file, "E&xit", ID_APP_EXIT);

    QMenu* edit = bar->addMenu(QStringLiteral("&Edit"));
    add(edit, "&Select All", ID_EDIT_SELECT_ALL);
    edit->addSeparator();
    add(edit, "&Delete Selected", ID_TASK_DELETE);
    add(edit, "Delete Finished Task", ID_TASK_DELETE_FINISHED);
    edit->addSeparator();
    m_actOpenTarget = add(edit, "Open Target Task", ID_OPEN_TARGET);
    m_actOpenTarget->setEnabled(false);
    // The item follows the selection seen when the context menu last opened.
    connect(edit, &QMenu::aboutToShow, this,
            [this] { m_pView->OnUpdateOpenTarget(m_actOpenTarget); });

    QMenu* action = bar->addMenu(QStringLiteral("&Action"));
    add(action, "&Start", ID_TASK_START);
    add(action, "&Stop", ID_TASK_STOP);

    QMenu* help = bar->addMenu(QStringLiteral("&Help"));
    add(help, "&About Quillet...", ID_APP_ABOUT);
}

void CMainFrame::CreateStatusBar() {
    QStatusBar* bar = statusBar();
    bar->setMinimumHeight(kStatusMinHeight);
    bar->setSizeGripEnabled(false);
    // Without the size grip the last pane would end on the window's edge, and its
    // right border (and the skin's item frame, drawn around it) with it.
    bar->setContentsMargins(0, 0, kStatusRightMargin, 0);
    auto pane = [bar](const QString& text, int width) {
        auto* label = new QLabel(text, bar);
        // At least the pane's width; wider where the font needs it to show the whole text.
        label->setMinimumWidth(width);
        label->setFrameShape(QFrame::Panel);
        label->setFrameShadow(QFrame::Sunken);
        bar->addPermanentWidget(label);
        return label;
    };
    // Index 0 stays null so pane numbers follow positions from the left with the message area
    // first; StatusPane(0) therefore returns null.
    m_panes[0] = nullptr;  // the bar's own message area stretches over the rest
    m_panes[1] = pane(QStringLiteral("Download Speed :"), kPaneWidth);
    m_panes[2] = pane(QStringLiteral("0 KB"), kPaneWidth);
    // Pane 3 gets its frame by hand because it is a CIndicatorPane, not made by the `pane` helper.
    m_panes[3] = new CIndicatorPane(QStringLiteral("SCRL"), bar);
    m_panes[3]->setFrameShape(QFrame::Panel);
    m_panes[3]->setFrameShadow(QFrame::Sunken);
    m_panes[3]->setAlignment(Qt::AlignCenter);
    bar->addPermanentWidget(m_panes[3]);
    ShowLockKeys();
}

void CMainFrame::ShowLockKeys() {
    // Blank where the display cannot tell, as when Scroll Lock is off.
    const bool on = IsScrollLockOn().value_or(false);
    m_panes[3]->setText(on ? QStringLiteral("SCRL") : QString());
}

// Any index outside 0..3 returns null.
QLabel* CMainFrame::StatusPane(int pane) const {
    return pane >= 0 && pane < 4 ? m_panes[pane] : nullptr;
}

void CMainFrame::StartTimers() {
    // The ids let timerEvent tell the three timers apart. startTimer returns 0 when it fails, and
    // StopTimers skips a 0; TimersRunning looks only at the first id.
    m_timerIds[0] = startTimer(kSpeedTimerMs);
    m_timerIds[1] = startTimer(kRetryTimerMs);
    m_timerIds[2] = startTimer(kResumeTimerMs);
}

void CMainFrame::StopTimers() {
    for (int& id : m_timerIds) {
        if (id != 0) {
            killTimer(id);
            id = 0;
        }
    }
}

// Until the view exists, every timer event is dropped, including any not started here.
void CMainFrame::timerEvent(QTimerEvent* event) {
    if (!m_pView) {
        return;
    }
    const int id = event->timerId();
    // Each one-second tick refreshes the speed text, the Scroll Lock pane and the service notice
    // together.
    if (id == m_timerIds[0]) {
        m_panes[2]->setText(QString::fromStdString(m_pView->GetSpeedText()));
        ShowLockKeys();
        ShowServiceNotice();
    } else if (id == m_timerIds[1]) {
        m_pView->Resolver().RetryAfterNavError();
    } else if (id == m_timerIds[2]) {
        m_pView->Resolver().ResumeDeferred();
    } else {
        // Timers not started here go to the base class.
        QMainWindow::timerEvent(event);
    }
}

void CMainFrame::ShowServiceNotice() {
    // Stays while pages wait for the service's port or while a page is read; a menu's
    // hint may have wiped it.
    const CLinkResolver& resolver = m_pView->Resolver();
    const QString notice = QString::fromStdString(resolver.StatusNotice());
    // A notice already on show is not written again, so the per-second check repaints nothing
    // while it is unchanged.
    if (notice == statusBar()->currentMessage()) {
        return;
    }
    if (notice.isEmpty()) {
        // Only the notice it showed goes; another message (a second start's) stays.
        if (!m_strServiceNotice.isEmpty() && statusBar()->currentMessage() == m_strServiceNotice) {
            statusBar()->clearMessage();
            statusBar()->setToolTip(QString());
        }
        m_strServiceNotice.clear();
        return;
    }
    // Remembering the text lets a later empty notice clear only this message.
    m_strServiceNotice = notice;
    statusBar()->showMessage(notice);
    // The tooltip explains the taken port only while the resolver reports the service blocked; for
    // any other notice it is cleared.
    const std::string why =
        resolver.IsServiceBlocked() ? ServicePortTakenMessage(ServicePort()) : std::string();
    statusBar()->setToolTip(QString::fromStdString(why));
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    // The view can veto the close; the timers keep running in that case.
    if (m_pView && !m_pView->CanExit()) {
        event->ignore();
        return;
    }
    // Timers stop before the window hides, so no tick touches a window on its way out.
    StopTimers();
    hide();
    event->accept();
}

void CMainFrame::OnCommand(int id) {
    switch (id) {
        case ID_APP_ABOUT:
            Q_EMIT AboutRequested();
            return;
        case ID_APP_EXIT:
            close();
            return;
        default:
            if (m_pView) {
                m_pView->OnCommand(id);
            }
    }
}

void CMainFrame::ActivateFromSecondInstance() {
    // Only the minimised flag is removed and active is added, then the window is shown, raised and
    // given focus.
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    showNormal();
    raise();
    activateWindow();
}

void CMainFrame::AddAddresses(const QStringList& addresses) {
    if (!m_pView) {
        return;
    }
    // Each address is converted to std::string for the view; an empty list adds nothing.
    std::vector<std::string> urls;
    for (const QString& address : addresses) {
        urls.push_back(address.toStdString());
    }
    m_pView->AddTasksFromAddresses(urls);
}

QString CMainFrame::TakeAddress(const QString& address) {
    if (!m_pView) {
        return QStringLiteral("Tamsel is not ready yet.");
    }
    // An empty string from the view means the task was added, and it becomes the marker's "taken"
    // answer.
    return QString::fromStdString(m_pView->AddTaskFromBrowser(address.toStdString()));
}

void CMainFrame::dragEnterEvent(QDragEnterEvent* event) {
    // Only drops the view can read an address from are accepted, so other content shows the
    // refusal cursor.
    if (m_pView && !CQuilletView::DroppedAddress(event->mimeData()).empty()) {
        event->acceptProposedAction();
    }
}

void CMainFrame::dropEvent(QDropEvent* event) {
    const std::string address = m_pView ? CQuilletView::DroppedAddress(event->mimeData()) : "";
    if (address.empty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // The dialog opens once the drop has ended, so the browser is not kept waiting.
    QTimer::singleShot(0, m_pView, [view = m_pView, address] { view->OnNewTask(address); });
}

}  // namespace tamsel
