#pragma once
// The microblog compose dialog "发送微博" (TfrmSendWeibo): a title, up to 140
// characters of text and an optional picture, posted to the official and/or
// the personal account.
#include <QDialog>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace kirune {

class TQmvAppClient;
class TWeibo;

class TfrmSendWeibo : public QDialog {
    Q_OBJECT
public:
    TfrmSendWeibo(TWeibo &weibo, TQmvAppClient *app, QWidget *parent = nullptr);

    // "发送". Returns when every post of this step has ended.
    void Send();
    bool Sending() const { return FSending; }

    QComboBox *cmbItem = nullptr;
    QPlainTextEdit *mmContent = nullptr;
    QLineEdit *BtnEdtImage = nullptr;
    QToolButton *btnChooseImage = nullptr;
    QCheckBox *CbToOfficial = nullptr, *CbToPerson = nullptr;
    QPushButton *BtnSend = nullptr, *BtnExit = nullptr;

private:
    void ChooseImage();

    TWeibo &FWeibo;
    TQmvAppClient *FApp;
    bool FSending = false;
};

// The modal dialog of the main window's "发送微博".
void ShowSendWeiboDialog(TWeibo &weibo, TQmvAppClient *app, QWidget *owner);

} // namespace kirune
