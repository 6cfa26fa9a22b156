// The GUI's manager: the pipe and its receive thread, the tray (which owns
// the window and the about box), the translation and the program's life.
#pragma once

#include <unistd.h>

#include <QMutex>
#include <QObject>

#include <string>

#include "daemon_client.h"
#include "daemon_messages.h"
#include "ipc_thread.h"
#include "shared/ipc_message.h"
#include "shared/rule_records.h"

class SystemTrayIcon;

class GuiManager : public QObject {
    Q_OBJECT
  public:
    GuiManager();
    ~GuiManager() override;

    // 1 once the configuration is read and the tray (hidden) is built; 0 on
    // failure.
    int startGui(const char* programPath);
    int createFIFO();
    void showGui();
    void stopGui();
    int handleIpmonitorMsg(const _S_IPC_MSG& msg);

    SystemTrayIcon* tray() const { return tray_; }
    bool firewallEnabled() const { return firewallEnabled_; }

  signals:
    void signalShowGui();
    void signalHideGui();
    void signalShowAlert(QString name, QString path, QString destination);
    void signalSetSecLevel(int level);
    void signalDisplayConflict();

  public slots:
    void slotProcessIPCMsg(const S_IPC_MSG& msg);
    void slotShowGui();
    void slotHideGui();
    void slotGuiExit();
    void slotCleanUp();
    void slotChangeSecLevel(int level);
    void slotDisplayConflict();
    void slotAlertDialog(QString name, QString path, QString destination);

  private:
    AckEffects Effects();
    void ApplyPageChange(const PageChange& change);

    QMutex signalMutex_;
    int running_ = 1;
    RuleList rules_;
    QueueDaemonClient daemon_;  // what the pages send and store
    bool firewallEnabled_ = false;
    SystemTrayIcon* tray_ = nullptr;
    IPCThread* ipcThread_ = nullptr;
    int pipeFd_ = -1;
    const std::string pipePath_ = UserPipePath(getuid());
    bool cleanedUp_ = false;
};

// The help start page and the open-source licence page, per language.
struct GuiUrls {
    const char* help;
    const char* license;
};
GuiUrls UrlsFor(bool korean);
