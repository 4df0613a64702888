// The staff dialogs: what they refuse, what they send, and that they keep the
// event loop running while they are open.
#include "shell/notices/FontColorDialog.h"
#include "shell/notices/NoticeDialogs.h"
#include "TestSupport.h"
#include "settings/Settings.h"
#include "common/TestEnv.h"

#include <QLabel>
#include <QFontDatabase>
#include <QFontDialog>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

using namespace kirune;
using kirune::test::TBoxAnswerer;

// Fills in and answers the two staff dialogs, one that sends a notice and one that forces a user
// off, and checks what leaves them. Each dialog hands its result to a callback given at
// construction; the tests record those calls, so a refusal shows as no call at all. A message box
// blocks the click that opens it, so a TBoxAnswerer must exist before the click. Calls that open a
// modal dialog return only after it closes, so a timer that will answer it is queued beforehand.
struct TSentNotice {
    int RoomID;
    int NoticeType;
    QString Content;
};

// Qt Test runs each private slot as a test. A slot ending in _data fills a table, and its namesake
// runs once for each row with a new dialog.
class TestNoticeDialogs : public QObject {
    Q_OBJECT
private slots:
    void inputNoticeCaptionFollowsType_data();
    void inputNoticeCaptionFollowsType();
    void blankNoticeIsRefused_data();
    void blankNoticeIsRefused();
    void noticeIsSentStyledAndEscaped();
    void noticeOverTheServiceBoundIsRefused_data();
    void noticeOverTheServiceBoundIsRefused();
    void noticeTakesTheChosenFont();
    void setFontDialogChangesTheMemo_data();
    void setFontDialogChangesTheMemo();
    void modalDialogKeepsTimersRunning();

    void disconnectHintNamesTheUser_data();
    void disconnectHintNamesTheUser();
    void blankReasonIsRefused();
    void reasonIsTrimmedAndSent();
    void reasonIsCutAtHundredCharacters();
    void cancelSendsNothing();
};

void TestNoticeDialogs::inputNoticeCaptionFollowsType_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("caption");
    QTest::newRow("system notice") << 99 << QStringLiteral("系统通知");
    QTest::newRow("system announcement") << 3 << QStringLiteral("发送公告");
}

void TestNoticeDialogs::inputNoticeCaptionFollowsType()
{
    QFETCH(int, type);
    QFETCH(QString, caption);
    // The empty callback is enough, since this test never presses the send button.
    TfrmInputNotice dlg(type, {});
    QCOMPARE(dlg.windowTitle(), caption);
    QCOMPARE(dlg.NoticeType(), type);
    QCOMPARE(dlg.BtnOk->text(), QStringLiteral("发送"));
    QCOMPARE(dlg.BtnCancle->text(), QStringLiteral("取消"));
    QCOMPARE(dlg.BtnSetFont->text(), QStringLiteral("设置字体"));
}

void TestNoticeDialogs::blankNoticeIsRefused_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QString();
    QTest::newRow("blanks") << QStringLiteral("    ");
    // Line breaks and tabs count as blank too, so checking for an empty string or for spaces alone
    // would not do.
    QTest::newRow("line breaks and tabs") << QStringLiteral("\n\t \n");
}

void TestNoticeDialogs::blankNoticeIsRefused()
{
    QFETCH(QString, text);
    std::vector<TSentNotice> sent;
    TfrmInputNotice dlg(3, [&](int r, int t, const QString &c) { sent.push_back({r, t, c}); });
    dlg.show();
    dlg.MmoNotice->setPlainText(text);
    TBoxAnswerer boxes;
    QTest::mouseClick(dlg.BtnOk, Qt::LeftButton);
    // The click returns only after the box was answered, so the record is complete here without
    // waiting.
    QCOMPARE(boxes.Seen.size(), size_t(1));
    QCOMPARE(boxes.Seen[0].Text, QStringLiteral("请输入内容！"));
    QCOMPARE(boxes.Seen[0].Title, QStringLiteral("提示"));
    QCOMPARE(boxes.Seen[0].Icon, QMessageBox::Information);
    QVERIFY(sent.empty());
    QVERIFY(dlg.isVisible()); // still open for the input
    // Rejected is also 0, so it is the visibility check above that shows the dialog was not
    // closed.
    QCOMPARE(dlg.result(), 0);
}

