#pragma once
// The share dialog "Zentavo-分享" (TfrmAdv): the service's introduction with
// its download address, which advisers and experts extend with their own
// referral ID, and a button that copies it to the clipboard.
#include <QDialog>

class QPlainTextEdit;
class QPushButton;

namespace kirune {

// The share text for a user: the download address gets "?id=" + the account
// for a wealth adviser (type 4), "?id=" + IBOperID for an expert (type 2)
// with one.
QString ShareText(const QString &downloadUrl, int userType, const QString &userId, const QString &ibOperId);

class TfrmAdv : public QDialog {
    Q_OBJECT
public:
    TfrmAdv(int userType, const QString &userId, const QString &ibOperId, QWidget *parent = nullptr);
    void CopyShare(); // "复制分享"

    QPlainTextEdit *mmShare = nullptr;
    QPushButton *btnCopy = nullptr;
};

} // namespace kirune
