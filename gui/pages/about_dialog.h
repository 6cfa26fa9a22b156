// The about box: version, build and the open-source licence link.
#pragma once

#include <QDialog>
#include <QString>

#include <memory>

namespace Ui {
class AboutDialog;
}

class AboutDialog : public QDialog {
    Q_OBJECT
  public:
    explicit AboutDialog(QWidget* parent = nullptr);
    ~AboutDialog() override;

    void showAboutDialog();
    void setLicenseUrl(const QString& url);
    void retranslateUi();

  protected:
    void changeEvent(QEvent* event) override;

  private:
    std::unique_ptr<Ui::AboutDialog> form_;
    QString licenseUrl_;
};
