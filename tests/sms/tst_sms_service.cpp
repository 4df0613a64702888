// The phone-message windows on a real main window logged in to the local
// service: compose, the picker, import, the quota check, a send and its
// result, a refused send that keeps its draft, and a reply arriving through
// the service's gateway endpoint.
#include "common/InfoService.h"

#include "core/QmvAppClient.h"
#include "core/Records.h"
#include "shell/ui/MainForm.h"
#include "shell/ui/MessageBox.h"
#include "shell/ui/SecretStore.h"
#include "shell/ui/ShellHint.h"
#include "sms/PhoneMesForms.h"
#include "sms/RegisterSms.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPlainTextEdit>
#include <QTreeWidget>
#include <QtTest>

using namespace kirune;

// Drives the compose and reply windows through one main window that stays logged in to a local
// service for the whole run. The slots depend on their order: sendAndResult uses the compose
// window and the three numbers that importAndQuota leaves behind. File choice, input and message
// boxes go through hooks, which supply answers or record texts in shared lists. Tests that need a
// clean start call freshCompose, which yields a window listing just user c001.
class TestSmsService : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void composeAndRecipients();
    void importAndQuota();
    void sendAndResult();
    void refusedSendKeepsDraft();
    void replyThroughGateway();

private:
    int postReply(const QString &phone, const QString &content);
    TfrmSendPhoneMes *freshCompose();

    TInfoService service;
    QTemporaryDir clientHome;
    std::unique_ptr<TfrmMain> main;
    // Texts of message boxes and pages of shell hints, in order of arrival. freshCompose clears
    // boxes but not hints, so a test that counts on fresh hints clears them itself.
    QStringList boxes, hints;
    // Path handed out by the replaced file dialog; an empty string plays the part of a cancelled
    // choice.
    QString importFile;
};

void TestSmsService::initTestCase()
{
    QVERIFY2(service.start(QStringLiteral(KIRUNE_SERVICE_PROGRAM)), "the local service did not start");
    service.prepareClientHome(clientHome.path());
    // The hooks are set before the main window exists, so whatever it shows during login is
    // recorded too.
    SetMessageBoxHook([this](const TMessageBoxRequest &r) {
        boxes << r.Text;
        return true;
    });
    SetShellHintObserver([this](const QString &, const QString &page) { hints << page; });
    SetSecretStore(std::make_unique<TMemorySecretStore>(true));
    TPhoneDialogs::OpenFile = [this](QWidget *) { return importFile; };
    RegisterSms();
    main = std::make_unique<TfrmMain>();
    QVERIFY(service.loginMain(*main, QStringLiteral("s001")));
    // Friends arrive some time after the login. Later tests look up c001 and c002 in that list, so
    // setup does not end while it is empty.
    QTRY_VERIFY_WITH_TIMEOUT(main->Client()->FriendCount() > 0, 15000);
}

void TestSmsService::cleanupTestCase()
{
    // A compose window may still be open after the last test; it goes first, while the main window
    // and its client still exist.
    if (TfrmSendPhoneMes *w = SendPhoneMesForm()) delete w;
    main.reset();
}

TfrmSendPhoneMes *TestSmsService::freshCompose()
{
    // SendPhoneMesToUser adds to a compose window that is already open, so the old one is deleted
    // or its recipients and text would carry over.
    if (TfrmSendPhoneMes *w = SendPhoneMesForm()) delete w;
    boxes.clear();
    const auto c1 = main->Client()->FindFriendInfoByID(QStringLiteral("c001"));
    // Null when c001 is not among the friends.
    return c1 ? SendPhoneMesToUser(c1->NickName, c1->PhoneNum) : nullptr;
}

