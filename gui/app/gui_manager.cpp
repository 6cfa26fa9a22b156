/*
 * Runs the desktop program around one object. The constructor opens the user's pipe and starts a
 * receive thread whose records reach slotProcessIPCMsg on the GUI thread. startGui reads the
 * configuration into rules_ and builds the hidden tray, which owns the window and its pages. Each
 * daemon record is decoded and either turned into a signal whose slot works on the tray (show,
 * hide, alert, conflict, level) or passed to an ack handler with an AckEffects bundle that routes
 * page changes, saves and log entries back here. slotCleanUp tears everything down once, whichever
 * of the destructor, main or aboutToQuit calls it first.
 */
#include "gui_manager.h"

#include <unistd.h>

#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QTranslator>

#include <cstdlib>
#include <utility>

#include "about_dialog.h"
#include "common_utility.h"
#include "firewall_window.h"
#include "gui_pipe_open.h"
#include "ip_rule.h"
#include "port_rule.h"
#include "program_rule.h"
#include "security_rule.h"
#include "shared/config_store.h"
#include "shared/debug_log.h"
#include "system_tray_icon.h"

namespace {

// The state texts of the rule entries, translated where the entry is made.
[[maybe_unused]] const char* const kStateTexts[] = {QT_TRANSLATE_NOOP("GuiManager", "Allowed"),
                                                    QT_TRANSLATE_NOOP("GuiManager", "Blocked")};

// A function-local static gives one translator object for the whole run, so showGui can remove it,
// reload it and install it again under the same address.
QTranslator& Translator() {
    static QTranslator translator;
    return translator;
}

}  // namespace

// Only the choice between two languages exists: any language other than Korean gets the English
// pages.
GuiUrls UrlsFor(bool korean) {
    return korean ? GuiUrls{"https://www.korvel.example/vesk/help/ko/",
                            "https://www.korvel.example/vesk/license/ko/"}
                  : GuiUrls{"https://www.korvel.example/vesk/help/en/",
                            "https://www.korvel.example/vesk/license/en/"};
}

// The order matters: the pipe must exist before the thread that polls it starts, and the record
// type must be registered before a signal carrying it is connected. If createFIFO returns a
// negative value, the thread's run returns at once and no daemon command ever arrives.
GuiManager::GuiManager() {
    pipeFd_ = createFIFO();
    qRegisterMetaType<S_IPC_MSG>("S_IPC_MSG");
    ipcThread_ = new IPCThread(pipeFd_);
    connect(ipcThread_, &IPCThread::signalProcessIPCMsg, this, &GuiManager::slotProcessIPCMsg);
    ipcThread_->start(QThread::InheritPriority);
}

// slotCleanUp returns at once when cleanedUp_ is set, so calling it here after main or aboutToQuit
// already ran it does nothing a second time.
GuiManager::~GuiManager() {
    slotCleanUp();
}

// pipePath_ is derived from the process's user id when the object is built, before this runs.
int GuiManager::createFIFO() {
    return CreateGuiPipe(pipePath_.c_str());
}

// A null path returns 0 before anything is read. GetConfigData's result is read three ways:
// negative stops the start with 0, positive is a count of skipped entries that is only logged, and
// zero goes on quietly.
int GuiManager::startGui(const char* programPath) {
    if (programPath == nullptr) {
        return 0;
    }
    InitConfigManager(programPath);
    const int skipped = GetConfigData(rules_);
    if (skipped < 0) {
        VESK_DEBUG(DEBUG_ERROR, "The configuration file cannot be read \n");
        return 0;
    }
    if (skipped > 0) {
        VESK_DEBUG(DEBUG_WARNING, "%d entries cannot be read from the configuration file \n",
                   skipped);
    }
    // The tray runs with no window shown, so closing the last window must not end the event loop.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(QIcon(":/resource/images/firewall_icon_img.png"));
    QApplication::setFont(QFont("Sans", 9));
    // The translator is installed with no catalogue yet; showGui loads one when the language asks
    // for it.
    QCoreApplication::installTranslator(&Translator());
    // The tray is built with the rules read above and the queue client that the pages send their
    // requests through.
    tray_ = new SystemTrayIcon(rules_, daemon_);
    connect(tray_, &SystemTrayIcon::exitGui, this, &GuiManager::slotGuiExit);
    connect(this, &GuiManager::signalHideGui, this, &GuiManager::slotHideGui);
    connect(this, &GuiManager::signalShowGui, this, &GuiManager::slotShowGui);
    connect(this, &GuiManager::signalSetSecLevel, this, &GuiManager::slotChangeSecLevel);
    connect(this, &GuiManager::signalDisplayConflict, this, &GuiManager::slotDisplayConflict);
    connect(this, &GuiManager::signalShowAlert, this, &GuiManager::slotAlertDialog);
    // Running cleanup on aboutToQuit tears down the thread, tray and pipe while QApplication still
    // exists.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &GuiManager::slotCleanUp);
    return 1;
}