void TestNoticeDialogs::noticeIsSentStyledAndEscaped()
{
    std::vector<TSentNotice> sent;
    TfrmInputNotice dlg(99, [&](int r, int t, const QString &c) { sent.push_back({r, t, c}); });
    dlg.show();
    // One input covers the less-than sign, the ampersand, blanks, a line break and a web address.
    dlg.MmoNotice->setPlainText(QStringLiteral("a<b & c\n见 http://x.cn/a"));
    QTest::mouseClick(dlg.BtnOk, Qt::LeftButton);
    QCOMPARE(sent.size(), size_t(1));
    // The dialog is given no room, and passes -1 as the room number.
    QCOMPARE(sent[0].RoomID, -1);
    QCOMPARE(sent[0].NoticeType, 99);
    const QString &c = sent[0].Content;
    QVERIFY2(c.startsWith(QStringLiteral("<DIV style=\"line-height:150%;padding:5px 0px 5px 5px;;font-family:Tahoma;color:#000080;")), qPrintable(c));
    // The less-than sign and the ampersand become entities, each blank a non-breaking one, and the
    // line break a non-breaking blank plus a br tag. The entity made from the less-than sign keeps
    // its own ampersand, so ampersands must not be escaped after it.
    QVERIFY2(c.contains(QStringLiteral("a&lt;b&nbsp;&amp;&nbsp;c&nbsp;<br>")), qPrintable(c));
    QVERIFY2(c.contains(QStringLiteral("<a href=\"http://x.cn/a\" target=\"_blank\">")), qPrintable(c));
    QVERIFY(!c.contains(QStringLiteral("a<b")));
    QVERIFY(c.endsWith(QStringLiteral(" </DIV>")));
    // Sending also closes the dialog as accepted, unlike a refusal, which leaves it open.
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    QVERIFY(!dlg.isVisible());
}

void TestNoticeDialogs::noticeOverTheServiceBoundIsRefused_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("typed");
    QTest::addColumn<bool>("sent");
    // The styled notice adds its DIV around the text (about 130 characters).
    QTest::newRow("system notice within the bound") << 99 << 50 << true;
    // With a bound of 300, the 50 characters above come to about 180 once styled and pass; 400 are
    // over it even before styling.
    QTest::newRow("system notice over the bound") << 99 << 400 << false;
    QTest::newRow("announcement over the bound") << 3 << 400 << false;
}

void TestNoticeDialogs::noticeOverTheServiceBoundIsRefused()
{
    QFETCH(int, type);
    QFETCH(int, typed);
    QFETCH(bool, sent);
    // The bound the service gave at login.
    TQZOption::SetServiceMaxMessageChars(300);
    std::vector<TSentNotice> out;
    TfrmInputNotice dlg(type, [&](int r, int t, const QString &c) { out.push_back({r, t, c}); });
    dlg.show();
    // This character needs no escaping and counts as one in a QString, so the text adds exactly as
    // many characters as the row says.
    const QString text(typed, QChar(u'长'));
    dlg.MmoNotice->setPlainText(text);
    TBoxAnswerer boxes;
    QTest::mouseClick(dlg.BtnOk, Qt::LeftButton);
    // The bound is shared by the whole process. It is put back before the checks, because a
    // failing check leaves the function at once and would hand the 300 to later tests.
    TQZOption::SetServiceMaxMessageChars(0);
    QCOMPARE(out.size(), size_t(sent ? 1 : 0));
    if (sent) {
        QVERIFY(boxes.Seen.empty());
        // The bound applies to the styled notice as sent, not to the text as typed.
        QVERIFY(out[0].Content.size() <= 300);
        return;
    }
    QCOMPARE(boxes.Seen.size(), size_t(1));
    QCOMPARE(boxes.Seen[0].Text, QStringLiteral("消息内容太长，请删减后再发送！"));
    QVERIFY(dlg.isVisible());
    QCOMPARE(dlg.MmoNotice->toPlainText(), text); // kept for shortening
}

