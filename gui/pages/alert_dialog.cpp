#include "alert_dialog.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>

#include "common_utility.h"
#include "ui_alertdialog.h"

AlertDialog::AlertDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      form_(std::make_unique<Ui::AlertDialog>()) {
    form_->setupUi(this);
    setObjectName("alertDialog");
    setFixedSize(350, 190);
    QFont font = this->font();
    font.setPointSize(9);
    setFont(font);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
    connect(form_->cAllow, &QPushButton::clicked, this, &AlertDialog::slotAllowButtonClicked);
    connect(form_->cBlock, &QPushButton::clicked, this, &AlertDialog::slotBlockButtonClicked);
}

AlertDialog::~AlertDialog() = default;

void AlertDialog::showAlertDialog(const QString& name, const QString& path) {
    name_ = name;
    path_ = path;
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
    form_->cAlert->setText(
        tr("The following file is trying to access the internet. Would you like to allow access?"));
    form_->cFileLabel->setText(tr("File Name: "));
    form_->cFileName->setText(name_);
    form_->cFileName->setToolTip(tr("File Name: ") + name_ + "\n" + tr("File Path: ") + path_);
    form_->cBlock->setText(tr("Block"));
    form_->cAllow->setText(tr("Allow"));
}

void AlertDialog::slotAllowButtonClicked() {
    answered_ = true;
    close();
    CommonUtility::SendProgramRule(name_, path_, ACT_ALLOW, REQ_ADD);
}

void AlertDialog::slotBlockButtonClicked() {
    answered_ = true;
    close();
    CommonUtility::SendProgramRule(name_, path_, ACT_BLOCK, REQ_ADD);
}

void AlertDialog::closeEvent(QCloseEvent* event) {
    // Closed through the window system without an answer: the daemon lets the
    // program through this time (request 0), and nothing is stored.
    if (!answered_) {
        answered_ = true;
        CommonUtility::SendProgramRule(name_, path_, ACT_ALLOW, 0);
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
