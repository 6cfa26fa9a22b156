/*
 * Shows one program's name, file name and full location in a fixed-size dialog. All texts are set
 * once, in the constructor, and the Close button accepts the dialog.
 */
#include "program_info.h"

#include "rule_models.h"
#include "ui_programinfo.h"

ProgramInfo::ProgramInfo(const QString& name, const QString& fileName, const QString& location,
                         QWidget* parent)
    : QDialog(parent), form_(std::make_unique<Ui::ProgramInfo>()) {
    form_->setupUi(this);
    setObjectName("programInfo");
    setWindowTitle(tr("Program Info"));
    setFixedSize(441, 175);
    setFont(QFont("Sans", 9));
    form_->cNameLabel->setText(tr("Program Name:"));
    // What a local user named a file: plain text, one line.
    form_->cName->setTextFormat(Qt::PlainText);
    form_->cFileName->setTextFormat(Qt::PlainText);
    form_->cName->setText(OneLine(name));
    form_->cFileNameLabel->setText(tr("- FileName:"));
    form_->cFileName->setText(OneLine(fileName));
    form_->cLocationLabel->setText(tr("- Location:"));
    // The location goes into a plain-text edit with a transparent background, so a long path can
    // wrap and be selected while looking like the labels.
    form_->cLocation->setPlainText(location);
    form_->cLocation->setStyleSheet("QPlainTextEdit{ background:transparent;}");
    form_->cClose->setText(tr("Close"));
    connect(form_->cClose, &QPushButton::clicked, this, &QDialog::accept);
}

ProgramInfo::~ProgramInfo() = default;