void TestNoticeDialogs::noticeTakesTheChosenFont()
{
    std::vector<TSentNotice> sent;
    TfrmInputNotice dlg(3, [&](int r, int t, const QString &c) { sent.push_back({r, t, c}); });
    // A QFont keeps the family name it was asked for even when that font is not installed, so the
    // expected text does not depend on the machine.
    QFont f(QStringLiteral("宋体"));
    f.setPointSize(14);
    f.setBold(true);
    f.setUnderline(true);
    dlg.SetNoticeFont(f, QColor(255, 0, 0));
    dlg.MmoNotice->setPlainText(QStringLiteral("公告"));
    // Calls the button's handler directly, so the dialog need not be shown.
    dlg.BtnOkClick();
    QCOMPARE(sent.size(), size_t(1));
    // Comparing the whole string also fixes the order of the style parts: family, colour, size,
    // weight, decoration. The colour 255, 0, 0 must come out as upper-case hex digits.
    QCOMPARE(sent[0].Content,
             QStringLiteral("<DIV style=\"line-height:150%;padding:5px 0px 5px 5px;;font-family:宋体;color:#FF0000;"
                            "font-size:14pt;font-weight:bold;text-decoration: underline \">公告 </DIV>"));
}

void TestNoticeDialogs::setFontDialogChangesTheMemo_data()
{
    QTest::addColumn<bool>("accept");
    QTest::newRow("OK takes the choice") << true;
    QTest::newRow("cancel keeps the font") << false;
}

void TestNoticeDialogs::setFontDialogChangesTheMemo()
{
    QFETCH(bool, accept);
    // scripts/setup installs it (fonts-dejavu-core).
    KIRUNE_REQUIRE(QFontDatabase::families().contains(QStringLiteral("DejaVu Sans")),
                   QStringLiteral("the DejaVu Sans font with a bold face (package fonts-dejavu-core)"));
    std::vector<TSentNotice> sent;
    TfrmInputNotice dlg(3, [&](int r, int t, const QString &c) { sent.push_back({r, t, c}); });
    dlg.show();
    // Kept to prove that cancelling changes nothing.
    const QFont before = dlg.MmoNotice->font();
    bool seen = false;
    QColor presetColor;
    // Queued before the click below, which does not return until the font dialog is closed.
    QTimer::singleShot(50, [&] {
        auto *fd = qobject_cast<TFontColorDialog *>(QApplication::activeModalWidget());
        // If no font dialog is up, the flag stays false and the check after the click fails.
        if (!fd)
            return;
        seen = true;
        // Must be read before a new colour is set, as it shows what the dialog was opened with.
        presetColor = fd->SelectedColor();
        QFont f(QStringLiteral("DejaVu Sans"));
        f.setBold(true);
        f.setPointSize(16);
        // Font and colour are changed in both rows, so cancelling really has a choice to throw
        // away.
        fd->FontChooser->setCurrentFont(f);
        fd->SetSelectedColor(QColor(0, 128, 0));
        accept ? fd->accept() : fd->reject();
    });
    QTest::mouseClick(dlg.BtnSetFont, Qt::LeftButton);
    QVERIFY(seen);
    QCOMPARE(presetColor, QColor(0, 0, 128)); // preset with the memo's colour
    dlg.MmoNotice->setPlainText(QStringLiteral("x"));
    dlg.BtnOkClick();
    QCOMPARE(sent.size(), size_t(1));
    if (accept) {
        QVERIFY(dlg.MmoNotice->font().bold());
        QCOMPARE(dlg.MmoNotice->font().family(), QStringLiteral("DejaVu Sans"));
        // The choice reaches the sent notice as well as the memo: 0, 128, 0 becomes 008000, with
        // 16 points and bold.
        QVERIFY2(sent[0].Content.contains(QStringLiteral(";color:#008000;font-size:16pt;font-weight:bold")),
                 qPrintable(sent[0].Content));
    } else {
        QCOMPARE(dlg.MmoNotice->font(), before);
        // After a cancel the notice still has the starting style: colour 000080, 10 points, no
        // weight and an empty decoration.
        QVERIFY2(sent[0].Content.contains(QStringLiteral(";color:#000080;font-size:10pt;text-decoration:\">")),
                 qPrintable(sent[0].Content));
    }
}

