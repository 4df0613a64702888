// The information pages, the share dialog and the microblog on a real main
// window logged in to the local service (as the wealth adviser w001): the
// sign-on pages show the signed-on user, each caption opens one tab, the
// visit stays signed on through its session cookie, the class notes' shop
// link signs on at the web server, and the microblog authorisation and
// posts to both accounts are read back from the service.
#include "common/InfoService.h"

#include "core/QmvAppClient.h"
#include "core/Records.h"
#include "info/RegisterInfo.h"
#include "info/web/ShareDialog.h"
#include "info/web/WebPages.h"
#include "info/weibo/SendWeiboForm.h"
#include "info/weibo/Weibo.h"
#include "shell/ui/MainForm.h"
#include "shell/ui/MessageBox.h"
#include "shell/ui/SecretStore.h"
#include "shell/ui/ShellHint.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDialog>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QtTest>

using namespace kirune;

namespace {

// The page's current HTML (empty when the browser does not answer).
QString html(TfrmWebPage *p)
{
    if (!p || !p->Page) return {};
    QString out;
    bool done = false;
    p->Page->toHtml([&](const QString &h) {
        out = h;
        done = true;
    });
    for (int i = 0; i < 200 && !done; ++i) QTest::qWait(10);
    return out;
}

void click(TfrmWebPage *p, const QString &selector)
{
    p->Page->runJavaScript(QStringLiteral("(function(){var e=document.querySelector(%1);if(e)e.click();})()")
                               .arg(QStringLiteral("'") + selector + QStringLiteral("'")),
                           QWebEngineScript::ApplicationWorld);
}

TfrmWebPage *pageOfTab(QTabWidget *tabs, const QString &caption)
{
    for (int i = 0; i < tabs->count(); ++i)
        if (tabs->tabText(i) == caption) return tabs->widget(i)->findChild<TfrmWebPage *>();
    return nullptr;
}

QByteArray httpGet(const QString &url)
{
    QNetworkAccessManager nam;
    QNetworkReply *reply = nam.get(QNetworkRequest(QUrl(url)));
    QSignalSpy done(reply, &QNetworkReply::finished);
    done.wait(10000);
    const QByteArray body = reply->readAll();
    delete reply;
    return body;
}

} // namespace

class TestInfoService : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void signOnPagesAndTabs();
    void sessionCookieAndLog();
    void classNotesShopLink();
    void expertProfile();
    void documentRoomExpertLink();
    void shareText();
    void microblogAuthoriseAndPost();

private:
    TInfoService service;
    QTemporaryDir clientHome;
    std::unique_ptr<TfrmMain> main;
    QStringList boxes;
    QStringList keysSeen;
    QString nick;
};

void TestInfoService::initTestCase()
{
    QVERIFY2(service.start(QStringLiteral(KIRUNE_SERVICE_PROGRAM)), "the local service did not start");
    service.prepareClientHome(clientHome.path());
    SetMessageBoxHook([this](const TMessageBoxRequest &r) {
        boxes << r.Text;
        return true;
    });
    SetShellHintObserver([](const QString &, const QString &) {});
    SetSecretStore(std::make_unique<TMemorySecretStore>(true));
    RegisterInfo();
    main = std::make_unique<TfrmMain>();
    QVERIFY(service.loginMain(*main, QStringLiteral("w001")));
    main->show();
    nick = main->Client()->MeInfo()->NickName;
    QCOMPARE(nick, QStringLiteral("财富顾问小李"));
}

void TestInfoService::cleanupTestCase()
{
    main.reset();
}

