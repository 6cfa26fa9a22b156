#include "desktop_open.h"

#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QStringList>

#include <wayland-client.h>

#include <cstring>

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

// Whether this program's Wayland compositor, if it has one, leaves the
// windows' title bars to its clients: it offers no xdg-decoration manager
// (GNOME's does not; sway's, KDE's and other wlroots ones do). Asked on a
// connection of its own, closed before Qt makes its own.
bool CompositorLeavesTitleBarsToClients() {
    // A socket handed over by a compositor (WAYLAND_SOCKET) serves one
    // connection only: it is left to Qt.
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
        !qEnvironmentVariableIsEmpty("WAYLAND_SOCKET")) {
        return false;
    }
    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr) {
        return false;  // Qt will not draw on it either
    }
    bool decorates = false;
    static const wl_registry_listener kListener = {
        [](void* found, wl_registry*, uint32_t, const char* interface, uint32_t) {
            if (std::strcmp(interface, "zxdg_decoration_manager_v1") == 0) {
                *static_cast<bool*>(found) = true;
            }
        },
        [](void*, wl_registry*, uint32_t) {},
    };
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kListener, &decorates);
    const bool answered = wl_display_roundtrip(display) >= 0;
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return answered && !decorates;
}

}  // namespace

void DrawWithoutOpenGL() {
    if (!qEnvironmentVariableIsEmpty(kBufferIntegration)) {
        return;  // the user's own setting
    }
    // Qt draws a title bar of its own only through a buffer integration: where
    // the compositor draws none (GNOME), a window drawn without one could not be
    // moved or closed with the pointer. There the memory is the price.
    if (CompositorLeavesTitleBarsToClients()) {
        return;
    }
    qputenv(kBufferIntegration, "none");
    gDrawingSetHere = true;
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
