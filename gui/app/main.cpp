// vesk-ui: the per-user desktop program of the firewall, started by the
// daemon in the user's session. It runs hidden until the daemon's show command
// and ends with the daemon's stop command or SIGINT/SIGTERM.
#include <sys/prctl.h>
#include <unistd.h>

#include <fcntl.h>

#include <QApplication>
#include <QSocketNotifier>

#include <csignal>

#include "desktop_open.h"
#include "guard.h"
#include "gui_manager.h"
#include "shared/debug_log.h"
#include "shared/install_paths.h"
#include "shared/ipc_message.h"
#include "shared/log_manager.h"

namespace {

// SIGINT and SIGTERM end the event loop. The handler only writes a byte; the
// loop reads it and quits, as a signal handler may call nothing else.
int gSignalPipe[2] = {-1, -1};

void signalhandler(int signo) {
    if (signo == SIGINT || signo == SIGTERM) {
        const char byte = 1;
        (void)!write(gSignalPipe[1], &byte, 1);
    }
}

// Qt's own messages (the platform plugin, the tray, the fonts) go to the GUI's
// debug log: the daemon starts this program with no terminal, and a GUI that
// cannot start must say why where an administrator looks.
void QtMessageToLog(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (IsDrawingWithoutOpenGLMessage(message)) {
        VESK_DEBUG(DEBUG_INFO, "Qt: windows are drawn in shared memory, without OpenGL");
        return;  // as asked for
    }
    const DebugLevel level = type == QtDebugMsg || type == QtInfoMsg ? DEBUG_INFO
                             : type == QtWarningMsg                  ? DEBUG_WARNING
                                                                     : DEBUG_ERROR;
    VESK_DEBUG(level, "Qt: %s", message.toLocal8Bit().constData());
}

}  // namespace

int main(int argc, char* argv[]) {
    // The product's group is this process's alone: the user's other programs
    // may not attach to it to borrow it.
    prctl(PR_SET_DUMPABLE, 0);
    LogManager::setProgram(LogProgram::Gui);
    // The logs' folder is known from here on, so that the lock's and the
    // pipe's troubles, which come before the configuration, are logged too.
    SetInstallPaths(argv[0]);
    qInstallMessageHandler(QtMessageToLog);
    DrawWithoutOpenGL();
    // One GUI per desktop user, by a lock in the user's own folder: two users'
    // sessions on one machine each have theirs.
    Guard guard(UserLockPath(getuid()));
    if (!guard.tryToRun()) {
        return 0;
    }
    QApplication app(argc, argv);
    GuiManager manager;
    if (manager.startGui(argv[0]) != 1) {
        manager.slotCleanUp();
        return 0;
    }
    if (pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        auto* notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
        signal(SIGINT, signalhandler);
        signal(SIGTERM, signalhandler);
    }
    return app.exec();
}
