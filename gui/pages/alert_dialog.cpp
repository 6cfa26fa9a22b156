#include "alert_dialog.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>

#include "daemon_client.h"
#include "rule_models.h"
#include "ui_alertdialog.h"

namespace {
constexpr int kWidth = 420;
constexpr int kHeight = 220;
// Room for a value beside its label: a longer path is cut in its middle.
constexpr int kValueWidth = 300;
}  // namespace

AlertDialog::AlertDialog(DaemonClient& daemon, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      form_(std::make_unique<Ui::AlertDialog>()),
      daemon_(daemon) {
    form_->setupUi(this);
    setObjectName("alertDialog");
    setFixedSize(kWidth, kHeight);
    QFont font = this->font();
    font.setPointSize(9);
    setFont(font);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
    connect(form_->cAllow, &QPushButton::clicked, this, &AlertDialog::slotAllowButtonClicked);
    // Enter and Space answer Block, the safe answer, unless a person moves to Allow.
    form_->cBlock->setDefault(true);
    form_->cBlock->setFocus();
    // A program's name and path are whatever a local user named a file: plain
    // text, one line, never markup that could show another program's name.
    for (QLabel* value : {form_->cFileName, form_->cPath, form_->cDestination}) {
        value->setTextFormat(Qt::PlainText);
    }
    QFont bold = form_->cFileName->font();
    bold.setBold(true);
    form_->cFileName->setFont(bold);
    connect(form_->cBlock, &QPushButton::clicked, this, &AlertDialog::slotBlockButtonClicked);
}

AlertDialog::~AlertDialog() = default;

void AlertDialog::showAlertDialog(const QString& name, const QString& path,
                                  const QString& destination) {
    name_ = name;
    path_ = path;
    destination_ = destination;
    form_->cAlertImage->setPixmap(QPixmap(":/resource/images/icon_pening.png"));
    retranslate();
    activateWindow();
}

void AlertDialog::setWaiting(int count) {
    waiting_ = count;
    retranslate();
}

void AlertDialog::retranslate() {
    setWindowTitle(waiting_ > 0
                       ? tr("Korvel Vesk Guard") + " " + tr("(%n more waiting)", nullptr, waiting_)
                       : tr("Korvel Vesk Guard"));
    form_->cAlert->setText(tr(
        "The following program is trying to access the internet. Would you like to allow access?"));
    form_->cFileLabel->setText(tr("Program:"));
    form_->cFileName->setText(OneLine(name_));
    form_->cPathLabel->setText(tr("Path:"));
    form_->cPath->setText(
        form_->cPath->fontMetrics().elidedText(OneLine(path_), Qt::ElideMiddle, kValueWidth));
    form_->cPath->setToolTip(PlainToolTip(path_));
    form_->cDestinationLabel->setText(tr("Destination:"));
    form_->cDestination->setText(destination_);
    form_->cDestinationLabel->setVisible(!destination_.isEmpty());
    form_->cDestination->setVisible(!destination_.isEmpty());
    form_->cBlock->setText(tr("Block"));
    form_->cAllow->setText(tr("Allow"));
}

void AlertDialog::slotAllowButtonClicked() {
    answered_ = true;
    close();
    daemon_.sendProgramRule(name_, path_, ACT_ALLOW, REQ_ADD);
}

void AlertDialog::slotBlockButtonClicked() {
    answered_ = true;
    close();
    daemon_.sendProgramRule(name_, path_, ACT_BLOCK, REQ_ADD);
}

void AlertDialog::closeEvent(QCloseEvent* event) {
    // Closed through the window system without an answer: the daemon lets the
    // program through this time (request 0), and nothing is stored.
    if (!answered_) {
        answered_ = true;
        daemon_.sendProgramRule(name_, path_, ACT_ALLOW, 0);
    }
    QDialog::closeEvent(event);  // done: the next alert may come
}

void AlertDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        event->ignore();
        return;  // the question stays until it is answered
    }
    QDialog::keyPressEvent(event);
}

void AlertDialog::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    }
    QDialog::changeEvent(event);
}