void TestSmsService::composeAndRecipients()
{
    TQmvAppClient *client = main->Client();
    const auto c1 = client->FindFriendInfoByID(QStringLiteral("c001"));
    const auto c2 = client->FindFriendInfoByID(QStringLiteral("c002"));
    QVERIFY(c1 && c2 && !c1->PhoneNum.isEmpty());
    // The tree's command, twice for the same user: listed once.
    TfrmSendPhoneMes *w = freshCompose();
    QVERIFY(w);
    // The second call returns the same window and the count stays at 1, because the number is
    // already listed.
    QCOMPARE(SendPhoneMesToUser(c1->NickName, c1->PhoneNum), w);
    QCOMPARE(w->ItemCount(), 1);
    QCOMPARE(w->GbRecUserList->title(), QStringLiteral("接收者<当前有1个接收者>"));
    QCOMPARE(w->ListViewToUser->topLevelItem(0)->text(1), c1->PhoneNum); // staff see numbers whole
    const TMeInfo *me = client->MeInfo();
    // Counted in code points like the length rule, not in UTF-16 units: a prefix of 9 characters
    // leaves 61.
    QCOMPARE(w->MaxLength, 70 - int((me->NickName + QStringLiteral("[s001]:")).toUcs4().size()));
    QVERIFY(w->LbSMSCount->text().startsWith(QStringLiteral("可用短信余额：")));

    // "输入手机" and "输入ID": friends only.
    TPhoneDialogs::Input = [&](QWidget *, const QString &caption, const QString &, QString &value) {
        value = caption.contains(QStringLiteral("手机")) ? c2->PhoneNum : QStringLiteral("nobody");
        return true;
    };
    w->InputNum();
    QCOMPARE(w->ItemCount(), 2);
    w->InputID();
    // One box in total, so the phone number before it was accepted without a message.
    QCOMPARE(boxes, QStringList{QStringLiteral("该用户不是自己好友，请重新输入！")});

    // The picker: no administrators, no number that is already listed.
    {
        TfrmPhoneMesUserList picker(client, w);
        QStringList ids;
        for (int i = 0; i < picker.ListViewToUser->topLevelItemCount(); ++i)
            ids << picker.ListViewToUser->topLevelItem(i)->text(1);
        QVERIFY(!ids.isEmpty());
        QVERIFY(!ids.contains(QStringLiteral("a001")));
        QVERIFY(!ids.contains(QStringLiteral("c001")) && !ids.contains(QStringLiteral("c002")));
        picker.CbSelAll->setChecked(true);
        picker.Confirm();
        // The 2 are c001 and c002, which the picker left out; every row it did offer is added.
        QCOMPARE(w->ItemCount(), 2 + ids.size());
    }
    // Row 0 is still c001, since new recipients are appended.
    w->ListViewToUser->topLevelItem(0)->setSelected(true);
    w->DeleteSelected();
    QCOMPARE(w->ItemExists(c1->PhoneNum), false);
    w->ClearAll();
    QCOMPARE(w->GbRecUserList->title(), QStringLiteral("接收者"));
}

void TestSmsService::importAndQuota()
{
    TfrmSendPhoneMes *w = freshCompose();
    // Choosing "导入" and cancelling empties the list.
    importFile.clear();
    // An import replaces the list rather than adding to it: c001 from freshCompose is gone even
    // though no file was chosen.
    w->Import();
    QCOMPARE(w->ItemCount(), 0);
    // Five lines, two blank, one with blanks and dashes, one not a number.
    QTemporaryFile f;
    QVERIFY(f.open());
    f.write("13900000011\n\n139-0000 0012\n   \nnot-a-phone\n13900000013\n");
    f.close();
    importFile = f.fileName();
    w->Import();
    QCOMPARE(w->ItemCount(), 3);
    // An imported number comes without a nickname, so stars are shown in its place.
    QCOMPARE(w->ListViewToUser->topLevelItem(0)->text(0), QStringLiteral("***"));
    QCOMPARE(w->ToPhoneList(), QStringLiteral("13900000011,13900000012,13900000013"));
    // The bad line is reported in a single box; the blank lines cause none.
    QCOMPARE(boxes.size(), 1);
    QVERIFY(boxes.first().contains(QStringLiteral("not-a-phone")));

    // An empty text sends nothing; a balance of 2 for three numbers is refused.
    boxes.clear();
    w->Send();
    QVERIFY(boxes.isEmpty() && !w->Waiting());
    w->mmContent->setPlainText(QStringLiteral("开会通知"));
    TMeInfo *me = main->Client()->MeInfo();
    const int balance = me->PhoneMesCount;
    // The client compares recipients with its own copy of the balance, 3 against 2, before
    // anything is sent. So the window is not waiting afterwards and keeps its list.
    me->PhoneMesCount = 2;
    w->Send();
    QCOMPARE(boxes, QStringList{QStringLiteral("您发送的短信条数超过了您的所剩额度！")});
    QVERIFY(!w->Waiting());
    QCOMPARE(SendPhoneMesForm(), w);
    // sendAndResult sends to these three numbers next and needs the true balance.
    me->PhoneMesCount = balance;
    // Typing is held to the length rule.
    w->mmContent->setPlainText(QString(200, QChar(0x77ED)));
    // The repeated character takes one UTF-16 unit, so size() equals the character count here.
    QCOMPARE(w->mmContent->toPlainText().size(), w->MaxLength);
    QCOMPARE(w->LbHint->text(), QStringLiteral("当前已输入%1个字符！").arg(w->MaxLength));
}

