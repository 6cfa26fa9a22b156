#include "desktop_open.h"

#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QStringList>

namespace {

constexpr const char* kBufferIntegration = "QT_WAYLAND_CLIENT_BUFFER_INTEGRATION";
bool gDrawingSetHere = false;

// xdg-open, in this program's environment less the drawing setting made here.
void StartXdgOpen(const QString& url) {
    QProcess process;
    process.setProgram("xdg-open");
    process.setArguments({url});
    if (gDrawingSetHere) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(kBufferIntegration);
        process.setProcessEnvironment(environment);
    }
    process.startDetached();
}

}  // namespace

void DrawWithoutOpenGL() {
    if (qEnvironmentVariableIsEmpty(kBufferIntegration)) {
        qputenv(kBufferIntegration, "none");
        gDrawingSetHere = true;
    }
}

bool IsDrawingWithoutOpenGLMessage(const QString& message) {
    return gDrawingSetHere && message.startsWith("Failed to load client buffer integration: none");
}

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
        StartXdgOpen(url);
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
        StartXdgOpen(url);
    }
}
