/*
 * Drives the Security Level tab, whose widgets belong to the window's form. The constructor reads
 * the stored level and outbound setting, shows them, and only then connects the slider and check
 * box. From then on, moving either one sends a request to the daemon through the slots.
 * changeSecLevel shows a level on the page and keeps level_, which retranslate reads to choose the
 * description lines. eventFilter keeps the mouse wheel away from the slider.
 */
#include "security_rule.h"

#include <QEvent>
#include <QMessageBox>

#include <exception>
#include <string>

#include "daemon_client.h"
#include "shared/config_store.h"
#include "ui_firewallwindow.h"

namespace {

// Positions in firewallTab of the two tabs that changeSecLevel turns off at Low.
constexpr int kProgramTab = 0;
constexpr int kNetworkTab = 1;

// Returns the stored setting as a number, or fallback when nothing is stored or std::stoi throws
// (no leading digits, or out of int range); text such as "1x" still gives 1.
int StoredNumber(_E_DATA_TYPE type, int fallback) {
    std::string text;
    if (!GetData(type, text)) {
        return fallback;
    }
    try {
        return std::stoi(text);
    } catch (const std::exception&) {
        return fallback;
    }
}

}  // namespace

SecurityRule::SecurityRule(Ui::firewallwindow* form, DaemonClient& daemon, QWidget* parent)
    : QFrame(parent), form_(form), daemon_(daemon) {
    hide();  // the page's widgets are the window's form; this frame only drives them
    retranslate();
    // 0 is Low and 1 is Medium throughout this page.
    form_->cSliderRange->setRange(0, 1);
    form_->cSliderRange->installEventFilter(this);
    form_->cExeCheck->setChecked(true);
    form_->cAlertImage->setPixmap(QPixmap(":/resource/images/icon_warning.png"));
    form_->cAlertImage->hide();
    form_->cAlert->hide();
    // Each level's name beside its end of the slider, and in the same place
    // whether the Low warning's icon (in the slider's column) shows or not.
    form_->cMedLevel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    form_->cLowLevel->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    form_->securityLayout->setColumnMinimumWidth(0, form_->cAlertImage->maximumWidth());

    // A missing value counts as Medium, and any nonzero stored value also counts as Medium: a
    // stored 7 puts the slider at 1.
    const int level = StoredNumber(DATA_SEC_LEVEL, SEC_MEDIUM);
    form_->cSliderRange->setValue(level != 0 ? 1 : 0);
    changeSecLevel(level != 0 ? SEC_MEDIUM : SEC_LOW);
    // Anything but OUTBOUND_EXCEPTION_ON, including a missing value, leaves the box unchecked.
    form_->cExeCheck->setChecked(StoredNumber(DATA_OUTBOUND, OUTBOUND_EXCEPTION_OFF) ==
                                 OUTBOUND_EXCEPTION_ON);
    // Connected only now: the initial values send nothing.
    connect(form_->cSliderRange, &QSlider::valueChanged, this, &SecurityRule::slotShowSecLevel);
    connect(form_->cExeCheck, &QCheckBox::toggled, this, &SecurityRule::slotShowExceptError);
}

void SecurityRule::retranslate() {
    form_->cSliderDesc->setText(tr("Move the slider bar to set the security level."));
    form_->cMedLevel->setText(tr("Medium(Recommended)"));
    form_->cLowLevel->setText(tr("Low"));
    form_->cExeCheck->setText(tr("Exceptions"));
    form_->cExecDes->setText(
        tr("Allow all outbound connections regardless of program rules and \nnetwork rules."));
    form_->cAlert->setText(
        tr("Unauthorized Internet connection cannot be blocked if you set the Security Level to "
           "Low, because the program rules and network rules will not apply."));
    // level_ must already hold the new level here; changeSecLevel sets it before calling. At Low
    // only the first line is filled, since the other two are hidden.
    if (level_ == SEC_MEDIUM) {
        form_->cDescLine1->setText(tr("- Apply program rule"));
        form_->cDescLine2->setText(tr("- Apply network rule"));
        form_->cDescLine3->setText(tr("- Leave log"));
    } else {
        form_->cDescLine1->setText(tr("- Leave log"));
    }
}

void SecurityRule::changeSecLevel(_E_SEC_LEVEL level) {
    level_ = level;
    const bool medium = level == SEC_MEDIUM;
    // The blocker lasts until the end of the method, so valueChanged does not reach
    // slotShowSecLevel and no new request goes out.
    const QSignalBlocker quiet(form_->cSliderRange);  // showing is not asking
    form_->cSliderRange->setValue(medium ? 1 : 0);
    retranslate();
    form_->cDescLine2->setVisible(medium);
    form_->cDescLine3->setVisible(medium);
    form_->cAlertImage->setVisible(!medium);
    form_->cAlert->setVisible(!medium);
    // At Low the exception box and both rule tabs are turned off, because those rules do not
    // apply.
    form_->cExeCheck->setEnabled(medium);
    form_->cExecDes->setEnabled(medium);
    form_->firewallTab->setTabEnabled(kProgramTab, medium);
    form_->firewallTab->setTabEnabled(kNetworkTab, medium);
}

// 1 asks for Medium and any other value asks for Low; sliderMoved is emitted before the request
// goes out.
void SecurityRule::slotShowSecLevel(int value) {
    emit sliderMoved(value);
    daemon_.sendSecLevel(value == 1 ? SEC_MEDIUM : SEC_LOW);
}

void SecurityRule::slotShowExceptError(bool checked) {
    daemon_.sendExcStatus(checked ? OUTBOUND_EXCEPTION_ON : OUTBOUND_EXCEPTION_OFF);
}

void SecurityRule::displayConflictMsg() {
    QMessageBox box(QMessageBox::Critical, tr("Korvel Vesk Guard"),
                    tr("To prevent a conflict with the currently running firewall, the \nsecurity "
                       "level will be automatically changed to Low."),
                    QMessageBox::Ok, form_->firewallTab->window());
    box.setObjectName("conflictBox");
    box.exec();
    // From Medium, moving the slider already asks for Low, and so the daemon
    // gets two Low requests; both are answered.
    form_->cSliderRange->setValue(0);
    // At Low, setValue(0) changes nothing and emits no signal, so this line is the only request.
    daemon_.sendSecLevel(SEC_LOW);
}

// Returning true consumes the wheel event before the slider sees it; every other event and object
// goes on to QFrame.
bool SecurityRule::eventFilter(QObject* watched, QEvent* event) {
    if (watched == form_->cSliderRange && event->type() == QEvent::Wheel) {
        return true;  // the level is never changed by scrolling
    }
    return QFrame::eventFilter(watched, event);
}
