#include "shell/notices/RegDialog.h"

#include "platform/web/PageTrust.h"
#include "settings/LoginContext.h"
#include "settings/Settings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QPointer>
#include <QShowEvent>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>

namespace kirune {

Q_LOGGING_CATEGORY(lcReg, "kirune.shell.reg")

namespace {
// A JavaScript string literal holding `s` exactly (JSON quoting), so the
// department code can never become script.
QString JsString(const QString &s)
{
    QByteArray a = QJsonDocument(QJsonArray{s}).toJson(QJsonDocument::Compact);
    a.chop(1);      // "]"
    a.remove(0, 1); // "["
    return QString::fromUtf8(a);
}
} // namespace

TfrmReg::TfrmReg(const QString &WebHost, const QString &Tmpid, QWidget *parent)
    : QDialog(parent), FPageUrl(RegPageUrl(WebHost)), FTmpid(Tmpid)
{
    setObjectName(QStringLiteral("frmReg"));
    setWindowTitle(QStringLiteral("ZentavoTrade 注册新用户"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setFixedSize(494, 580);

    FWeb = new QWebEngineView(this);
    FWeb->setObjectName(QStringLiteral("WebReg"));
    WatchPageCertificates(FWeb->page());
    FWeb->setContextMenuPolicy(Qt::NoContextMenu); // no right-click menu
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->addWidget(FWeb);

    // Whatever the server returns, an error page included, counts as loaded.
    connect(FWeb, &QWebEngineView::loadFinished, this, [this](bool) {
        if (!FPrepared)
            PreparePage();
    });
    // The page asks to close its window: the dialog closes.
    connect(FWeb->page(), &QWebEnginePage::windowCloseRequested, this, [this] { accept(); });
}

TfrmReg::~TfrmReg() = default;

QUrl TfrmReg::RegPageUrl(const QString &WebHost)
{
    // The port of ":81" comes from the settings ([Web] PagePort).
    return QUrl(TQZOption::HostAddress(WebHost, QStringLiteral(":81/Reg.aspx")));
}

void TfrmReg::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (!FNavigated && FWeb) {
        FNavigated = true;
        FWeb->setUrl(FPageUrl);
    }
}

void TfrmReg::PreparePage()
{
    if (!FWeb)
        return;
    FPrepared = true;
    const QString script = QStringLiteral(
        "(function(){try{var b=document.body;if(b){b.scroll='no';b.style.overflow='hidden';"
        "b.style.border='none';b.style.margin='0px';}}catch(e){}"
        "var d=document.getElementById('deptid');if(d){d.value=%1;}return d?1:0;})()")
        .arg(JsString(FTmpid));
    QPointer<TfrmReg> self(this);
    FWeb->page()->runJavaScript(script, QWebEngineScript::ApplicationWorld, [self](const QVariant &r) {
        if (!self)
            return;
        if (r.toInt() == 0)
            qCDebug(lcReg) << "registration page has no deptid field";
        if (self->OnPagePrepared)
            self->OnPagePrepared();
    });
}

void TfrmReg::done(int r)
{
    // The browser goes first, as the window closes.
    if (FWeb) {
        FWeb->disconnect(this);
        FWeb->page()->disconnect(this);
        FWeb->hide();
        FWeb->deleteLater();
        FWeb = nullptr;
    }
    QDialog::done(r);
}

void ShowRegister(QWidget *parent)
{
    // The login dialog has read the web host into the login context by now.
    const QString host = LoginContext().WebHost.isEmpty() ? TQZOption::WebHost() : LoginContext().WebHost;
    ShowRegister(host, TLocalConfig::TradeTmpid(), parent);
}

void ShowRegister(const QString &WebHost, const QString &Tmpid, QWidget *parent)
{
    TfrmReg dlg(WebHost, Tmpid, parent);
    dlg.exec();
}

} // namespace kirune