void TestInfoService::signOnPagesAndTabs()
{
    QTabWidget *tabs = main->findChild<QTabWidget *>(QStringLiteral("MainPageControl"));
    boxes.clear();
    main->Command(u"btn1")->trigger(); // " 积分计划"
    TfrmWebPage *points = pageOfTab(tabs, QStringLiteral("积分计划"));
    QVERIFY(points);
    QTRY_VERIFY_WITH_TIMEOUT(html(points).contains(nick), 30000);
    QVERIFY(html(points).contains(QStringLiteral("您的积分")));
    QCOMPARE(boxes, QStringList{QStringLiteral("进入Zentavo积分计划，请稍等...")});
    keysSeen << main->Client()->MeInfo()->Seconds;
    // The same caption again: the open tab, no second page.
    const int count = tabs->count();
    main->Command(u"btn1")->trigger();
    QCOMPARE(tabs->count(), count);
    // The home button signs on again with a fresh key (the first was spent).
    points->btnHome->trigger();
    QTRY_COMPARE(boxes.size(), 2);
    QTRY_VERIFY_WITH_TIMEOUT(main->Client()->MeInfo()->Seconds != keysSeen.last(), 15000);
    keysSeen << main->Client()->MeInfo()->Seconds;
    QTRY_VERIFY_WITH_TIMEOUT(points->Page->url().toString().contains(keysSeen.last()), 15000);
    QTRY_VERIFY_WITH_TIMEOUT(html(points).contains(nick), 30000);

    // The shop on the web server.
    main->Command(u"ToolButton7")->trigger();
    TfrmWebPage *shop = pageOfTab(tabs, QStringLiteral("Zenta商城"));
    QVERIFY(shop);
    QTRY_VERIFY_WITH_TIMEOUT(html(shop).contains(QStringLiteral("欢迎，") + nick), 30000);
    keysSeen << main->Client()->MeInfo()->Seconds;
    QCOMPARE(shop->Setup().HomeCaption, QStringLiteral(" Zenta商城"));
    QCOMPARE(shop->WebBrowser1->contextMenuPolicy(), Qt::NoContextMenu);

    // A page without sign-on.
    main->Command(u"btn3")->trigger();
    TfrmWebPage *news = pageOfTab(tabs, QStringLiteral("24小时新闻"));
    QVERIFY(news);
    QTRY_VERIFY_WITH_TIMEOUT(html(news).contains(QStringLiteral("有色金属板块早盘走强")), 30000);
}

void TestInfoService::sessionCookieAndLog()
{
    // A link inside the site, without a key: the visit's session cookie
    // keeps it signed on.
    TfrmWebPage *points = pageOfTab(main->findChild<QTabWidget *>(QStringLiteral("MainPageControl")), QStringLiteral("积分计划"));
    QVERIFY(points);
    points->Navigate(service.webUrl(QStringLiteral("/crm.aspx?operid=w001")));
    QTRY_VERIFY_WITH_TIMEOUT(html(points).contains(QStringLiteral("张先生")), 30000); // w001's customer
    // The spent key of the first page opens nothing in a fresh browser.
    QNetworkAccessManager nam;
    const QString digest = PasswordDigest(QStringLiteral("demo"));
    QNetworkReply *r = nam.get(QNetworkRequest(QUrl(
        service.webUrl(QStringLiteral("/Jifen.aspx?operId=w001&pas=%1&key=%2").arg(digest, keysSeen.first())))));
    QSignalSpy done(r, &QNetworkReply::finished);
    QVERIFY(done.wait(10000));
    QCOMPARE(r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 403);
    QCOMPARE(r->rawHeader("Referrer-Policy"), QByteArray("no-referrer"));
    delete r;
    // No sign-on key reaches the service's log.
    const QByteArray log = service.log();
    for (const QString &key : std::as_const(keysSeen)) {
        QVERIFY(!key.isEmpty());
        QVERIFY2(!log.contains(key.toLatin1()), "a sign-on key was logged");
    }
}

void TestInfoService::classNotesShopLink()
{
    QPointer<TfrmWebPage> notes = qobject_cast<TfrmWebPage *>(ShowRoomNotes(QStringLiteral("1"), QStringLiteral("股票直播间")));
    QVERIFY(notes);
    QCOMPARE(notes->windowTitle(), QStringLiteral("股票直播间的课堂笔记"));
    QVERIFY(!notes->Page->settings()->testAttribute(QWebEngineSettings::JavascriptEnabled));
    QTRY_VERIFY2_WITH_TIMEOUT(html(notes).contains(QStringLiteral("order=1")),
                              qPrintable(notes->Page->url().toString() + QLatin1Char(' ') + html(notes)), 30000);
    boxes.clear();
    // The notes page links "/Signin.aspx?order=1" on the page server; the
    // window signs on and opens the shop on the web server instead.
    click(notes, QStringLiteral("a[href*=\"order=1\"]"));
    QTRY_COMPARE_WITH_TIMEOUT(boxes, QStringList{QStringLiteral("Zenta商城加载中，请稍等...")}, 15000);
    QTRY_VERIFY_WITH_TIMEOUT(html(notes).contains(QStringLiteral("欢迎，") + nick), 30000);
    QCOMPARE(notes->Page->url().port(), service.webPort());
    QCOMPARE(notes->Page->url().path(), QStringLiteral("/Signin.aspx"));
    notes->close();
    QTRY_VERIFY(!notes);

    // The treasure box caption, with and without an end date.
    QCOMPARE(RoomBoxCaption(QStringLiteral("期货VIP课堂"), QString()), QStringLiteral("期货VIP课堂的专家百宝箱"));
    QCOMPARE(RoomBoxCaption(QStringLiteral("期货VIP课堂"), QStringLiteral("2099-12-31")),
             QStringLiteral("期货VIP课堂的专家百宝箱     本服务截止日期：2099-12-31"));
}

