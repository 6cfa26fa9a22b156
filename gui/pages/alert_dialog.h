// The question about a program that has no rule and tries to connect: allow
// or block? It names the program, its whole path and where it connects, and
// Block is its default button. The answer becomes a program rule request.
#pragma once

#include <QDialog>
#include <QString>

#include <memory>

class DaemonClient;

namespace Ui {
class AlertDialog;
}

class AlertDialog : public QDialog {
    Q_OBJECT
  public:
    explicit AlertDialog(DaemonClient& daemon, QWidget* parent = nullptr);
    ~AlertDialog() override;

    // destination: where the connection goes ("203.0.113.5:443 (TCP)"), or
    // empty when the daemon did not say.
    void showAlertDialog(const QString& name, const QString& path, const QString& destination = {});
    const QString& programName() const { return name_; }
    // How many other programs wait for an answer after this one (in the title).
    void setWaiting(int count);

  public slots:
    void slotAllowButtonClicked();
    void slotBlockButtonClicked();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void retranslate();

    std::unique_ptr<Ui::AlertDialog> form_;
    DaemonClient& daemon_;
    QString name_;
    QString path_;
    QString destination_;
    bool answered_ = false;
    int waiting_ = 0;
};
