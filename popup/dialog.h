// The "restart your browser" notice.
#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class Dialog;
}

class Dialog : public QDialog {
    Q_OBJECT
  public:
    explicit Dialog(QWidget* parent = nullptr);
    ~Dialog() override;

  private:
    // Generated form, held by pointer so ~Dialog, defined where Ui::Dialog is complete, can delete
    // it.
    std::unique_ptr<Ui::Dialog> ui_;
};