void TestInfoService::expertProfile()
{
    QDialog *dlg = CreateExpertDialog(QStringLiteral("e001"), QStringLiteral("期货VIP课堂-首席专家：王专家"), main.get());
    QPointer<QDialog> guard(dlg);
    dlg->show();
    auto *page = dlg->findChild<TfrmWebPage *>();
    QVERIFY(page);
    QTRY_VERIFY_WITH_TIMEOUT(html(page).contains(QStringLiteral("十五年期货实盘经验")), 30000);
    dlg->close();
    QTRY_VERIFY(!guard);
}

void TestInfoService::documentRoomExpertLink()
{
    main->Command(u"ToolButton9")->trigger(); // " 专家藏金阁"
    TfrmWebPage *docs = pageOfTab(main->findChild<QTabWidget *>(QStringLiteral("MainPageControl")), QStringLiteral("专家藏金阁"));
    QVERIFY(docs);
    QTRY_VERIFY_WITH_TIMEOUT(html(docs).contains(QStringLiteral("ExpertAlerts.aspx?operId=e001")), 30000);
    // The link opens a new window: the expert's profile opens (modal) for
    // the link's "operid" item.
    QString caption, shown;
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *dlg = qobject_cast<QDialog *>(w);
            if (!dlg || dlg->objectName() != QLatin1String("frmExpertInfo") || !dlg->isVisible()) continue;
            auto *page = dlg->findChild<TfrmWebPage *>();
            caption = dlg->windowTitle();
            shown = page ? page->pHref : QString();
            if (page && html(page).contains(QStringLiteral("十五年期货实盘经验"))) dlg->close();
        }
    });
    poll.start(100);
    click(docs, QStringLiteral("a[href*=\"ExpertAlerts\"]"));
    QTRY_VERIFY_WITH_TIMEOUT(!caption.isEmpty(), 30000);
    QCOMPARE(caption, QStringLiteral("专家档案"));
    QVERIFY2(shown.contains(QStringLiteral("operId=%27e001%27")), qPrintable(shown));
}

void TestInfoService::shareText()
{
    const TMeInfo *me = main->Client()->MeInfo();
    TfrmAdv dlg(me->UserType, me->UserId, me->IBOperID);
    boxes.clear();
    dlg.CopyShare();
    QVERIFY(QApplication::clipboard()->text().endsWith(QStringLiteral("/download/?id=w001")));
    QVERIFY(QApplication::clipboard()->text().startsWith(QStringLiteral("Zentavo，中国领先的股票期货免费学习培训平台")));
    QCOMPARE(boxes, QStringList{QStringLiteral("复制成功，请按键盘Ctrl+V或鼠标右键选择粘贴进行分享！")});
}

