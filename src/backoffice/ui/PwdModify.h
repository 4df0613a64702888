#pragma once
// The password change dialog of the logged-in user.
#include <QDialog>

class QLineEdit;

namespace kirune {

class TfrmPwdModify : public QDialog {
    Q_OBJECT
public:
    explicit TfrmPwdModify(QWidget *parent = nullptr);
    QLineEdit *edPassword;
    QLineEdit *edPasswordSure;
private:
    void Modify();
};

} // namespace kirune
