/*
 * Builds the about box from its designer form, loads the logo pictures and fonts, and fills every
 * text through retranslateUi. retranslateUi runs from the constructor, after setLicenseUrl and on
 * each language change, so the link carries the latest URL in the current language.
 */
#include "about_dialog.h"

#include <QEvent>

#include "ui_aboutdialog.h"

namespace {

constexpr const char* kVersion = "1.0.12.2";
constexpr const char* kBuild = "45";

}  // namespace

AboutDialog::AboutDialog(QWidget* parent)
    : QDialog(parent), form_(std::make_unique<Ui::AboutDialog>()) {
    form_->setupUi(this);
    setObjectName("aboutDialog");
    form_->cLogo->setPixmap(QPixmap(":/resource/images/about_icon_img.png"));
    form_->cAboutBi->setPixmap(QPixmap(":/resource/images/about_bi_img.png"));
    form_->cPrgVersion->setFont(QFont("Lucida Sans", 8));
    form_->cCopyright->setFont(QFont("Lucida Sans", 7));
    // The licence label holds a link; these two settings let a click open it outside the dialog.
    form_->cLicense->setTextInteractionFlags(Qt::TextBrowserInteraction);
    form_->cLicense->setOpenExternalLinks(true);
    connect(form_->cClose, &QPushButton::clicked, this, &QDialog::accept);
    // Enter closes the dialog.
    form_->cClose->setDefault(true);
    retranslateUi();
}

AboutDialog::~AboutDialog() = default;

// Raising and activating as well brings an already open box to the front on a repeat call.
void AboutDialog::showAboutDialog() {
    show();
    raise();
    activateWindow();
}

void AboutDialog::setLicenseUrl(const QString& url) {
    licenseUrl_ = url;
    retranslateUi();
}

void AboutDialog::retranslateUi() {
    setWindowTitle(tr("Korvel Vesk Guard"));
    form_->cPrgVersion->setText(tr("Firewall program version:") + " " + kVersion + " (Build " +
                                kBuild + ")");
    form_->cCopyright->setText(tr("Copyright (C) Korvel. All rights reserved."));
    // The URL goes into the anchor as given; it stays empty until setLicenseUrl is called.
    form_->cLicense->setText("<a href=" + licenseUrl_ + " style=\"text-decoration:none;\">" +
                             tr("Open-Source License") + "</a>");
    form_->cClose->setText(tr("Close"));
}

void AboutDialog::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        retranslateUi();
    }
    // Every change event still reaches QDialog.
    QDialog::changeEvent(event);
}