void TestNoticeDialogs::modalDialogKeepsTimersRunning()
{
    // The dialog runs modally; a timer (standing for the network and the
    // popups) keeps firing, and the request goes out when "发送" is pressed.
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    // At 5 ms a tick, the four ticks the poll asks for take about 20 ms on an idle machine.
    ticker.start(5);
    std::vector<TSentNotice> sent;
    // Only the dialog's own loop runs events here, so every tick counted
    // happened while it was open. A busy machine may be slow to deliver
    // them: the answer waits for a few ticks (at most 10 s), and the dialog
    // is always answered so a failure cannot leave it open.
    bool ticked = false;
    QElapsedTimer open;
    QTimer poll;
    connect(&poll, &QTimer::timeout, [&] {
        auto *dlg = qobject_cast<TfrmInputNotice *>(QApplication::activeModalWidget());
        // The poll may fire before the dialog is up; it then tries again at the next timeout.
        if (!dlg) return;
        // The 10 seconds count from the first time the dialog is seen, not from the start of the
        // test.
        if (!open.isValid()) open.start();
        if (ticks <= 3 && open.elapsed() < 10000) return;
        // Stopped before the click, so that the dialog is filled in and answered only once.
        poll.stop();
        // Records whether the ticks came or the time ran out, since the dialog is answered in both
        // cases.
        ticked = ticks > 3;
        dlg->MmoNotice->setPlainText(QStringLiteral("停机维护"));
        dlg->BtnOk->click();
    });
    poll.start(20);
    ShowInputNotice(3, [&](int r, int t, const QString &c) { sent.push_back({r, t, c}); });
    QVERIFY(ticked);
    QCOMPARE(sent.size(), size_t(1));
    QCOMPARE(sent[0].NoticeType, 3);
    QVERIFY(sent[0].Content.contains(QStringLiteral("停机维护")));
}

void TestNoticeDialogs::disconnectHintNamesTheUser_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("hint");
    QTest::newRow("plain") << QStringLiteral("张三(zs01)")
                           << QStringLiteral("您将强制用户张三(zs01)退出系统！请输入理由！");
    // Placeholders inside a name must come out as typed and must not be filled in or dropped when
    // the hint is built.
    QTest::newRow("format signs in the name") << QStringLiteral("%s%d%1")
                                              << QStringLiteral("您将强制用户%s%d%1退出系统！请输入理由！");
    QTest::newRow("markup in the name") << QStringLiteral("<b>x</b>")
                                        << QStringLiteral("您将强制用户<b>x</b>退出系统！请输入理由！");
}

void TestNoticeDialogs::disconnectHintNamesTheUser()
{
    QFETCH(QString, name);
    QFETCH(QString, hint);
    TfrmDisConnectUser dlg({});
    dlg.SetUserID(QStringLiteral("zs01"));
    dlg.SetShowName(name);
    QCOMPARE(dlg.windowTitle(), QStringLiteral("强制用户下线"));
    QCOMPARE(dlg.LbHint->text(), hint);
    // As plain text the label shows tags in a name literally; Qt's automatic format could render
    // them as bold.
    QCOMPARE(dlg.LbHint->textFormat(), Qt::PlainText);
    QCOMPARE(dlg.ShowName(), name);
}

