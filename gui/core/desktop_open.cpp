#include "desktop_open.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

void OpenWithDesktop(const QString& url) {
    if (url.isEmpty()) {
        return;
    }
    // The user's own service manager starts the handler when there is one: it
    // (a browser, a file manager) then lives in the user's session, not beside
    // this program, which ends with the daemon.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty() || !QFileInfo::exists(runtime + "/systemd/private") ||
        QStandardPaths::findExecutable("systemd-run").isEmpty()) {
        QProcess::startDetached("xdg-open", {url});
        return;
    }
    QStringList arguments = {"--user", "--quiet", "--collect"};
    for (const char* name :
         {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "LANG"}) {
        if (qEnvironmentVariableIsSet(name)) {
            arguments << QString("--setenv=%1=%2").arg(name, qEnvironmentVariable(name));
        }
    }
    arguments << "xdg-open" << url;
    if (!QProcess::startDetached("systemd-run", arguments)) {
        QProcess::startDetached("xdg-open", {url});
    }
}
