#include "app/CQuilletApp.h"

#include <libxml/parser.h>

#include <cstdio>

#include "app/CMainFrame.h"
#include "app/SingleInstance.h"
#include "base/CurlGlobal.h"
#include "chrome/AppIcon.h"
#include "chrome/BitmapFiles.h"
#include "chrome/MessageBoxes.h"
#include "chrome/SkinMagic.h"
#include "dialogs/CAboutDlg.h"
#include "service/ExtractionService.h"
#include "service/ServiceContract.h"
#include "service/ServiceLog.h"
#include "tasks/TaskMessageSeam.h"
#include "view/CQuilletView.h"

namespace tamsel {

CQuilletApp::CQuilletApp(int& argc, char** argv) : QApplication(argc, argv) {
    SetApplicationNames();
    setQuitOnLastWindowClosed(true);
}

void CQuilletApp::SetApplicationNames() {
    setApplicationName(QStringLiteral("Tamsel"));
    setApplicationVersion(QStringLiteral("2.0"));
    setDesktopFileName(QStringLiteral("tamsel"));
}

QStringList CQuilletApp::CommandLineAddresses() const {
    QStringList addresses = arguments().mid(1);
    addresses.removeIf([](const QString& argument) {
        return argument.trimmed().isEmpty() || argument.startsWith(QLatin1Char('-'));
    });
    return addresses;
}

CQuilletApp::~CQuilletApp() {
    // The window (and with it every worker) goes before the service it talks to.
    m_pMainWnd.reset();
    m_service.reset();
}

bool CQuilletApp::InitInstance() {
    // The transfer and parser libraries are set up once, before any worker starts.
    EnsureCurlGlobalInit();
    xmlInitParser();

    const QStringList addresses = CommandLineAddresses();
    QString notTaken;
    if (HandToRunningInstance(addresses, &notTaken)) {
        if (!notTaken.isEmpty()) {
            std::fprintf(stderr, "Tamsel: %s\n", notTaken.toLocal8Bit().constData());
        }
        return false;
    }

    // The program keeps no settings of its own between runs; only the task list is kept.
    setOrganizationName(QStringLiteral("Local AppWizard-Generated Applications"));

    StartExtractionService();
    InstallWidgetMessageBoxes();

    setWindowIcon(LoadAppIcon());
    m_pDocument = std::make_unique<CQuilletDoc>();
    m_pMainWnd = std::make_unique<CMainFrame>();
    if (!m_pMainWnd->OnCreate()) {
        // Neither the first instance nor able to reach one: never end without a word.
        const QString reason = m_pMainWnd->CreateFailure();
        m_pMainWnd.reset();
        SayWhyNotStarted(reason.isEmpty() ? QStringLiteral("Its main window could not be made.")
                                          : reason);
        return false;
    }
    connect(m_pMainWnd.get(), &CMainFrame::AboutRequested, this, &CQuilletApp::OnAppAbout);
    m_pMainWnd->GetActiveView()->Resolver().Guard().UseOwnService(m_service.get());
    // The tasks of the last run come back (and continue) before the window shows.
    m_pMainWnd->GetActiveView()->KeepTasksIn(
        std::make_unique<CTaskStore>(DefaultTaskStoreFolder()));

    const QString programFolder = GetProgramFolder();
    if (!programFolder.isEmpty()) {
        InitSkinMagicLib(this);
        LoadSkinFile(programFolder + QStringLiteral("blue.smf"));
        SetWindowSkin(m_pMainWnd.get(), QStringLiteral("MainFrame"));
        SetDialogSkin(QStringLiteral("Dialog"));
    }

    m_pMainWnd->show();
    m_pMainWnd->AddAddresses(addresses);
    return true;
}

void CQuilletApp::StartExtractionService() {
    // Bound before anything else runs. When the port is taken, the resolver's guard uses
    // its holder only if it proves itself, and binds this service once the port is free.
    m_service = std::make_unique<ExtractionService>();
    if (!m_service->Start(ServicePort())) {
        qCWarning(lcService) << "the extraction service could not start on" << kServiceHost
                             << "port" << ServicePort() << "-"
                             << QString::fromStdString(m_service->StartFailure());
    }
}

void CQuilletApp::SayWhyNotStarted(const QString& reason) {
    m_nExitCode = 1;
    const QString text = QStringLiteral("Tamsel cannot start. ") + reason;
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
    ShowMessageBox(text.toStdString(), "Message", MB_OK | MB_ICONWARNING);
}

int CQuilletApp::Run() {
    return InitInstance() ? exec() : m_nExitCode;
}

void CQuilletApp::OnAppAbout() {
    CAboutDlg about(m_pMainWnd.get());
    about.exec();
}

}  // namespace tamsel
