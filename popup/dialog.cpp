/*
 * Builds the fixed-size notice from its generated form; its button quits the whole application,
 * not just the dialog.
 */
#include "dialog.h"

#include <QApplication>

#include "ui_dialog.h"

Dialog::Dialog(QWidget* parent) : QDialog(parent), ui_(std::make_unique<Ui::Dialog>()) {
    ui_->setupUi(this);  // the texts pass through the translator here
    setFixedSize(333, 156);
    setWindowIcon(QIcon(":img/btn_info_n.png"));
    connect(ui_->pushButton, &QPushButton::clicked, qApp, &QCoreApplication::quit);
}

Dialog::~Dialog() = default;
