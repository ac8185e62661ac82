#pragma once
// Where web browsers find the "tamsel.host" native messaging host, and the manifests
// that tell them which program it is and which extension alone may start it.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace tamsel {

inline constexpr const char* kNativeHostName = "tamsel.host";
inline constexpr const char* kNativeHostProgram = "tamsel-native-host";
// Fixed by the public key in browser/manifest.json and its gecko id; the build checks
// both against the extension (tests/browser).
inline constexpr const char* kChromiumExtensionId = TAMSEL_CHROMIUM_EXTENSION_ID;
inline constexpr const char* kGeckoExtensionId = TAMSEL_GECKO_EXTENSION_ID;

QString ChromiumExtensionOrigin();  // chrome-extension://<id>/

QByteArray ChromiumHostManifest(const QString& hostPath);
QByteArray FirefoxHostManifest(const QString& hostPath);

// Whether the browser that started the host is ours: Chromium passes the caller's
// origin, Firefox the manifest's path and the extension's id.
bool IsOurCaller(const QStringList& arguments);

// Writes the per-user manifests for Chromium, Google Chrome and Firefox under `home`
// (the configuration folder from XDG_CONFIG_HOME when it is set), naming
// `hostPath`. Returns the files written; `failure` names the first that could not be,
// and why.
QStringList InstallBrowserHosts(const QString& home, const QString& configHome,
                                const QString& hostPath, QString& failure);

// `Quillet --install-browser-hosts`: the per-user manifests for the host beside the
// program, each file written named on stdout. The exit code.
int InstallBrowserHostsCommand(int argc, char** argv);

}  // namespace tamsel