void TestInfoService::microblogAuthoriseAndPost()
{
    TQmvAppClient *client = main->Client();
    // The set-up after login: the official account only.
    QCOMPARE(Weibo().UserCount(), 1);
    QVERIFY(!Weibo().AppKey().isEmpty());
    // A personal post without an authorised account asks a yes/no question;
    // "否" posts nothing (the post count below stays at two).
    {
        QList<TMessageBoxRequest> asked;
        const TMessageBoxHook previous = SetMessageBoxHook([&asked](const TMessageBoxRequest &r) {
            asked << r;
            return false;
        });
        TfrmSendWeibo dlg(Weibo(), client);
        dlg.mmContent->setPlainText(QStringLiteral("未授权"));
        dlg.CbToPerson->setChecked(true);
        dlg.CbToOfficial->setChecked(false);
        dlg.Send();
        SetMessageBoxHook(previous);
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked[0].Text, QStringLiteral("请先登录你的微博进行授权，才可以发送微博！现在就要去授权吗？"));
        QVERIFY(asked[0].YesNo);
        QCOMPARE(asked[0].Icon, TMsgIcon::Error);
        QCOMPARE(Weibo().UserCount(), 1);
    }
    // The consent page: the user accepts in the browser pane.
    THttpMicroblogClient::OnConsentWindow = [this](QWidget *window) {
        auto *page = window->findChild<TfrmWebPage *>();
        QObject::connect(page->Page, &QWebEnginePage::loadFinished, page, [page, this](bool) {
            if (html(page).contains(nick) && html(page).contains(QStringLiteral("id=\"allow\"")))
                click(page, QStringLiteral("#allow"));
        });
    };
    QVERIFY(Weibo().Authorization(client, main.get()));
    QCOMPARE(Weibo().UserCount(), 2);
    QVERIFY(HasPersonalAccount(client->MeInfo()->oauth_token, client->MeInfo()->oauth_token_secret));

    // One post to both accounts, with a picture.
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("chart.png"));
    QImage img(16, 16, QImage::Format_RGB32);
    img.fill(Qt::red);
    QVERIFY(img.save(picture));
    QFile pf(picture);
    QVERIFY(pf.open(QIODevice::ReadOnly));
    const QString md5 = QString::fromLatin1(QCryptographicHash::hash(pf.readAll(), QCryptographicHash::Md5).toHex());
    boxes.clear();
    TfrmSendWeibo dlg(Weibo(), client);
    dlg.cmbItem->setCurrentIndex(dlg.cmbItem->findText(QStringLiteral("每日观察")));
    dlg.mmContent->setPlainText(QStringLiteral("  铜价企稳  "));
    dlg.BtnEdtImage->setText(picture);
    dlg.Send();
    QCOMPARE(boxes, (QStringList{QStringLiteral("发送微博到个人微博成功！"), QStringLiteral("发送微博到官方微博成功！")}));
    QVERIFY(dlg.BtnSend->isEnabled());

    const QJsonArray posts = QJsonDocument::fromJson(httpGet(service.webUrl(QStringLiteral("/Weibo.aspx?action=posts")))).array();
    QCOMPARE(posts.size(), 2);
    const QJsonObject official = posts.at(0).toObject(), personal = posts.at(1).toObject();
    QCOMPARE(personal.value(QStringLiteral("account")).toString(), QStringLiteral("w001"));
    QVERIFY(personal.value(QStringLiteral("content")).toString().startsWith(QStringLiteral("#每日观察#【Zentavo】  http://")));
    QVERIFY(personal.value(QStringLiteral("content")).toString().endsWith(QStringLiteral("/hudong.asp?id=w001 铜价企稳")));
    QCOMPARE(official.value(QStringLiteral("account")).toString(), QStringLiteral("official"));
    QVERIFY(official.value(QStringLiteral("content")).toString().startsWith(QStringLiteral("#每日观察#【财富顾问小李】  http://")));
    for (const QJsonObject &p : {official, personal}) {
        QCOMPARE(p.value(QStringLiteral("picture")).toString(), QStringLiteral("chart.png"));
        QCOMPARE(p.value(QStringLiteral("picturemd5")).toString(), md5);
    }

    // Authorising again replaces the personal entry; the old pair is refused.
    const QString oldToken = Weibo().Token(1);
    QVERIFY(Weibo().Authorization(client, main.get()));
    QCOMPARE(Weibo().UserCount(), 2);
    QVERIFY(Weibo().Token(1) != oldToken);
    THttpMicroblogClient http;
    QVERIFY(!http.SendWeibo(Weibo().AppKey(), Weibo().AppSecret(), oldToken, QStringLiteral("x"), QStringLiteral("x"), QString()));
    THttpMicroblogClient::OnConsentWindow = nullptr;
}

QTEST_MAIN(TestInfoService)
#include "tst_info_service.moc"