void TestSmsService::sendAndResult()
{
    TfrmSendPhoneMes *w = SendPhoneMesForm();
    QVERIFY(w && w->ItemCount() == 3);
    const int balance = main->Client()->MeInfo()->PhoneMesCount;
    w->mmContent->setPlainText(QStringLiteral("开会通知"));
    hints.clear();
    QPointer<TfrmSendPhoneMes> guard(w);
    w->Send();
    // Checked before the event loop runs again, so the server's answer cannot have been handled
    // yet.
    QVERIFY(w->Waiting());
    QVERIFY(!w->BtnSend->isEnabled());
    // The server's success closes the window; the main window shows its popup.
    QTRY_VERIFY_WITH_TIMEOUT(!guard, 15000);
    // The balance drops by one for each recipient, not by one for each send.
    QCOMPARE(main->Client()->MeInfo()->PhoneMesCount, balance - 3);
    QTRY_VERIFY(!hints.filter(QStringLiteral("短信发送成功！")).isEmpty());
}

void TestSmsService::refusedSendKeepsDraft()
{
    TfrmSendPhoneMes *w = freshCompose();
    TMeInfo *me = main->Client()->MeInfo();
    // More numbers than the server's balance, with a client balance that
    // lets the send go out: the server refuses.
    const int real = me->PhoneMesCount;
    QTemporaryFile f;
    QVERIFY(f.open());
    // The numbers need 64 bits. Counting up keeps them distinct, so no duplicate can lower the
    // count below real + 1.
    for (int i = 0; i < real + 1; ++i) f.write(QByteArray::number(13800000000LL + i) + "\n");
    f.close();
    importFile = f.fileName();
    w->Import();
    // With a real balance of 5 the list holds 6 numbers: the client, believing 15, lets them go,
    // and the server, knowing 5, refuses.
    me->PhoneMesCount = real + 10;
    w->mmContent->setPlainText(QStringLiteral("草稿"));
    QPointer<TfrmSendPhoneMes> guard(w);
    w->Send();
    QVERIFY(w->Waiting());
    QTRY_VERIFY_WITH_TIMEOUT(!w->Waiting(), 15000);
    QVERIFY(guard);
    QVERIFY(w->BtnSend->isEnabled());
    QCOMPARE(w->mmContent->toPlainText(), QStringLiteral("草稿"));
    QCOMPARE(w->ItemCount(), real + 1);
    QCOMPARE(me->PhoneMesCount, real); // the answer carries the real balance
    QTRY_VERIFY(!hints.filter(QStringLiteral("短信发送失败，请联系管理员！")).isEmpty());
    delete w;
}

int TestSmsService::postReply(const QString &phone, const QString &content)
{
    QNetworkAccessManager nam;
    QNetworkRequest req(QUrl(service.webUrl(QStringLiteral("/sms/reply"))));
    req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    // Each value is percent-encoded, so Chinese text or an ampersand cannot break up the form
    // fields.
    const QByteArray body = "token=" + QUrl::toPercentEncoding(service.gatewayToken()) + "&phone="
        + QUrl::toPercentEncoding(phone) + "&content=" + QUrl::toPercentEncoding(content);
    QNetworkReply *reply = nam.post(req, body);
    QSignalSpy done(reply, &QNetworkReply::finished);
    // Runs the event loop until the answer is in. After a timeout the status attribute is missing
    // and toInt gives 0, which fails the caller's comparison with 200.
    done.wait(10000);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    delete reply;
    return status;
}

void TestSmsService::replyThroughGateway()
{
    QCOMPARE(postReply(QStringLiteral("13900000012"), QStringLiteral("收到，准时参加")), 200);
    TfrmRecPhoneMes *rec = nullptr;
    // The lambda runs anew on every poll, because the reply window opens at some later moment; rec
    // then points to the visible one.
    QTRY_VERIFY_WITH_TIMEOUT([&rec] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *r = qobject_cast<TfrmRecPhoneMes *>(w); r && r->isVisible()) rec = r;
        return rec != nullptr;
    }(), 15000);
    QCOMPARE(rec->MmoContent->toPlainText(), QStringLiteral("收到，准时参加"));
    QCOMPARE(rec->EdtFrom->text(), QStringLiteral("13900000012[13900000012]"));
    QCOMPARE(rec->EdtDate->text().size(), 19);
    // "回复" opens the compose window with that number.
    if (TfrmSendPhoneMes *w = SendPhoneMesForm()) delete w;
    rec->Reply();
    QVERIFY(SendPhoneMesForm());
    QVERIFY(SendPhoneMesForm()->ItemExists(QStringLiteral("13900000012")));
    rec->close();
}

QTEST_MAIN(TestSmsService)
#include "tst_sms_service.moc"