void TestNoticeDialogs::blankReasonIsRefused()
{
    int calls = 0;
    TfrmDisConnectUser dlg([&](const QString &, const QString &) { ++calls; });
    dlg.SetUserID(QStringLiteral("u1"));
    dlg.show();
    // A reason of blanks and a line break is empty after trimming and must be refused.
    dlg.MmoReason->setPlainText(QStringLiteral(" \n "));
    TBoxAnswerer boxes;
    QTest::mouseClick(dlg.BtnOk, Qt::LeftButton);
    QCOMPARE(boxes.Seen.size(), size_t(1));
    QCOMPARE(boxes.Seen[0].Text, QStringLiteral("请输入您强制对方下线的理由！"));
    QCOMPARE(boxes.Seen[0].Title, QStringLiteral("提示"));
    QCOMPARE(calls, 0);
    QVERIFY(dlg.isVisible());
}

void TestNoticeDialogs::reasonIsTrimmedAndSent()
{
    QString user, reason;
    // Queued first, because ShowDisConnectUser returns only when the dialog is closed; the lambda
    // finds the dialog as the active modal widget.
    QTimer::singleShot(50, [] {
        auto *dlg = qobject_cast<TfrmDisConnectUser *>(QApplication::activeModalWidget());
        QVERIFY(dlg);
        // The dialog must hold the user's ID, not the display name passed beside it, since the ID
        // is what goes out with the reason.
        QCOMPARE(dlg->UserID(), QStringLiteral("kehu007"));
        dlg->MmoReason->setPlainText(QStringLiteral("  违规发广告 \n"));
        dlg->BtnOk->click();
    });
    ShowDisConnectUser(QStringLiteral("kehu007"), QStringLiteral("客户七"),
                       [&](const QString &u, const QString &r) { user = u; reason = r; });
    QCOMPARE(user, QStringLiteral("kehu007"));
    // Blanks and the line break around the text are gone, while the text itself is unchanged.
    QCOMPARE(reason, QStringLiteral("违规发广告"));
}

void TestNoticeDialogs::reasonIsCutAtHundredCharacters()
{
    QString reason;
    TfrmDisConnectUser dlg([&](const QString &, const QString &r) { reason = r; });
    dlg.show();
    dlg.MmoReason->setPlainText(QString(150, QChar(u'理')));
    // The cut happens in the memo as soon as the text is set, so the user sees what will be sent.
    QCOMPARE(dlg.MmoReason->toPlainText().size(), 100);
    // A character outside the basic plane is never cut in half.
    dlg.MmoReason->setPlainText(QString(99, QChar(u'a')) + QStringLiteral("😀"));
    // The emoji takes two UTF-16 units, so 99 letters plus it make 101. Cutting at 100 would leave
    // half a pair, so the whole emoji goes and 99 remain.
    const QString t = dlg.MmoReason->toPlainText();
    QCOMPARE(t, QString(99, QChar(u'a')));
    // Only one place is free, so of the three typed letters just one gets in: 99 + 1 = 100.
    QTest::keyClicks(dlg.MmoReason, QStringLiteral("bcd"));
    QCOMPARE(dlg.MmoReason->toPlainText().size(), 100);
    dlg.BtnOkClick();
    QCOMPARE(reason.size(), 100);
}

void TestNoticeDialogs::cancelSendsNothing()
{
    int calls = 0;
    QTimer::singleShot(50, [] {
        auto *dlg = qobject_cast<TfrmDisConnectUser *>(QApplication::activeModalWidget());
        QVERIFY(dlg);
        // A valid reason is entered, so that only the cancel button can be why nothing is sent.
        dlg->MmoReason->setPlainText(QStringLiteral("理由"));
        dlg->BtnCancel->click();
    });
    ShowDisConnectUser(QStringLiteral("u"), QStringLiteral("n"),
                       [&](const QString &, const QString &) { ++calls; });
    QCOMPARE(calls, 0);
}

// QTEST_MAIN creates the QApplication that the dialogs and their event loops need.
QTEST_MAIN(TestNoticeDialogs)
#include "tst_NoticeDialogs.moc"
