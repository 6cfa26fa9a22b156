// The firewall window, the security page and the tray under a real X server.
// Run in an IPC namespace of its own (the queue the page sends on is this
// test's), with a stand-in xdg-open first in PATH that records what it opens.

#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QSlider>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QTranslator>
#include <QWheelEvent>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "about_dialog.h"
#include "alert_dialog.h"
#include "daemon_client.h"
#include "desktop_open.h"
#include "firewall_window.h"
#include "ip_rule.h"
#include "log_manager_gui.h"
#include "port_rule.h"
#include "program_rule.h"
#include "security_rule.h"
#include "shared/config_store.h"
#include "shared/file_cipher.h"
#include "shared/file_helper.h"
#include "shared/ipc_message.h"
#include "shared/log_manager.h"
#include "system_tray_icon.h"

namespace {

std::string Config(int level, int outbound) {
    return "<?xml version=\"1.0\"?>\n<ConfigurationFile><Rules><ProgramRules/><NetworkRules/>"
           "</Rules><Settings level=\"" +
           std::to_string(level) + "\" policy=\"30\" outbound=\"" + std::to_string(outbound) +
           "\"/></ConfigurationFile>\n";
}

// What the pages send and store, recorded instead of put on the daemon's
// queue; the log policy is also stored, as the pages' readers look for it.
class FakeDaemon : public DaemonClient {
  public:
    struct Sent {
        int type, request, action;
        std::string name, path;  // program name and path, port, or addresses
        bool operator==(const Sent& o) const {
            return type == o.type && request == o.request && action == o.action && name == o.name &&
                   path == o.path;
        }
    };
    std::vector<Sent> sent;

    std::vector<Sent> Take() { return std::exchange(sent, {}); }

    int sendProgramRule(const QString& name, const QString& path, _E_INTERNET_ACT action,
                        int request) override {
        sent.push_back({MSG_PROGRAM_RULE, request, action, name.toStdString(), path.toStdString()});
        return 0;
    }
    int sendPortRule(const QString& port, _E_PROTOCOL protocol, _E_INTERNET_ACT action, int request,
                     const QString& oldPort, _E_PROTOCOL, _E_INTERNET_ACT) override {
        sent.push_back({MSG_PORT_RULE, request, action,
                        port.toStdString() + "/" + std::to_string(protocol),
                        oldPort.toStdString()});
        return 0;
    }
    int sendIpRule(const QString& first, const QString& second, _E_RULE_TYPE,
                   _E_INTERNET_ACT action, int request, const QString& oldFirst,
                   const QString& oldSecond, _E_RULE_TYPE, _E_INTERNET_ACT) override {
        sent.push_back({MSG_IP_RULE, request, action, (first + "-" + second).toStdString(),
                        (oldFirst + "-" + oldSecond).toStdString()});
        return 0;
    }
    int sendSecLevel(_E_SEC_LEVEL level) override {
        sent.push_back({MSG_SEC_LEVEL, 0, level, "", ""});
        return 0;
    }
    int sendExcStatus(_E_IOBOUND_EXCEPTION status) override {
        sent.push_back({MSG_IO_BOUND, 0, status, "", ""});
        return 0;
    }
    bool saveLogPolicy(int days) override { return SaveLogPolicy(days); }
};

}  // namespace

class WidgetTest : public QObject {
    Q_OBJECT

  private:
    QString dir_;
    FakeDaemon daemon_;

