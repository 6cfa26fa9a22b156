// The firewall window, the security page and the tray under a real X server.
// Run in an IPC namespace of its own (the queue the page sends on is this
// test's), with a stand-in xdg-open first in PATH that records what it opens.
#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QSlider>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <QWheelEvent>

#include <fstream>
#include <string>
#include <vector>

#include "about_dialog.h"
#include "config_store.h"
#include "file_cipher.h"
#include "file_helper.h"
#include "firewall_window.h"
#include "ipc_message.h"
#include "security_rule.h"
#include "system_tray_icon.h"

namespace {

std::string Config(int level, int outbound) {
    return "<?xml version=\"1.0\"?>\n<ConfigurationFile><Rules><ProgramRules/><NetworkRules/>"
           "</Rules><Settings level=\"" +
           std::to_string(level) + "\" policy=\"30\" outbound=\"" + std::to_string(outbound) +
           "\"/></ConfigurationFile>\n";
}

}  // namespace

class WidgetTest : public QObject {
    Q_OBJECT

  private:
    QString dir_;
    int queue_ = -1;

    // A fresh installation whose configuration holds the level.
    void Install(int level, int outbound = 1) {
        DeInitConfigManager();
        const std::string root = dir_.toStdString();
        ReplaceFileAtomically(root + "/ConfigFile/config.xml", DoEncryption(Config(level, outbound)));
        InitConfigManager((root + "/vesk-ui").c_str());
    }
    // The levels of the security-level requests on the queue, in order.
    std::vector<int> SentLevels() {
        std::vector<int> levels;
        _S_IPC_MSG msg;
        while (msgrcv(queue_, &msg, kIpcMsgBodySize, 0, IPC_NOWAIT) > 0) {
            if (msg.eMsgType == MSG_SEC_LEVEL) {
                levels.push_back(msg.eSecLevel);
            }
        }
        return levels;
    }
    // Requests waiting on the queue.
    size_t Waiting() {
        struct msqid_ds info = {};
        msgctl(queue_, IPC_STAT, &info);
        return info.msg_qnum;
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
            << "#!/bin/sh\necho \"$@\" >> " << dir_.toStdString() << "/opened\n";
        QFile::setPermissions(dir_ + "/bin/xdg-open", QFileDevice::ExeOwner | QFileDevice::ReadOwner);
        qputenv("PATH", (dir_ + "/bin:" + qgetenv("PATH")).toLocal8Bit());
        queue_ = msgget(kVeskMsgQueueKey, IPC_CREAT | 0600);
        QVERIFY(queue_ >= 0);
    }
    void cleanupTestCase() {
        msgctl(queue_, IPC_RMID, nullptr);
        DeInitConfigManager();
        QDir(dir_).removeRecursively();
    }

    void securityPageAtLowAndMedium() {
        for (int level : {0, 1}) {
            Install(level);
            FireWallWindow window({});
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
        FireWallWindow window({});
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

    void theConflictNoticeAsksForLow() {
        for (int level : {1, 0}) {
            Install(level);
            FireWallWindow window({});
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
        SystemTrayIcon tray({});
        tray.showGui();
        QVERIFY(tray.notice()->isVisible());
        QCOMPARE(tray.notice()->text(), QString("Firewall: On"));
        QTest::qWait(4500);
        QVERIFY(tray.notice()->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!tray.notice()->isVisible(), 2000);
        QVERIFY(tray.trayIcon()->isVisible());
    }

    void f1OpensHelp() {
        Install(1);
        FireWallWindow window({});
        window.setHelpUrl("https://help.example/vesk");
        window.showGui();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        QTest::keyClick(&window, Qt::Key_F1);
        QTRY_VERIFY(QFile::exists(dir_ + "/opened"));
        QFile opened(dir_ + "/opened");
        QVERIFY(opened.open(QIODevice::ReadOnly));
        QCOMPARE(QString(opened.readAll()).trimmed(), QString("https://help.example/vesk"));
    }

    void retranslatesToKoreanAndBack() {
        Install(1);
        SystemTrayIcon tray({});
        FireWallWindow* window = tray.firewallWindow();
        auto* tabs = Find<QTabWidget>(window, "firewallTab");
        QCOMPARE(tabs->tabText(0), QString("Program Rules"));
        QTranslator korean;
        QVERIFY(korean.load(":/resource/translation/UI_Interface_kr"));
        QCoreApplication::installTranslator(&korean);
        QTRY_COMPARE(tabs->tabText(0), QString::fromUtf8("프로그램 규칙"));
        QCOMPARE(tray.menu()->actions().first()->text(), QString::fromUtf8("Korvel Vesk Guard 정보"));
        QCOMPARE(Find<QLabel>(window, "cMedLevel")->text(), QString::fromUtf8("중간(권장)"));
        QCoreApplication::removeTranslator(&korean);
        QTRY_COMPARE(tabs->tabText(0), QString("Program Rules"));
        QCOMPARE(tray.menu()->actions().first()->text(), QString("About Korvel Vesk Guard"));
    }
};

QTEST_MAIN(WidgetTest)
#include "gui_widget_test.moc"
