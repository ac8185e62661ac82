/*
 * Builds the native messaging manifests that browsers read to find and start the host program, and
 * writes them into each browser's per-user folder. CommonManifest supplies the fields every
 * manifest shares. ChromiumHostManifest and FirefoxHostManifest each add the one list that names
 * which extension may start the host. InstallBrowserHosts writes three targets in order through
 * WriteManifest and stops at the first failure. InstallBrowserHostsCommand first checks that the
 * host program sits beside the running program. IsOurCaller checks a browser's start-up arguments
 * against the same extension identities the manifests name.
 */
#include "app/BrowserHosts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryFile>
#include <cerrno>
#include <cstdio>

#include "base/ErrnoText.h"

namespace tamsel {

namespace {
// The fields both browsers' manifests share; "stdio" makes the browser talk to the program at
// `path` over its standard input and output.
QJsonObject CommonManifest(const QString& hostPath) {
    return QJsonObject{
        {QStringLiteral("name"), QLatin1String(kNativeHostName)},
        {QStringLiteral("description"), QStringLiteral("Hands pages from the browser to Tamsel")},
        {QStringLiteral("path"), hostPath},
        {QStringLiteral("type"), QStringLiteral("stdio")},
    };
}

// Writes `manifest` as `written` in `folder`; "" on success, otherwise why not.
QString WriteManifest(const QString& folder, const QByteArray& manifest, QString& written) {
    // `written` is set before any step can fail, so the caller can name the file in its message
    // even when the folder could not be made.
    written = folder + QLatin1Char('/') + QLatin1String(kNativeHostName) + QStringLiteral(".json");
    if (!QDir().mkpath(folder)) {
        return QStringLiteral("its folder cannot be made");
    }
    // Written beside its name and renamed over it: rename() replaces whatever holds the
    // name, a link included, where QSaveFile would write through a link to its target.
    QTemporaryFile file(written + QStringLiteral(".XXXXXX"));
    // Owner read/write, read-only for group and others. Any failed step returns Qt's error text,
    // and the temporary file is deleted when `file` goes out of scope because auto-removal is
    // still on.
    if (!file.open() || file.write(manifest) != manifest.size() || !file.flush() ||
        !file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                             QFile::ReadOther)) {
        return file.errorString();
    }
    file.close();
    // The file is closed first so every byte is in place under the temporary name before it takes
    // the final one. A failed rename is reported through errno's text.
    if (::rename(QFile::encodeName(file.fileName()).constData(),
                 QFile::encodeName(written).constData()) != 0) {
        return QString::fromStdString(ErrnoText(errno));
    }
    // Once the rename has moved the file into place, auto-removal is turned off so
    // QTemporaryFile's destructor leaves it alone.
    file.setAutoRemove(false);
    return {};
}
}  // namespace

// Scheme, extension id and a trailing slash. IsOurCaller compares this exact string, and the
// allowed_origins list holds it, so the two always agree.
QString ChromiumExtensionOrigin() {
    return QStringLiteral("chrome-extension://%1/").arg(QLatin1String(kChromiumExtensionId));
}

QByteArray ChromiumHostManifest(const QString& hostPath) {
    QJsonObject manifest = CommonManifest(hostPath);
    manifest.insert(QStringLiteral("allowed_origins"), QJsonArray{ChromiumExtensionOrigin()});
    return QJsonDocument(manifest).toJson();
}

QByteArray FirefoxHostManifest(const QString& hostPath) {
    QJsonObject manifest = CommonManifest(hostPath);
    manifest.insert(QStringLiteral("allowed_extensions"),
                    QJsonArray{QLatin1String(kGeckoExtensionId)});
    return QJsonDocument(manifest).toJson();
}

// The size checks come before indexing, so an empty list or a single argument is simply not ours.
// A match for either browser is enough.
bool IsOurCaller(const QStringList& arguments) {
    return (!arguments.isEmpty() && arguments[0] == ChromiumExtensionOrigin()) ||
           (arguments.size() >= 2 && arguments[1] == QLatin1String(kGeckoExtensionId));
}

QStringList InstallBrowserHosts(const QString& home, const QString& configHome,
                                const QString& hostPath, QString& failure) {
    // An empty configHome, as with XDG_CONFIG_HOME unset, falls back to ~/.config. The Firefox
    // folder always lies under `home` regardless.
    const QString config = configHome.isEmpty() ? home + QStringLiteral("/.config") : configHome;
    const struct {
        QString folder;
        QByteArray manifest;
    } targets[] = {
        {config + QStringLiteral("/chromium/NativeMessagingHosts"), ChromiumHostManifest(hostPath)},
        {config + QStringLiteral("/google-chrome/NativeMessagingHosts"),
         ChromiumHostManifest(hostPath)},
        {home + QStringLiteral("/.mozilla/native-messaging-hosts"), FirefoxHostManifest(hostPath)},
    };
    // Order matters. If google-chrome fails, `written` holds only the chromium path and Firefox is
    // never tried.
    QStringList written;
    for (const auto& target : targets) {
        QString path;
        const QString why = WriteManifest(target.folder, target.manifest, path);
        if (!why.isEmpty()) {
            failure = QStringLiteral("%1 (%2)").arg(path, why);
            break;
        }
        written << path;
    }
    return written;
}

// QCoreApplication comes first because applicationDirPath() needs it. A host program that is
// missing or not executable writes nothing and exits with 1.
int InstallBrowserHostsCommand(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString host = QCoreApplication::applicationDirPath() + QLatin1Char('/') +
                         QLatin1String(kNativeHostProgram);
    if (!QFileInfo(host).isExecutable()) {
        std::fprintf(stderr, "tamsel: the browser host %s is missing\n", qPrintable(host));
        return 1;
    }
    QString failure;
    const QStringList written = InstallBrowserHosts(
        QDir::homePath(), qEnvironmentVariable("XDG_CONFIG_HOME"), host, failure);
    // Files already written are listed even when a later one failed, so the user sees which exist.
    for (const QString& path : written) {
        std::printf("%s\n", qPrintable(path));
    }
    if (!failure.isEmpty()) {
        std::fprintf(stderr, "tamsel: could not write %s\n", qPrintable(failure));
        return 1;
    }
    return 0;
}

}  // namespace tamsel