    // A fresh installation whose configuration holds the level.
    void Install(int level, int outbound = 1) {
        DeInitConfigManager();
        const std::string root = dir_.toStdString();
        ReplaceFileAtomically(root + "/ConfigFile/config.xml",
                              DoEncryption(Config(level, outbound)));
        InitConfigManager((root + "/vesk-ui").c_str());
    }
    // The levels of the security-level requests sent, in order (everything
    // sent so far is taken).
    std::vector<int> SentLevels() {
        std::vector<int> levels;
        for (const FakeDaemon::Sent& sent : daemon_.Take()) {
            if (sent.type == MSG_SEC_LEVEL) {
                levels.push_back(sent.action);
            }
        }
        return levels;
    }
    using Request = FakeDaemon::Sent;
    // Every request sent so far, in order (taken).
    std::vector<Request> Requests() { return daemon_.Take(); }
    // Runs act on the widget that find gives, once it gives one (trying every
    // 100 ms for up to 5 s).
    template <typename W>
    static void WhenShown(std::function<W*()> find, std::function<void(W*)> act, int tries = 50) {
        QTimer::singleShot(100, [find, act, tries] {
            if (W* widget = find()) {
                act(widget);
            } else if (tries > 0) {
                WhenShown<W>(find, act, tries - 1);
            } else {
                qWarning("the widget never came");
            }
        });
    }
    // Runs what a person does in the next modal window of kind T, once it is
    // the active one (waiting up to 5 s).
    template <typename T = QMessageBox>
    static void InNextModal(std::function<void(T*)> act, int tries = 50) {
        QTimer::singleShot(100, [act, tries] {
            T* modal = qobject_cast<T*>(QApplication::activeModalWidget());
            if (modal != nullptr && modal->isVisible()) {
                act(modal);
            } else if (tries > 0) {
                InNextModal<T>(act, tries - 1);
            } else {
                qWarning("no %s came", T::staticMetaObject.className());
            }
        });
    }
    // Types the path into the chooser's name field and presses Return.
    static void ChooseFile(QFileDialog* chooser, const QString& path) {
        auto* name = chooser->findChild<QLineEdit*>("fileNameEdit");
        QVERIFY(name != nullptr);
        name->setText(path);
        QTest::keyClick(name, Qt::Key_Return);
    }
    // Requests sent and not yet taken.
    size_t Waiting() const { return daemon_.sent.size(); }
    // The text a rule table shows in a cell.
    static QString Cell(QWidget* root, const char* table, int row, int column) {
        return Find<QTableView>(root, table)->model()->index(row, column).data().toString();
    }
    template <typename T>
    static T* Find(QWidget* root, const char* name) {
        T* found = root->findChild<T*>(name);
        if (found == nullptr) {
            qFatal("no widget %s", name);
        }
        return found;
    }
    // Accepts the modal box that opens next.
    static void AcceptNextModal() {
        QTimer::singleShot(200, [] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                    box->accept();
                }
            }
        });
    }

  private slots:
    void initTestCase() {
        char pattern[] = "/tmp/widgettest-XXXXXX";
        dir_ = QString::fromLatin1(mkdtemp(pattern));
        QDir(dir_).mkpath("ConfigFile");
        QDir(dir_).mkpath("Logs");
        QDir(dir_).mkpath("bin");
        std::ofstream(dir_.toStdString() + "/bin/xdg-open")
            << "#!/bin/sh\necho \"$@\" >> " << dir_.toStdString() << "/opened\n"
            << "echo \"${QT_WAYLAND_CLIENT_BUFFER_INTEGRATION-unset}\" >> " << dir_.toStdString()
            << "/opened-drawing\n";
        QFile::setPermissions(dir_ + "/bin/xdg-open",
                              QFileDevice::ExeOwner | QFileDevice::ReadOwner);
        qputenv("PATH", (dir_ + "/bin:" + qgetenv("PATH")).toLocal8Bit());
    }
    void cleanupTestCase() {
        DeInitConfigManager();
        QDir(dir_).removeRecursively();
    }

    void securityPageAtLowAndMedium() {
        for (int level : {0, 1}) {
            Install(level);
            FireWallWindow window({}, daemon_);
            window.showGui();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            const bool medium = level == 1;
            auto* tabs = Find<QTabWidget>(&window, "firewallTab");
            QCOMPARE(tabs->isTabEnabled(0), medium);
            QCOMPARE(tabs->isTabEnabled(1), medium);
            QCOMPARE(Find<QCheckBox>(&window, "cExeCheck")->isEnabled(), medium);
            // Shown or hidden on the page (visible once its tab is the current one).
            QCOMPARE(Find<QLabel>(&window, "cAlert")->isHidden(), medium);
            QCOMPARE(Find<QLabel>(&window, "cAlertImage")->isHidden(), medium);
            QCOMPARE(Find<QLabel>(&window, "cDescLine2")->isHidden(), !medium);
            QCOMPARE(Find<QLabel>(&window, "cDescLine3")->isHidden(), !medium);
            QCOMPARE(Find<QLabel>(&window, "cDescLine1")->text(),
                     QString(medium ? "- Apply program rule" : "- Leave log"));
            // The window opens on the rules at Medium, on the level at Low.
            QCOMPARE(tabs->currentIndex(), medium ? 0 : 2);
            QVERIFY(SentLevels().empty());  // showing the stored level sends nothing
        }
    }

    void theWheelNeverChangesTheLevel() {
        Install(1);
        FireWallWindow window({}, daemon_);
        window.showGui();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        Find<QTabWidget>(&window, "firewallTab")->setCurrentIndex(2);
        auto* slider = Find<QSlider>(&window, "cSliderRange");
        const QPoint centre = slider->rect().center();
        QWheelEvent wheel(centre, slider->mapToGlobal(centre), QPoint(), QPoint(0, -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(slider, &wheel);
        QCOMPARE(slider->value(), 1);
        QVERIFY(SentLevels().empty());
        // The keyboard does move it, and asks for Low.
        slider->setFocus();
        QTest::keyClick(slider, Qt::Key_Down);
        QCOMPARE(slider->value(), 0);
        QTRY_VERIFY(Waiting() == 1);
        QCOMPARE(SentLevels(), std::vector<int>{SEC_LOW});
        // Until the daemon says so, the page still shows Medium.
        QVERIFY(!Find<QLabel>(&window, "cDescLine2")->isHidden());
        QVERIFY(Find<QLabel>(&window, "cAlert")->isHidden());
    }

    // A click on "Exceptions" asks for the state it shows; showing the stored
    // state asks nothing.
    void theExceptionsBoxAsksForWhatItShows() {
        Install(1, OUTBOUND_EXCEPTION_OFF);
        FireWallWindow window({}, daemon_);
        window.showGui();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        Find<QTabWidget>(&window, "firewallTab")->setCurrentIndex(2);
        auto* box = Find<QCheckBox>(&window, "cExeCheck");
        QVERIFY(!box->isChecked());
        QVERIFY(Requests().empty());
        QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(8, box->height() / 2));
        QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(8, box->height() / 2));
        const std::vector<Request> expected = {{MSG_IO_BOUND, 0, OUTBOUND_EXCEPTION_ON, "", ""},
                                               {MSG_IO_BOUND, 0, OUTBOUND_EXCEPTION_OFF, "", ""}};
        QCOMPARE(Requests(), expected);
    }

    void theConflictNoticeAsksForLow() {
        for (int level : {1, 0}) {
            Install(level);
            FireWallWindow window({}, daemon_);
            window.showGui();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            AcceptNextModal();
            window.securityPage()->displayConflictMsg();
            // From Medium the slider's move asks too: two requests; from Low one.
            const std::vector<int> expected =
                level == 1 ? std::vector<int>{SEC_LOW, SEC_LOW} : std::vector<int>{SEC_LOW};
            QCOMPARE(SentLevels(), expected);
        }
    }

    void theNoticeHidesItselfAfterFiveSeconds() {
        Install(1);
        SystemTrayIcon tray({}, daemon_);
        QElapsedTimer shown;
        shown.start();
        tray.showGui();
        QVERIFY(tray.notice()->isVisible());
        QCOMPARE(tray.notice()->text(), QString("Firewall: On"));
        // It goes by itself, and never before five seconds (a loaded machine
        // can only make it later).
        QTRY_VERIFY_WITH_TIMEOUT(!tray.notice()->isVisible(), 30000);
        QVERIFY2(shown.elapsed() >= 5000, qPrintable(QString::number(shown.elapsed())));
        QVERIFY(tray.trayIcon()->isVisible());
    }

    // Under this test's X server no tray is running: the window opens by
    // itself, so a person always has a way in. A click on the icon (what the
    // StatusNotifierItem hosts send) opens it as a double-click does.
    void withoutATrayTheWindowOpensAndAClickOpensItToo() {
        Install(1);
        SystemTrayIcon tray({}, daemon_);
        QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
        // The icon exists at every size a host asks for, none scaled up.
        const QList<QSize> sizes = tray.trayIcon()->icon().availableSizes();
        for (int size : {16, 22, 24, 32, 48, 64}) {
            QVERIFY2(sizes.contains(QSize(size, size)), qPrintable(QString::number(size)));
        }
        tray.showGui();
        QTRY_VERIFY(tray.firewallWindow()->isVisible());
        for (auto reason : {QSystemTrayIcon::Trigger, QSystemTrayIcon::DoubleClick}) {
            tray.firewallWindow()->hide();
            emit tray.trayIcon()->activated(reason);
            QTRY_VERIFY(tray.firewallWindow()->isVisible());
        }
        tray.firewallWindow()->hide();
        emit tray.trayIcon()->activated(QSystemTrayIcon::Context);  // the menu: no window
        QTest::qWait(100);
        QVERIFY(!tray.firewallWindow()->isVisible());
    }

    // A person with the keyboard or a screen reader: Escape closes the
    // window, from the window or from a table; no button is nameless.
    void escapeClosesTheWindowAndEveryButtonHasAName() {
        Install(1);
        FireWallWindow window({}, daemon_);
        window.showGui();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        for (QPushButton* button : window.findChildren<QPushButton*>()) {
            const QString said =
                button->text().isEmpty() ? button->accessibleName() : button->text();
            QVERIFY2(!said.isEmpty(), qPrintable(button->objectName()));
        }
        // Tab reaches every control a person can use on the page shown, and
        // comes back round (a table with rows does not keep it).
        window.programPage()->addRow("curl", "/usr/bin/curl", ACT_ALLOW);
        window.programPage()->addRow("ssh", "/usr/bin/ssh", ACT_BLOCK);
        window.activateWindow();
        QTRY_VERIFY(QApplication::focusWidget() != nullptr);
        QSet<QWidget*> reached;
        QWidget* start = QApplication::focusWidget();
        for (int i = 0; i < 100; ++i) {
            reached.insert(QApplication::focusWidget());
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            if (QApplication::focusWidget() == start) {
                break;
            }
        }
        QCOMPARE(QApplication::focusWidget(), start);
        for (QWidget* widget : window.findChildren<QWidget*>()) {
            if (widget->isVisible() && widget->isEnabled() &&
                (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus &&
                widget->focusProxy() == nullptr) {
                QVERIFY2(reached.contains(widget), qPrintable(widget->objectName()));
            }
        }
        QTest::keyClick(&window, Qt::Key_Escape);
        QVERIFY(!window.isVisible());
        window.showGui();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* table = window.findChild<QTableView*>("cProgramTable");
        QVERIFY(table != nullptr);
        QTest::keyClick(table, Qt::Key_Escape);
        QVERIFY(!window.isVisible());

        // The about box closes with its own button.
        AboutDialog about;
        about.showAboutDialog();
        QVERIFY(QTest::qWaitForWindowExposed(&about));
        QTest::mouseClick(Find<QPushButton>(&about, "cClose"), Qt::LeftButton);
        QVERIFY(!about.isVisible());
    }

    void f1OpensHelp() {
        Install(1);
        FireWallWindow window({}, daemon_);
        window.setHelpUrl("https://help.example/vesk");
        window.showGui();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        QTest::keyClick(&window, Qt::Key_F1);
        QTRY_VERIFY(QFile::exists(dir_ + "/opened"));
        QFile opened(dir_ + "/opened");
        QVERIFY(opened.open(QIODevice::ReadOnly));
        QCOMPARE(QString(opened.readAll()).trimmed(), QString("https://help.example/vesk"));

        // The GUI's own drawing setting is not handed to the browser it starts.
        if (qEnvironmentVariableIsEmpty("QT_WAYLAND_CLIENT_BUFFER_INTEGRATION")) {
            DrawWithoutOpenGL();
            QFile::remove(dir_ + "/opened-drawing");
            OpenWithDesktop("https://help.example/vesk");
            QTRY_VERIFY(QFile::exists(dir_ + "/opened-drawing"));
            QFile drawing(dir_ + "/opened-drawing");
            QVERIFY(drawing.open(QIODevice::ReadOnly));
            QCOMPARE(QString(drawing.readAll()).trimmed(), QString("unset"));
            QCOMPARE(qgetenv("QT_WAYLAND_CLIENT_BUFFER_INTEGRATION"), QByteArray("none"));
        }
    }

    // With a service manager of the user's, the help page is opened through
    // it (so the browser is no child of the GUI).
    void helpGoesThroughTheUsersServiceManager() {
        QFile::remove(dir_ + "/opened");
        QDir(dir_).mkpath("run/systemd");
        std::ofstream(dir_.toStdString() + "/run/systemd/private");
        std::ofstream(dir_.toStdString() + "/bin/systemd-run")
            << "#!/bin/sh\necho \"$@\" >> " << dir_.toStdString() << "/managed\n";
        QFile::setPermissions(dir_ + "/bin/systemd-run",
                              QFileDevice::ExeOwner | QFileDevice::ReadOwner);
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        const QByteArray display = qgetenv("DISPLAY");
        qputenv("XDG_RUNTIME_DIR", (dir_ + "/run").toLocal8Bit());
        OpenWithDesktop("https://help.example/vesk");
        QTRY_VERIFY(QFile::exists(dir_ + "/managed"));
        QFile managed(dir_ + "/managed");
        QVERIFY(managed.open(QIODevice::ReadOnly));
        const QString arguments = QString(managed.readAll()).trimmed();
        QVERIFY2(
            arguments.startsWith("--user ") &&
                (display.isEmpty() || arguments.contains("--setenv=DISPLAY=" + QString(display))) &&
                arguments.endsWith(" xdg-open https://help.example/vesk"),
            qPrintable(arguments));
        QVERIFY(!QFile::exists(dir_ + "/opened"));
        QFile::remove(dir_ + "/bin/systemd-run");
        if (runtime.isEmpty()) {
            qunsetenv("XDG_RUNTIME_DIR");
        } else {
            qputenv("XDG_RUNTIME_DIR", runtime);
        }
    }

    void retranslatesToKoreanAndBack() {
        Install(1);
        SystemTrayIcon tray({}, daemon_);
        FireWallWindow* window = tray.firewallWindow();
        auto* tabs = Find<QTabWidget>(window, "firewallTab");
        QCOMPARE(tabs->tabText(0), QString("Program Rules"));
        QTranslator korean;
        QVERIFY(korean.load(":/resource/translation/UI_Interface_kr"));
        QCoreApplication::installTranslator(&korean);
        QTRY_COMPARE(tabs->tabText(0), QString::fromUtf8("프로그램 규칙"));
        QCOMPARE(tray.menu()->actions().first()->text(),
                 QString::fromUtf8("Korvel Vesk Guard 정보"));
        QCOMPARE(Find<QLabel>(window, "cMedLevel")->text(), QString::fromUtf8("중간(권장)"));
        QCoreApplication::removeTranslator(&korean);
        QTRY_COMPARE(tabs->tabText(0), QString("Program Rules"));

        // Rows made before the language was chosen (the GUI fills its tables
        // at start and learns the browser's language when it is shown) speak
        // it too.
        window->portPage()->addRow("8080", PROTO_TCP, ACT_BLOCK);
        window->ipPage()->addIpRow("10.1.1.1", "", IP_RULE, ACT_ALLOW);
        window->programPage()->addRow("curl", "/usr/bin/curl", ACT_BLOCK);
        QCoreApplication::installTranslator(&korean);
        QTRY_COMPARE(tabs->tabText(0), QString::fromUtf8("프로그램 규칙"));
        QCOMPARE(Cell(window, "cPortTable", 0, 2), QString::fromUtf8("차단"));
        QCOMPARE(Cell(window, "cIpTable", 0, 1), QString::fromUtf8("허용"));
        QCOMPARE(Cell(window, "cProgramTable", 0, ProgramRuleModel::kAccess),
                 QString::fromUtf8("차단"));
        QCoreApplication::removeTranslator(&korean);
        QTRY_COMPARE(tabs->tabText(0), QString("Program Rules"));
        QCOMPARE(tray.menu()->actions().first()->text(), QString("About Korvel Vesk Guard"));
    }
    void addingAProgramThroughTheFileChooser() {
        Install(1);
        FireWallWindow window({}, daemon_);
        window.showGui();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        Requests();
        const QString apps = dir_ + "/apps";
        QDir().mkpath(apps);
        std::ofstream((apps + "/notes.txt").toStdString()) << "text";
        std::ofstream((apps + "/tool").toStdString()) << "#!/bin/sh\n";
        QFile::setPermissions(apps + "/tool", QFileDevice::ExeOwner | QFileDevice::ReadOwner);
        QFile::link(apps + "/tool", apps + "/shortcut");
        ProgramRule* page = window.programPage();

        // A file that cannot run is refused, and the chooser comes again; a
        // link is reported with its target and sent under its own path.
        QString told;
        InNextModal<QFileDialog>([&](QFileDialog* chooser) {
            ChooseFile(chooser, apps + "/notes.txt");
            InNextModal<QMessageBox>([&](QMessageBox* warning) {
                told = warning->text();
                warning->accept();
                InNextModal<QFileDialog>([&](QFileDialog* again) {
                    ChooseFile(again, apps + "/shortcut");
                    InNextModal<QMessageBox>([&](QMessageBox* info) {
                        told += "|" + info->text();
                        info->accept();
                    });
                });
            });
        });
        page->slotAddProgram();
        QCOMPARE(told,
                 "Please select an executable file.|A link has been added.\n" + apps + "/tool");
        QTRY_VERIFY(Waiting() == 1);
        const std::vector<Request> sent = Requests();
        QCOMPARE(sent.size(), size_t(1));
        QVERIFY((sent[0] == Request{MSG_PROGRAM_RULE, REQ_ADD, ACT_BLOCK, "shortcut",
                                    (apps + "/shortcut").toStdString()}));

        // The same name in another folder, in other letters, is the same rule.
        page->addRow("TOOL", "/usr/local/bin/TOOL", ACT_ALLOW);
        InNextModal<QFileDialog>([&](QFileDialog* chooser) {
            ChooseFile(chooser, apps + "/tool");
            InNextModal<QMessageBox>([&](QMessageBox* warning) {
                told = warning->text();
                warning->accept();
            });
        });
        page->slotAddProgram();
        QCOMPARE(told, QString("The same rule already exists."));
        QTest::qWait(200);
        QVERIFY(Requests().empty());
    }

    void theSwitchSendsOnlyAChangeAndButtonsFollowTheSelection() {
        Install(1);
        FireWallWindow window({}, daemon_);
        window.showGui();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        Requests();
        ProgramRule* page = window.programPage();
        page->addRow("curl", "/usr/bin/curl", ACT_ALLOW);
        page->addRow("wget", "/usr/bin/wget", ACT_BLOCK);
        auto* table = Find<QTableView>(&window, "cProgramTable");
        auto* remove = Find<QPushButton>(&window, "cDeleteProgram");
        auto* details = Find<QPushButton>(&window, "cProgramInfo");
        QVERIFY(!remove->isEnabled() && !details->isEnabled());
        table->selectRow(0);
        QVERIFY(remove->isEnabled() && details->isEnabled());
        table->setSelectionMode(QAbstractItemView::MultiSelection);
        table->selectRow(1);
        QVERIFY(remove->isEnabled() && !details->isEnabled());
        table->clearSelection();
        QVERIFY(!remove->isEnabled() && !details->isEnabled());
        table->setSelectionMode(QAbstractItemView::ExtendedSelection);

        // "Allow" on an allowed program sends nothing; "Block" sends the change.
        table->selectRow(0);
        for (const char* choice : {"Allow", "Block"}) {
            WhenShown<QMenu>([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); },
                             [choice](QMenu* menu) {
                                 for (QAction* action : menu->actions()) {
                                     if (action->text() == choice) {
                                         menu->setActiveAction(action);
                                     }
                                 }
                                 QTest::keyClick(menu, Qt::Key_Return);  // as a person picks it
                             });
            // A click on the first row's access cell.
            QTest::mouseClick(
                table->viewport(), Qt::LeftButton, {},
                table->visualRect(table->model()->index(0, ProgramRuleModel::kAccess)).center());
        }
        QTRY_VERIFY(Waiting() == 1);
        const std::vector<Request> sent = Requests();
        QCOMPARE(sent.size(), size_t(1));
        QVERIFY(
            (sent[0] == Request{MSG_PROGRAM_RULE, REQ_MODIFY, ACT_BLOCK, "curl", "/usr/bin/curl"}));
        QCOMPARE(Cell(&window, "cProgramTable", 0, ProgramRuleModel::kAccess), QString("Block"));
    }

    // An entry the page refuses is said just below its dialog, which stays open
    // with the entry to mend (the window's tables stay visible beside it);
    // the mended entry is sent, once.
    void aRefusedEntryIsSaidBesideItsDialogWhichStaysOpen() {
        Install(1);
        FireWallWindow window({}, daemon_);
        window.showGui();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.ipPage()->addIpRow("192.0.2.1", "", IP_RULE, ACT_BLOCK);
        window.portPage()->addRow("443", PROTO_TCP, ACT_BLOCK);
        Requests();
        struct Case {
            const char* field;    // the entry's field
            const char* refused;  // what the person types first
            const char* said;     // a part of what the message says
            const char* mended;   // what the person types then
            std::string sent;     // the request's address or port/protocol
        };
        const Case cases[] = {
            {"cIpStart", "127.0.0.1", "loopback", "192.0.2.7", "192.0.2.7-"},
            {"cIpStart", "192.0.2.1", "The same rule already exists.", "192.0.2.8", "192.0.2.8-"},
            {"cPortNo", "443", "The same rule already exists.", "8443", "8443/1"},
        };
        for (const Case& c : cases) {
            const bool port = std::string(c.field) == "cPortNo";
            QDialog* dialog = port ? static_cast<QDialog*>(window.portPage()->dialog())
                                   : static_cast<QDialog*>(window.ipPage()->dialog());
            QString said;
            bool dialogShownBeside = false;
            InNextModal<QDialog>([&](QDialog* shown) {
                auto* field = Find<QLineEdit>(shown, c.field);
                if (port) {
                    Find<QCheckBox>(shown, "cUdpCheckBox")->setChecked(false);
                }
                QTest::keyClicks(field, c.refused);
                InNextModal<QMessageBox>([&](QMessageBox* box) {
                    said = box->text();
                    // Beside the dialog, not over its entry.
                    dialogShownBeside = box->parentWidget() == shown && shown->isVisible() &&
                                        !box->frameGeometry().intersects(shown->geometry());
                    QTest::keyClick(box, Qt::Key_Return);
                });
                QTest::keyClick(field, Qt::Key_Return);  // OK, the default button
                QVERIFY(shown->isVisible());
                QCOMPARE(field->text(), QString(c.refused));
                field->clear();
                QTest::keyClicks(field, c.mended);
                QTest::keyClick(field, Qt::Key_Return);
            });
            if (port) {
                window.portPage()->slotAddPort();
            } else {
                window.ipPage()->slotAddIp();
            }
            QVERIFY2(said.contains(c.said), qPrintable(said));
            QVERIFY(dialogShownBeside);
            QVERIFY(!dialog->isVisible());
            const std::vector<Request> sent = Requests();
            QCOMPARE(sent.size(), size_t(1));
            QCOMPARE(sent[0].request, int(REQ_ADD));
            QCOMPARE(sent[0].name, c.sent);
        }
    }

    void alertsComeOneAtATimeIgnoreEscapeAndAClosedOneLetsThrough() {
        Install(1);
        FireWallWindow window({}, daemon_);
        Requests();
        ProgramRule* page = window.programPage();
        auto shown = []() { return qobject_cast<AlertDialog*>(QApplication::activeModalWidget()); };

        page->showProgramRuleAlert("ssh", "/usr/bin/ssh", "203.0.113.5:22 (TCP)");
        QTRY_VERIFY(shown() != nullptr && shown()->isVisible());
        AlertDialog* first = shown();
        QCOMPARE(first->programName(), QString("ssh"));
        // What a person needs to decide: the program, where it lies and where
        // it connects.
        QCOMPARE(Find<QLabel>(first, "cFileName")->text(), QString("ssh"));
        QCOMPARE(Find<QLabel>(first, "cPath")->text(), QString("/usr/bin/ssh"));
        QCOMPARE(Find<QLabel>(first, "cDestination")->text(), QString("203.0.113.5:22 (TCP)"));
        QVERIFY(Find<QLabel>(first, "cDestination")->isVisible());
        QVERIFY(Find<QLabel>(first, "cAlert")->text().contains("program"));
        // A local user names a program as markup with a line feed, to pass it
        // off as another: it is shown as the characters it is, on one line.
        page->showProgramRuleAlert("<b>firefox</b>\nupdate", "/tmp/<i>x</i>/a");
        QTest::keyClick(first, Qt::Key_Escape);
        QVERIFY(first->isVisible());  // Escape is no answer
        // A second program waits its turn, counted in the title; the same
        // program again is not asked about twice.
        page->showProgramRuleAlert("nc", "/usr/bin/nc");
        page->showProgramRuleAlert("ssh", "/usr/bin/ssh");
        page->showProgramRuleAlert("nc", "/usr/bin/nc");
        QCOMPARE(page->waitingAlerts(), size_t(2));
        QCOMPARE(shown(), first);
        QVERIFY(first->windowTitle().endsWith("(2 more waiting)"));
        // The first closed through the window system: a one-time allowance,
        // then the second; it is blocked.
        first->close();
        QTRY_VERIFY(shown() != nullptr && shown()->programName() == "<b>firefox</b>\nupdate");
        for (const char* label : {"cFileName", "cPath"}) {
            QCOMPARE(Find<QLabel>(shown(), label)->textFormat(), Qt::PlainText);
        }
        QCOMPARE(Find<QLabel>(shown(), "cFileName")->text(),
                 QString("<b>firefox</b>") + QChar::ReplacementCharacter + "update");
        QCOMPARE(Find<QLabel>(shown(), "cPath")->text(), QString("/tmp/<i>x</i>/a"));
        QTest::keyClick(shown()->findChild<QPushButton*>("cAllow"), Qt::Key_Space);
        QTRY_VERIFY(shown() != nullptr && shown()->programName() == "nc");
        // No destination given (an older daemon): none shown.
        QVERIFY(Find<QLabel>(shown(), "cDestination")->isHidden());
        // Enter answers with the default button, Block.
        QTest::keyClick(shown(), Qt::Key_Return);
        QTRY_VERIFY(shown() == nullptr);
        QTRY_VERIFY(Waiting() == 3);
        const std::vector<Request> sent = Requests();
        QCOMPARE(sent.size(), size_t(3));
        QVERIFY((sent[0] == Request{MSG_PROGRAM_RULE, 0, ACT_ALLOW, "ssh", "/usr/bin/ssh"}));
        // The answer names the program as the daemon did, unchanged.
        QVERIFY((sent[1] == Request{MSG_PROGRAM_RULE, REQ_ADD, ACT_ALLOW, "<b>firefox</b>\nupdate",
                                    "/tmp/<i>x</i>/a"}));
        QVERIFY((sent[2] == Request{MSG_PROGRAM_RULE, REQ_ADD, ACT_BLOCK, "nc", "/usr/bin/nc"}));
    }

    // Any local program can make the daemon ask about thousands of programs:
    // the GUI shows one dialog at a time and stays responsive.
    void aFloodOfAlertsShowsOneDialogAtATime() {
        Install(1);
        FireWallWindow window({}, daemon_);
        Requests();
        ProgramRule* page = window.programPage();
        const QString deep = "/tmp/" + QString("folder/").repeated(30);
        for (int i = 0; i < 5000; ++i) {
            page->showProgramRuleAlert(QString("flood%1").arg(i), deep + QString("flood%1").arg(i));
        }
        QCOMPARE(page->waitingAlerts(), size_t(4999));
        for (int answered = 0; answered < 3; ++answered) {
            QTRY_VERIFY(qobject_cast<AlertDialog*>(QApplication::activeModalWidget()) != nullptr);
            auto* alert = qobject_cast<AlertDialog*>(QApplication::activeModalWidget());
            QCOMPARE(alert->programName(), QString("flood%1").arg(answered));
            // A long path is cut in its middle and kept whole in its tool tip.
            const QString path = deep + QString("flood%1").arg(answered);
            QVERIFY(Find<QLabel>(alert, "cPath")->text().contains(QChar(0x2026)));
            QVERIFY(
                Find<QLabel>(alert, "cPath")->text().endsWith(QString("flood%1").arg(answered)));
            QCOMPARE(QTextDocumentFragment::fromHtml(Find<QLabel>(alert, "cPath")->toolTip())
                         .toPlainText(),
                     path);
            const QWidgetList windows = QApplication::topLevelWidgets();
            QCOMPARE(std::count_if(windows.begin(), windows.end(),
                                   [](QWidget* w) {
                                       return qobject_cast<AlertDialog*>(w) != nullptr &&
                                              w->isVisible();
                                   }),
                     1);
            // Answered by keyboard.
            QTest::keyClick(alert->findChild<QPushButton*>("cAllow"), Qt::Key_Space);
            QTRY_VERIFY(QApplication::activeModalWidget() != alert);
        }
        QCOMPARE(page->waitingAlerts(), size_t(4996));
        QTRY_VERIFY(Waiting() == 3);
        page->hideGui();  // the GUI's exit: nothing left open or waiting
        QCOMPARE(page->waitingAlerts(), size_t(0));
    }

    void theLogPageShowsBothFormatsAndAShorterRetentionAppliesAtOnce() {
        Install(1);
        const QDate today = QDate::currentDate();
        const QString logs = dir_ + "/Logs/";
        // The earlier, plain format of today, and the current one.
        std::ofstream(
            (logs + QString("%1-%2-%3.log").arg(today.day()).arg(today.month()).arg(today.year()))
                .toStdString())
            << "6,2020-01-01 08:00:00,Enabling firewall,SUCCESS,,,0,,,On\n";
        LogManager::setProgram(LogProgram::Gui);
        _S_END_USR_MSG entry;
        char stamp[256];
        entry.nDateKey = LogManager::getCurrentTime(stamp);
        entry.time = stamp;
        entry.nEventType = 4;
        entry.task = "Add network rule";
        entry.result = "SUCCESS";
        entry.nPort = 8080;
        entry.state = "Blocked";
        LogManager::logEndUserMsg(entry);
        LogManager::deInit();
        // A file of 40 days ago, kept while the policy is a year.
        const QDate old = today.addDays(-40);
        const QString oldLog =
            logs + QString("%1_%2_%3.log").arg(old.day()).arg(old.month()).arg(old.year());
        std::ofstream(oldLog.toStdString()) << "";
        std::string kept;
        GetData(DATA_LOG_POLICY, kept);  // the configuration read, as the GUI's start does
        QVERIFY(SaveLogPolicy(365));

        FireWallWindow window({}, daemon_);
        window.showGui();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        Find<QTabWidget>(&window, "firewallTab")->setCurrentIndex(3);
        auto* table = Find<QTableWidget>(&window, "cLogTable");
        QCOMPARE(table->rowCount(), 2);
        QCOMPARE(table->item(0, 3)->text(), QString("Enabling firewall"));  // earlier format first
        QCOMPARE(table->item(0, 2)->text(), QString("Firewall start"));
        QCOMPARE(table->item(1, 3)->text(), QString("Add network rule"));
        QCOMPARE(table->item(1, 2)->text(), QString("Port Rule"));
        QCOMPARE(table->item(1, 1)->text(), QString("SUCCESS"));
        QVERIFY(QFile::exists(oldLog));
        // Stored in English, shown in the reader's language.
        QTranslator korean;
        QVERIFY(korean.load(":/resource/translation/UI_Interface_kr"));
        QCoreApplication::installTranslator(&korean);
        QTRY_COMPARE(table->item(1, 1)->text(), QString::fromUtf8("성공"));
        QCOMPARE(table->item(0, 3)->text(), QString::fromUtf8("방화벽 사용"));
        QCOMPARE(table->item(1, 3)->text(), QString::fromUtf8("네트워크 규칙 추가"));
        QCoreApplication::removeTranslator(&korean);
        QTRY_COMPARE(table->item(1, 1)->text(), QString("SUCCESS"));

        window.logPage()->displayLogViewPolicy();
        QDialog* policy = nullptr;
        QTRY_VERIFY((policy = window.findChild<QDialog*>("LogPolicy")) != nullptr);
        QVERIFY(policy->findChild<QRadioButton*>("cOneYear")->isChecked());
        policy->findChild<QRadioButton*>("cOneMonth")->setChecked(true);
        QTest::mouseClick(policy->findChild<QPushButton*>("cOk"), Qt::LeftButton);
        QVERIFY(!QFile::exists(oldLog));  // at once
        std::string stored;
        GetData(DATA_LOG_POLICY, stored);
        QCOMPARE(QString::fromStdString(stored), QString("30"));
    }
};

QTEST_MAIN(WidgetTest)
#include "gui_widget_test.moc"