// The translation is redone on every show: the translator is always removed first and installed
// again only for Korean. For LANG "ko_KR.UTF-8" the Korean catalogue is loaded; for "en_US.UTF-8"
// or an unset LANG nothing is installed and the source texts show. A failed load is only logged
// and the translator is still installed.
void GuiManager::showGui() {
    const bool korean = IsKoreanLanguage(getenv("LANG"));
    QCoreApplication::removeTranslator(&Translator());
    const GuiUrls urls = UrlsFor(korean);
    if (korean) {
        if (!Translator().load(":/resource/translation/UI_Interface_kr")) {
            VESK_DEBUG(DEBUG_WARNING, "The Korean catalogue could not be loaded \n");
        }
        QCoreApplication::installTranslator(&Translator());
    }
    // tray_ is null after cleanup has run.
    if (tray_ != nullptr) {
        tray_->setHelpUrl(urls.help);
        tray_->aboutDialog()->setLicenseUrl(urls.license);
    }
    QMutexLocker guard(&signalMutex_);
    emit signalShowGui();
}

// firewallEnabled_ is set only here in this file; it is handed to the level and exception ack
// handlers, which write their end-user log entries only once it is true.
void GuiManager::slotShowGui() {
    if (tray_ != nullptr) {
        tray_->showGui();
    }
    firewallEnabled_ = true;
    LogManager::logEndUserMsg(EndUserEntry(6, QT_TRANSLATE_NOOP("LogEntry", "Enabling firewall"),
                                           QT_TRANSLATE_NOOP("LogEntry", "SUCCESS"), "On"));
}

// The end-user entry is written first; the hide slot then ends the event loop.
void GuiManager::stopGui() {
    LogManager::logEndUserMsg(EndUserEntry(7, QT_TRANSLATE_NOOP("LogEntry", "Closing firewall"),
                                           QT_TRANSLATE_NOOP("LogEntry", "SUCCESS"), "Off"));
    emit signalHideGui();
}

// quit returns main from app.exec, and aboutToQuit runs slotCleanUp on the way out.
void GuiManager::slotHideGui() {
    if (tray_ != nullptr) {
        tray_->hideGui();
        tray_->aboutDialog()->hide();
        tray_->firewallWindow()->hide();
        tray_->notice()->hide();
        tray_->firewallWindow()->programPage()->hideGui();
        tray_->firewallWindow()->portPage()->hideGui();
        tray_->firewallWindow()->ipPage()->hideGui();
    }
    QCoreApplication::quit();
}

// This only sends the exit request to the daemon; it does not end the event loop itself.
void GuiManager::slotGuiExit() {
    running_ = 0;
    CommonUtility::SendKorGuiExit();
}

// The receive thread is stopped and joined before the pipe descriptor is closed, so its poll never
// works on a closed descriptor. The tray, which was built with rules_, is deleted before rules_ is
// freed.
void GuiManager::slotCleanUp() {
    if (cleanedUp_) {
        return;
    }
    cleanedUp_ = true;
    if (ipcThread_ != nullptr) {
        ipcThread_->requestExit();
        ipcThread_->wait();
        delete ipcThread_;
        ipcThread_ = nullptr;
    }
    delete tray_;
    tray_ = nullptr;
    if (pipeFd_ >= 0) {
        close(pipeFd_);
        unlink(pipePath_.c_str());
        pipeFd_ = -1;
    }
    // Everything queued for the end-user log is written before the end.
    LogManager::deInit();
    DeInitConfigManager();
    FreeRuleList(rules_);
}

