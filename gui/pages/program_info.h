// A program's details: its name, file name and location.
#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class ProgramInfo;
}

class ProgramInfo : public QDialog {
    Q_OBJECT
  public:
    ProgramInfo(const QString& name, const QString& fileName, const QString& location,
                QWidget* parent = nullptr);
    ~ProgramInfo() override;

  private:
    std::unique_ptr<Ui::ProgramInfo> form_;
};
