#pragma once
// The registration page shown from the login dialog: the service's
// registration web page in a window of its own. The page's "deptid" field is
// filled with this installation's department code, so that a registration
// made here is assigned to the installer's department.
#include <QDialog>
#include <QString>
#include <QUrl>

#include <functional>

class QWebEngineView;

namespace kirune {

class TfrmReg : public QDialog {
    Q_OBJECT
public:
    // WebHost: host of the service's web server; Tmpid: the department code
    // from Local.ini [TradeParam] Tmpid (may be empty).
    TfrmReg(const QString &WebHost, const QString &Tmpid, QWidget *parent = nullptr);
    ~TfrmReg() override;

    // "http://" + host + ":81/Reg.aspx".
    static QUrl RegPageUrl(const QString &WebHost);

    QUrl PageUrl() const { return FPageUrl; }
    // Points the window at another address before it is shown (tests, local pages).
    void SetPageUrl(const QUrl &url) { FPageUrl = url; }

    QWebEngineView *WebReg() const { return FWeb; }
    // True once the first page has loaded and the department code is in place.
    bool PagePrepared() const { return FPrepared; }
    // Called once the first page is prepared (tests and diagnostics).
    std::function<void()> OnPagePrepared;

protected:
    void showEvent(QShowEvent *event) override;
    void done(int r) override;

private:
    void PreparePage();

    QWebEngineView *FWeb = nullptr;
    QUrl FPageUrl;
    QString FTmpid;
    bool FNavigated = false;
    bool FPrepared = false;
};

// Opens the registration page modally for the host in the login context and
// the department code in Local.ini, and frees it when it closes.
void ShowRegister(QWidget *parent = nullptr);
// The same with explicit values.
void ShowRegister(const QString &WebHost, const QString &Tmpid, QWidget *parent = nullptr);

} // namespace kirune