// The receive thread emits from its own thread, so this slot runs on the GUI thread with its own
// copy of the record.
void GuiManager::slotProcessIPCMsg(const S_IPC_MSG& msg) {
    handleIpmonitorMsg(msg);
}

// A fresh bundle is built for each ack. The page callback captures this object, so the bundle is
// only usable while this GuiManager lives; translate uses the "GuiManager" context, the same one
// kStateTexts are marked in.
AckEffects GuiManager::Effects() {
    AckEffects effects;
    effects.page = [this](const PageChange& change) { ApplyPageChange(change); };
    effects.saveRule = [](const _S_FIREWALL_RULE* rule) { return SaveLocalPolicy(rule); };
    effects.saveSecLevel = [](int level) { return SaveSecurityLevel(level); };
    effects.saveOutbound = [](int outbound) { return SaveOutBoundException(outbound); };
    effects.log = [](_S_END_USR_MSG entry) { LogManager::logEndUserMsg(std::move(entry)); };
    effects.translate = [](const char* text) {
        return QCoreApplication::translate("GuiManager", text).toStdString();
    };
    return effects;
}

// A level change goes through the level signal; every other kind is offered to the program, port
// and IP models in turn, and the || stops at the first model that returns true. A kind that no
// model takes is only logged.
void GuiManager::ApplyPageChange(const PageChange& change) {
    if (change.kind == PageChange::SetSecLevel) {
        emit signalSetSecLevel(change.level);
        return;
    }
    if (tray_ == nullptr) {
        return;
    }
    // Each model takes the changes of its kind.
    FireWallWindow* window = tray_->firewallWindow();
    const bool applied = window->programPage()->model()->apply(change) ||
                         window->portPage()->model()->apply(change) ||
                         window->ipPage()->model()->apply(change);
    if (!applied) {
        VESK_DEBUG(DEBUG_WARNING, "No table takes a change of kind %d \n",
                   static_cast<int>(change.kind));
    }
}

// Always returns 1. The rule acks take ownership of the decoded rule by move. On MonitorReady,
// SendPID returns 1 only when there is no message queue, and the GUI then ends.
int GuiManager::handleIpmonitorMsg(const _S_IPC_MSG& msg) {
    DaemonMessage decoded = DecodeDaemonMessage(msg);
    switch (decoded.command) {
        case DaemonCommand::Show:
            showGui();
            break;
        case DaemonCommand::Hide:
            stopGui();
            break;
        case DaemonCommand::ProgramAlert:
            emit signalShowAlert(QString::fromStdString(decoded.name),
                                 QString::fromStdString(decoded.path),
                                 QString::fromStdString(decoded.destination));
            break;
        case DaemonCommand::SecLevelAck:
            HandleSecLevelAck(decoded.result, decoded.level, firewallEnabled_, Effects());
            break;
        case DaemonCommand::Conflict:
            emit signalDisplayConflict();
            break;
        case DaemonCommand::ExcStatusAck:
            HandleExecStatusAck(decoded.result, decoded.status, firewallEnabled_, Effects());
            break;
        case DaemonCommand::ProgramRuleAck:
            HandleProgramRuleAck(std::move(decoded.rule), decoded.result, Effects());
            break;
        case DaemonCommand::PortRuleAck:
            HandlePortRuleAck(std::move(decoded.rule), decoded.result, Effects());
            break;
        case DaemonCommand::IpRuleAck:
            HandleIpRuleAck(std::move(decoded.rule), decoded.result, Effects());
            break;
        case DaemonCommand::MonitorReady:
            if (CommonUtility::SendPID() == 1) {
                QCoreApplication::quit();
            }
            break;
        case DaemonCommand::Ignored:
            break;
    }
    return 1;
}

void GuiManager::slotChangeSecLevel(int level) {
    if (tray_ != nullptr) {
        tray_->firewallWindow()->securityPage()->changeSecLevel(static_cast<_E_SEC_LEVEL>(level));
    }
}

void GuiManager::slotDisplayConflict() {
    if (tray_ != nullptr) {
        tray_->firewallWindow()->securityPage()->displayConflictMsg();
    }
}

void GuiManager::slotAlertDialog(QString name, QString path, QString destination) {
    if (tray_ != nullptr) {
        tray_->firewallWindow()->programPage()->showProgramRuleAlert(name, path, destination);
    }
}
