/*
 * Turns a form class name into the setup of a page window, and setups into windows. PageSetup is
 * the table, and CreatePageForm builds a window from one of its entries. The Show functions fill
 * in their setup on the spot, since it depends on a room, an expert or a news item, and pass it to
 * OpenTopLevelPage or, for an expert, embed the page in a modal dialog. Sign-on pages carry a
 * function that makes the address from the sign-on values, the others an address fixed when the
 * setup is built. Callbacks that sign on hold their window in a QPointer, because it may be gone
 * when the wait ends.
 */
#include "info/web/WebPages.h"

#include "core/QmvAppClient.h"
#include "settings/LoginContext.h"
#include "settings/Settings.h"

#include <QAction>
#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

namespace kirune {

namespace {

const QString kDocumentWait = QStringLiteral("专家藏金阁加载中，请稍等...");
const QString kShopWait = QStringLiteral("Zenta商城加载中，请稍等...");

// Sets just the two names. The other fields keep the defaults of TWebPageSetup (tool bar, progress
// bar, silent, page scripts on), so an entry below lists only where it differs.
TWebPageSetup base(const char *formClass, const QString &home)
{
    TWebPageSetup s;
    s.FormClass = QString::fromLatin1(formClass);
    s.HomeCaption = home;
    return s;
}

// Takes and returns the setup by value, so it can wrap base() in one expression.
TWebPageSetup noToolBar(TWebPageSetup s)
{
    s.ToolBar = false;
    return s;
}

// Takes a pointer to the getter so that the null check on the client stands in one place. Without
// a main window the address is empty.
QString clientUrl(QString (TQmvAppClient::*get)() const)
{
    TQmvAppClient *c = InfoClient();
    return c ? (c->*get)() : QString();
}

} // namespace

TWebPageSetup PageSetup(const QString &formClass)
{
    // The comparisons below are exact, so "tfrmnews" matches no branch.
    const QByteArray fc = formClass.toLatin1();
    TWebPageSetup s;
    if (fc == "TfrmJifen") {
        s = base("TfrmJifen", QStringLiteral(" 积分计划"));
        s.WaitingText = QStringLiteral("进入Zentavo积分计划，请稍等...");
        // The function is stored, not called. Setting it is what makes IsSignOn() true, and the
        // address is built later from the values of a sign-on.
        s.SignOnAddress = WebAddress::Jifen;
        s.NewWindows = TNewWindowMode::IntoPane;
    } else if (fc == "TfrmResearch") {
        s = base("TfrmResearch", QStringLiteral(" Zenta商城"));
        s.WaitingText = kShopWait;
        s.SignOnAddress = WebAddress::Shop;
        s.RightClickFilter = true;
    } else if (fc == "TfrmKnowledge") {
        s = base("TfrmKnowledge", QStringLiteral("客户直通车"));
        s.WaitingText = QStringLiteral("客户直通车加载中，请稍等...");
        s.SignOnAddress = WebAddress::Crm;
    } else if (fc == "TfrmWaipan") {
        s = base("TfrmWaipan", QStringLiteral(" 专家藏金阁"));
        s.WaitingText = kDocumentWait;
        s.SignOnAddress = WebAddress::DocumentList;
        s.RightClickFilter = true;
        s.NewWindows = TNewWindowMode::ExpertLink;
    } else if (fc == "TfrmNews") {
        s = base("TfrmNews", QStringLiteral(" 24小时新闻"));
        s.Address = WebAddress::News();
    } else if (fc == "TfrmStocks") {
        s = noToolBar(base("TfrmStocks", QStringLiteral(" 证券实时行情")));
        // The address is read now and copied into the setup. A window already built from this
        // setup does not see a later change in the client.
        s.Address = clientUrl(&TQmvAppClient::StockUrl);
    } else if (fc == "TfrmFutures") {
        s = noToolBar(base("TfrmFutures", QStringLiteral(" 期货实时行情")));
        s.Address = clientUrl(&TQmvAppClient::FuturesUrl);
    } else if (fc == "TfrmGlobal") {
        s = noToolBar(base("TfrmGlobal", QStringLiteral(" 全球实时指数")));
        s.Address = clientUrl(&TQmvAppClient::GlobalUrl);
    } else if (fc == "TfrmWorldGp") {
        s = base("TfrmWorldGp", QStringLiteral(" 股票大世界"));
        s.Address = TQZOption::StockPortal();
    } else if (fc == "TfrmWorld") {
        s = base("TfrmWorld", QStringLiteral(" 期货大世界"));
        s.Address = TQZOption::FuturesPortal();
    } else if (fc == "TfrmExpertWeb") {
        s = base("TfrmExpertWeb", QStringLiteral(" 专家风采"));
        s.Address = WebAddress::ExpertGallery();
        // The one entry of this table that lets script errors and boxes show.
        s.Silent = false;
        s.RightClickFilter = true;
    } else if (fc == "TfrmIntro") {
        s = base("TfrmIntro", QStringLiteral(" 服务指南"));
        s.Address = WebAddress::ServiceGuide();
        s.RightClickFilter = true;
    } else if (fc == "TfrmWriterInfo") {
        s = base("TfrmWriterInfo", QStringLiteral(" 专家专栏"));
        // Uses the department current at this moment, so the setup must be fetched again after
        // CurDeptID changes.
        s.Address = WebAddress::ExpertColumn(LoginContext().CurDeptID);
        s.RightClickFilter = true;
    } else if (fc == "TfrmNavi") {
        s = noToolBar(base("TfrmNavi", QStringLiteral(" 导航管理")));
        s.Address = WebAddress::Navigation();
        s.ProgressBar = false;
        s.RightClickFilter = true;
        s.RefuseClose = false;
    } else if (fc == "TfrmMessagesLog") {
        // Chat records are staff data: the page signs on like the others,
        // and its page scripts stay off (it shows what users wrote).
        s = base("TfrmMessagesLog", QStringLiteral(" 在线交流记录"));
        s.WaitingText = QStringLiteral("聊天记录加载中，请稍等...");
        s.SignOnAddress = WebAddress::ChatQuery;
        s.LoadingPanel = true;
        s.RefuseClose = false;
        s.PageScripts = false;
    }
    // An unknown class arrives here with the default setup. Its empty FormClass is the sign
    // CreatePageForm tests for.
    return s;
}

// Kept by hand in step with the branches of PageSetup: a page added there must be added here too.
// The room, news detail and expert windows are absent because their openers build the setups
// themselves.
QStringList PageFormClasses()
{
    return {QStringLiteral("TfrmJifen"), QStringLiteral("TfrmResearch"), QStringLiteral("TfrmKnowledge"),
            QStringLiteral("TfrmWaipan"), QStringLiteral("TfrmNews"), QStringLiteral("TfrmStocks"),
            QStringLiteral("TfrmFutures"), QStringLiteral("TfrmGlobal"), QStringLiteral("TfrmWorldGp"),
            QStringLiteral("TfrmWorld"), QStringLiteral("TfrmExpertWeb"), QStringLiteral("TfrmIntro"),
            QStringLiteral("TfrmWriterInfo"), QStringLiteral("TfrmNavi"), QStringLiteral("TfrmMessagesLog")};
}

TfrmWebPage *CreatePageForm(const QString &formClass)
{
    const TWebPageSetup setup = PageSetup(formClass);
    if (setup.FormClass.isEmpty()) return nullptr;
    auto *form = new TfrmWebPage(setup);
    // This branch relies on the table entry keeping its tool bar, since ToolBar1 and the actions
    // are used here without a null check.
    if (setup.FormClass == QLatin1String("TfrmMessagesLog")) {
        // Only the two record buttons.
        for (QAction *a : {form->btnBack, form->btnForward, form->btnRefresh, form->btnStop}) a->setVisible(false);
        form->btnRoom = form->ToolBar1->addAction(QStringLiteral(" 专家课堂记录"));
        form->btnRoom->setObjectName(QStringLiteral("btnRoom"));
        QPointer<TfrmWebPage> f(form);
        QObject::connect(form->btnRoom, &QAction::triggered, form, [f] {
            if (!f) return;
            // Signs on again for a fresh key, then goes to the room query instead of the address
            // in the setup. The window can be destroyed during the wait, so f is tested again
            // before it is used.
            const TSignOnValues v = f->SignOn(QStringLiteral("聊天记录加载中，请稍等..."));
            if (f) f->Navigate(WebAddress::RoomQuery(v));
        });
    }
    return form;
}

QWidget *ShowRoomNotes(const QString &roomId, const QString &roomName)
{
    TWebPageSetup s = base("TfrmRoomNotes", QStringLiteral(" 课堂笔记"));
    s.Address = WebAddress::RoomNotes(roomId);
    s.LoadingPanel = true;
    // The notes are what members wrote: no page scripts.
    s.PageScripts = false;
    // The cast is unchecked. It holds only as long as OpenTopLevelPage returns the page window
    // itself, and the next steps use its Page at once.
    auto *w = static_cast<TfrmWebPage *>(OpenTopLevelPage(s, roomName + QStringLiteral("的课堂笔记"), roomId));
    // A shop link ("order=1") signs on and opens the shop on the web server,
    // whatever host the link itself names.
    QPointer<TfrmWebPage> form(w);
    w->Page->OnNavigate = [form](const QUrl &url) {
        if (!IsShopOrderLink(url.toString())) return true;
        // Signing on waits for a key, so it is put off until the page has finished deciding about
        // this link. With the form as context, the call is dropped if the window goes first.
        QTimer::singleShot(0, form, [form] {
            if (!form) return;
            const TSignOnValues v = form->SignOn(kShopWait);
            if (form) form->Navigate(WebAddress::Shop(v));
        });
        // Stops the link itself; the shop is reached only through the delayed call above.
        return false;
    };
    return w;
}

// Room "A" with end date "2030-01-01" gives "A的专家百宝箱     本服务截止日期：2030-01-01"; an empty date leaves
// just the first part.
QString RoomBoxCaption(const QString &roomName, const QString &endDate)
{
    QString caption = roomName + QStringLiteral("的专家百宝箱");
    if (!endDate.isEmpty()) caption += QStringLiteral("     本服务截止日期：") + endDate;
    return caption;
}

QWidget *ShowRoomBox(const QString &roomId, const QString &roomName, const QString &endDate)
{
    TWebPageSetup s = base("TfrmRoomBox", QStringLiteral(" 专家百宝箱"));
    s.Address = WebAddress::RoomBox(roomId);
    s.LoadingPanel = true;
    return OpenTopLevelPage(s, RoomBoxCaption(roomName, endDate), roomId);
}

QWidget *ShowRoomGold(const QString &roomId, const QString &roomName)
{
    TWebPageSetup s = base("TfrmRoomGold", QStringLiteral(" 专家藏金阁"));
    s.WaitingText = kDocumentWait;
    // The room id is captured by value because the function outlives this call and runs when the
    // page signs on.
    s.SignOnAddress = [roomId](const TSignOnValues &v) { return WebAddress::RoomDocumentList(roomId, v); };
    s.LoadingPanel = true;
    s.NewWindows = TNewWindowMode::ExpertLink;
    return OpenTopLevelPage(s, roomName + QStringLiteral("的专家藏金阁"), roomId);
}

QDialog *CreateExpertDialog(const QString &operId, const QString &caption, QWidget *owner)
{
    auto *dlg = new QDialog(owner);
    dlg->setObjectName(QStringLiteral("frmExpertInfo"));
    // exec() on a dialog with this attribute deletes it on return, so the openers below free
    // nothing. A caller must not touch the pointer after the dialog has closed.
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->setWindowTitle(caption);
    auto *lay = new QVBoxLayout(dlg);
    lay->setContentsMargins(0, 0, 0, 0);
    TWebPageSetup s = base("TfrmExpertInfo", QStringLiteral(" 专家档案"));
    s.Address = WebAddress::ExpertProfile(operId);
    s.RightClickFilter = true;
    auto *form = new TfrmWebPage(s, dlg);
    // The page belongs to the dialog. If it deleted itself on closing, the dialog would be left
    // empty.
    form->setAttribute(Qt::WA_DeleteOnClose, false);
    lay->addWidget(form);
    dlg->resize(900, 640);
    return dlg;
}

void ShowExpertProfile(const QString &operId, QWidget *owner)
{
    CreateExpertDialog(operId, QStringLiteral("专家档案"), owner)->exec();
}

// Prefix "A" and name "B" give the caption "A-首席专家：B".
void ShowChiefExpert(const QString &operId, const QString &expertName, const QString &captionPrefix, QWidget *owner)
{
    CreateExpertDialog(operId, captionPrefix + QStringLiteral("-首席专家：") + expertName, owner)->exec();
}

QWidget *ShowNewsDetail(const QString &title, const QString &address)
{
    TWebPageSetup s = noToolBar(base("TfrmNewsDetail", QStringLiteral(" 24小时新闻")));
    // The address comes from the news list: only web pages open.
    const QUrl url(address.trimmed());
    // An address with another scheme, such as file, or with none becomes an empty Address. The
    // window still opens under its caption.
    const QString scheme = url.scheme().toLower();
    s.Address = (scheme == QLatin1String("http") || scheme == QLatin1String("https")) ? url.toString() : QString();
    s.RightClickFilter = true;
    return OpenTopLevelPage(s, QStringLiteral("24小时新闻 ") + title);
}

} // namespace kirune
