// The history viewer window: page box, count line, pages in the pane,
// clearing, the swallowed mouse wheel and the two entry points; searching,
// opening a result on its page, and the index progress.
#include "im/history/store/DataManage.h"
#include "im/history/store/HistoryIndexer.h"
#include "im/history/viewer/ViewHistory.h"
#include "platform/web/HtmlPane.h"
#include "render/Render.h"
#include "shell/ui/MessageBox.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextBrowser>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <functional>

using namespace kirune;

namespace {

// Used both for saving entries and for building the expected markup, so stored and expected fonts
// agree.
const QString kFont = QStringLiteral(R"({"name":"宋体","size":12,"color":255,"bold":false,"italic":true,"underline":false})");

// Both fields are padded to two digits, so the text sorts in time order: 125 gives 09:02:05. From
// 3600 on the minutes wrap back to 00, so distinct stamps need seconds below that.
QString stamp(int second)
{
    return QStringLiteral("2026-12-01 09:%1:%2")
        .arg(second / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(second % 60, 2, 10, QLatin1Char('0'));
}

QStringList pageTexts(const QComboBox *box)
{
    QStringList items;
    for (int i = 0; i < box->count(); ++i)
        items << box->itemText(i);
    return items;
}

// Runs `check` on the modal viewer once it is up, then closes it.
void inspectModalViewer(const std::function<void(TfrmViewHistory *)> &check, bool &seen)
{
    // Must be armed before the call that opens the modal window, because that call blocks and the
    // timer fires inside its event loop. `seen` is captured by reference and has to outlive the
    // timer; `check` is copied.
    QTimer::singleShot(0, [check, &seen] {
        auto *form = qobject_cast<TfrmViewHistory *>(QApplication::activeModalWidget());
        if (!form) {
            // Looked too early: try again in 20 ms. `seen` stays false until a viewer is the
            // active modal window.
            QTimer::singleShot(20, [check, &seen] { inspectModalViewer(check, seen); });
            return;
        }
        // Set before the checks run. A failing QCOMPARE returns only from `check`, so close()
        // still follows and the blocked entry point can return.
        seen = true;
        check(form);
        form->close();
    });
}

} // namespace

// Every test function runs between init() and cleanup(), so each starts with its own store file,
// an empty list of questions and "yes" as the answer.
class TestViewHistory : public QObject {
    Q_OBJECT

    QTemporaryDir FDir;
    // Owns the store; TDataManage::SetInstance() is handed only the raw pointer, which is why
    // cleanup() withdraws it before the reset.
    std::unique_ptr<TDataManage> FStore;
    // The questions asked, and the answer the next one gets.
    QList<TMessageBoxRequest> FAsked;
    // Read when a question is asked, not when the hook is installed, so a test can change the
    // answer between two clicks.
    bool FAnswer = true;

    // Entry i of a conversation: second i, content tells i.
    void saveRoom(int room, const QString &from, const QString &to, int second)
    {
        // A failing QVERIFY leaves only this helper; the failure is recorded, but the calling test
        // carries on.
        QVERIFY(FStore->SaveRoomMessageValues(from, to, stamp(second),
                                              QStringLiteral("<b>room %1</b>").arg(second), room,
                                              QStringLiteral("D1"), kFont, from + QStringLiteral("昵称")));
    }
    void saveIm(const QString &from, const QString &to, int second)
    {
        // The display name here is the bare user name, whereas saveRoom() adds a suffix to it.
        QVERIFY(FStore->SaveIMMessageValues(from, to, stamp(second),
                                            QStringLiteral("im %1").arg(second), kFont, from));
    }
    // Expected markup for an entry written by saveRoom(). Name suffix, content, font and stamp
    // must be kept in step with that helper, or the page comparisons fail.
    static QString roomEntry(const QString &from, int second)
    {
        return BuildHistoryHtml(from + QStringLiteral("昵称"), QStringLiteral("<b>room %1</b>").arg(second),
                                kFont, stamp(second));
    }

private slots:
    void init()
    {
        QVERIFY(FDir.isValid());
        FStore = std::make_unique<TDataManage>();
        const QString base = FDir.path();
        // Static, so the number keeps rising across tests. They share one temporary folder, and
        // h1.mdb, h2.mdb and so on keep one test's messages out of the next.
        static int round = 0;
        const QString file = base + QStringLiteral("/h%1.mdb").arg(++round);
        // The path is captured by value because the callback outlives init(). It ignores the user
        // name it is given.
        FStore->SetFileOfUser([file](const QString &) { return file; });
        FStore->SetUserID(QStringLiteral("me"));
        TDataManage::SetInstance(FStore.get());
        FAsked.clear();
        FAnswer = true;
        // Takes the place of the real message box, so a click that asks a question returns at once
        // instead of waiting for a person.
        SetMessageBoxHook([this](const TMessageBoxRequest &r) {
            FAsked << r;
            return FAnswer;
        });
    }
    void cleanup()
    {
        // The hook captures `this` and the instance points at the store, so both are withdrawn
        // before the store is destroyed.
        SetMessageBoxHook({});
        TDataManage::SetInstance(nullptr);
        FStore.reset();
    }

    void pagesOfTwentyFivePrivateMessages()
    {
        // Odd entries go from "me" to "u" and even ones back, so the count of 25 is reached only
        // if both directions belong to the conversation.
        for (int i = 1; i <= 25; ++i) {
            if (i % 2)
                saveRoom(7, QStringLiteral("me"), QStringLiteral("u"), i);
            else
                saveRoom(7, QStringLiteral("u"), QStringLiteral("me"), i);
            // Stamped 101 to 125, later than every private message: if these leaked in, they would
            // fill the first page and raise the count to 50.
            saveRoom(7, QStringLiteral("u"), QString(), 100 + i); // public: not shown
        }
        TfrmViewHistory form;
        QCOMPARE(form.windowTitle(), QStringLiteral("浏览历史记录"));
        QCOMPARE(form.LbInfo->text(), QStringLiteral("共有0条数据."));
        form.SetDeptID(QStringLiteral("D1"));
        form.SetRoomID(7);
        form.SetFromUser(QStringLiteral("me"));
        form.SetHistoryType(HT_AloneMes);
        // The conversation is chosen through the setters first; this call then fills the count,
        // the page box and the pane.
        form.ShowDataInfo();
        form.show();

        QCOMPARE(form.LbInfo->text(), QStringLiteral("共有25条数据."));
        QCOMPARE(pageTexts(form.CbbPage), (QStringList{"1", "2", "3"}));
        QCOMPARE(form.CbbPage->currentIndex(), 0);
        // Page 1 holds the ten newest entries, 16 to 25, but lists them oldest first within the
        // page.
        QStringList newest;
        for (int i = 16; i <= 25; ++i)
            newest << roomEntry(i % 2 ? QStringLiteral("me") : QStringLiteral("u"), i);
        QCOMPARE(form.WebInfo->fragments(), newest);

        // The box index counts from 0 and CurrentPage() from 1. Two full pages take 20 of the 25
        // entries, which leaves 1 to 5 here.
        form.CbbPage->setCurrentIndex(2);
        QCOMPARE(form.CurrentPage(), 3);
        QStringList oldest;
        for (int i = 1; i <= 5; ++i)
            oldest << roomEntry(i % 2 ? QStringLiteral("me") : QStringLiteral("u"), i);
        QCOMPARE(form.WebInfo->fragments(), oldest);

        // The wheel over the page box is swallowed.
        QWheelEvent up(QPointF(5, 5), form.CbbPage->mapToGlobal(QPointF(5, 5)), QPoint(),
                       QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        // From index 2 an unswallowed upward step would have room to move to index 1, so an
        // unchanged index shows that the event was stopped.
        QApplication::sendEvent(form.CbbPage, &up);
        QCOMPARE(form.CbbPage->currentIndex(), 2);
        QCOMPARE(form.CurrentPage(), 3);
    }

    void equalTimeStampsShowEveryEntryOnce()
    {
        // One stamp for all 25 entries, so time cannot order them and only the number in the text
        // tells them apart.
        for (int i = 0; i < 25; ++i)
            QVERIFY(FStore->SaveRoomMessageValues(QStringLiteral("u"), QString(), stamp(0),
                                                  QStringLiteral("same second #%1").arg(i), 7,
                                                  QStringLiteral("D1"), kFont, QStringLiteral("u")));
        TfrmViewHistory form;
        form.SetDeptID(QStringLiteral("D1"));
        form.SetRoomID(7);
        form.SetHistoryType(HT_PubMes);
        form.ShowDataInfo();
        QStringList seen;
        // Walks from the oldest page to the newest, so the joined pages should read 0 to 4, 5 to
        // 14, 15 to 24. An entry lost, repeated or swapped at a page border breaks the comparison.
        for (int p = form.CbbPage->count() - 1; p >= 0; --p) {
            form.CbbPage->setCurrentIndex(p);
            seen += form.WebInfo->fragments();
        }
        QStringList expected;
        for (int i = 0; i < 25; ++i)
            expected << BuildHistoryHtml(QStringLiteral("u"), QStringLiteral("same second #%1").arg(i),
                                         kFont, stamp(0));
        QCOMPARE(seen, expected);
    }

    void clearingOneConversationLeavesTheOthers()
    {
        // Two messages with "b", one with "c" and one in a room: only the first two may disappear.
        saveIm(QStringLiteral("me"), QStringLiteral("b"), 1);
        saveIm(QStringLiteral("b"), QStringLiteral("me"), 2);
        saveIm(QStringLiteral("me"), QStringLiteral("c"), 3);
        saveRoom(7, QStringLiteral("b"), QString(), 4);

        TfrmViewHistory form;
        form.SetFromUser(QStringLiteral("me"));
        form.SetToUser(QStringLiteral("b"));
        form.SetHistoryType(HT_ImMes);
        form.ShowDataInfo();
        QCOMPARE(form.LbInfo->text(), QStringLiteral("共有2条数据."));
        QCOMPARE(form.WebInfo->fragments().size(), 2);

        // Clearing asks first (yes/no); "否" keeps everything.
        FAnswer = false;
        form.btnClr->click();
        QCOMPARE(FAsked.size(), 1);
        QVERIFY(FAsked[0].YesNo);
        QVERIFY(FAsked[0].Icon == TMsgIcon::Question);
        QCOMPARE(form.LbInfo->text(), QStringLiteral("共有2条数据."));
        QCOMPARE(form.DataCount(), 2);
        QCOMPARE(form.WebInfo->fragments().size(), 2);

        FAnswer = true;
        form.btnClr->click();
        QCOMPARE(FAsked.size(), 2);
        QCOMPARE(form.LbInfo->text(), QStringLiteral("共有0条数据."));
        QCOMPARE(form.CbbPage->count(), 0);
        QVERIFY(form.WebInfo->fragments().isEmpty());

        // DataCount() is read straight after the setters, without another ShowDataInfo(), to see
        // that the other conversations still hold their message.
        form.SetToUser(QStringLiteral("c"));
        QCOMPARE(form.DataCount(), 1);
        form.SetHistoryType(HT_PubMes);
        form.SetDeptID(QStringLiteral("D1"));
        form.SetRoomID(7);
        QCOMPARE(form.DataCount(), 1);
    }

    void entryPointsOpenTheRightConversation()
    {
        saveIm(QStringLiteral("b"), QStringLiteral("me"), 1);
        saveRoom(9, QStringLiteral("expert"), QString(), 2);
        saveRoom(9, QStringLiteral("x"), QString(), 3);

        bool seen = false;
        // "b" wrote the stored message while the viewer is opened from the side of "me", so this
        // also covers the incoming direction.
        inspectModalViewer([](TfrmViewHistory *form) {
            QCOMPARE(form->FromUser(), QStringLiteral("me"));
            QCOMPARE(form->ToUser(), QStringLiteral("b"));
            QCOMPARE(form->HistoryType(), HT_ImMes);
            QCOMPARE(form->LbInfo->text(), QStringLiteral("共有1条数据."));
            QCOMPARE(form->WebInfo->fragments(),
                     QStringList{BuildHistoryHtml(QStringLiteral("b"), QStringLiteral("im 1"), kFont, stamp(1))});
        }, seen);
        ShowImHistory(QStringLiteral("me"), QStringLiteral("b"));
        // Without this the test would pass even if the checks above had never run.
        QVERIFY(seen);

        seen = false;
        inspectModalViewer([](TfrmViewHistory *form) {
            QCOMPARE(form->RoomID(), 9);
            QCOMPARE(form->DeptID(), QStringLiteral("D1"));
            QCOMPARE(form->HistoryType(), HT_PubMes);
            QCOMPARE(form->LbInfo->text(), QStringLiteral("共有2条数据."));
            QCOMPARE(pageTexts(form->CbbPage), QStringList{"1"});
        }, seen);
        ShowRoomHistory(QStringLiteral("D1"), 9, QString(), HT_PubMes);
        QVERIFY(seen);
    }

    void searchOpensTheResultOnItsPage()
    {
        // Only entry 3 holds the search word, and there it sits inside tags, so the search has to
        // match the text within the markup.
        for (int i = 1; i <= 25; ++i)
            QVERIFY(FStore->SaveRoomMessageValues(
                QStringLiteral("e001"), QString(), stamp(i),
                i == 3 ? QStringLiteral("<p>早盘<b>cu2602</b>合约</p>") : QStringLiteral("普通 %1").arg(i), 7,
                QStringLiteral("D1"), kFont, QStringLiteral("专家")));
        saveIm(QStringLiteral("b"), QStringLiteral("me"), 30);
        // Written in capitals while the search uses lower case: this hit depends on case being
        // ignored.
        QVERIFY(FStore->SaveIMMessageValues(QStringLiteral("b"), QStringLiteral("me"), stamp(31),
                                            QStringLiteral("请问CU2602的保证金"), kFont, QStringLiteral("客户b")));

        TfrmViewHistory form;
        form.show();
        form.edtSearch->setText(QStringLiteral("cu2602"));
        form.btnSearch->click();
        QVERIFY(form.ShowingResults());
        QCOMPARE(form.Results().size(), 2);
        const QString listed = form.ResultView->toPlainText();
        QVERIFY2(listed.contains(stamp(31)) && listed.contains(QStringLiteral("与 b 的对话"))
                     && listed.contains(QStringLiteral("客户b")),
                 qPrintable(listed));
        QVERIFY(listed.contains(stamp(3)) && listed.contains(QStringLiteral("房间7"))
                && listed.contains(QStringLiteral("专家")));
        QVERIFY(listed.indexOf(stamp(31)) < listed.indexOf(stamp(3))); // newest first
        QVERIFY(form.ResultView->toHtml().contains(QStringLiteral("CU2602")));

        // The room message: page 3 of the room's public messages, highlighted.
        form.OpenResult(1);
        QVERIFY(!form.ShowingResults());
        QCOMPARE(form.HistoryType(), HT_PubMes);
        QCOMPARE(form.RoomID(), 7);
        QCOMPARE(form.LbInfo->text(), QStringLiteral("共有25条数据."));
        // Counted from the newest, entry 3 of 25 is number 23; at ten a page that falls on page 3.
        QCOMPARE(form.CurrentPage(), 3);
        QCOMPARE(form.CbbPage->currentIndex(), 2);
        QCOMPARE(form.HighlightedID(), form.Results().at(1).ID);
        const QStringList page = form.WebInfo->fragments();
        QCOMPARE(page.size(), 5);
        const QString entry = BuildHistoryHtml(QStringLiteral("专家"), QStringLiteral("<p>早盘<b>cu2602</b>合约</p>"),
                                               kFont, stamp(3));
        QCOMPARE(page.filter(QStringLiteral("kirune-history-hit")).size(), 1);
        // Page 3 lists entries 1 to 5 oldest first, so entry 3 is at index 2.
        QVERIFY(page.at(2).contains(QStringLiteral("id=\"kirune-history-hit\"")));
        // Tested with contains() because the highlight adds markup around the entry, whose own
        // markup must stay unchanged.
        QVERIFY(page.at(2).contains(entry));

        // Back to the results, then the one-to-one result through its link.
        QVERIFY(form.btnBack->isVisible());
        form.btnBack->click();
        QVERIFY(form.ShowingResults());
        // Emits the signal a click on the link would send. The number after "hit:" is the index in
        // Results(), where 0 is the newest hit, the one-to-one message.
        emit form.ResultView->anchorClicked(QUrl(QStringLiteral("hit:0")));
        QCOMPARE(form.HistoryType(), HT_ImMes);
        QCOMPARE(form.FromUser(), QStringLiteral("me"));
        QCOMPARE(form.ToUser(), QStringLiteral("b"));
        QCOMPARE(form.CurrentPage(), 1);
        QCOMPARE(form.WebInfo->fragments().filter(QStringLiteral("kirune-history-hit")).size(), 1);

        // Clearing that conversation takes its result away.
        form.btnClr->click();
        // The question is answered with "yes" from init(), so both messages with "b" go, and the
        // room hit is the one result left.
        QCOMPARE(form.LbInfo->text(), QStringLiteral("共有0条数据."));
        QCOMPARE(form.Results().size(), 1);
        QCOMPARE(form.Results().at(0).Kind, HK_Room);

        // Nothing found says so.
        form.edtSearch->setText(QStringLiteral("\"NEAR"));
        // Return in the search box starts the search just as the button does. The unpaired quote
        // in the text must lead to the "not found" notice.
        QTest::keyClick(form.edtSearch, Qt::Key_Return);
        QVERIFY(form.Results().isEmpty());
        QVERIFY(form.ResultView->toPlainText().contains(QStringLiteral("没有找到")));
    }

    void indexProgressIsShown()
    {
        TfrmViewHistory form;
        // A child widget counts as visible only when its window is shown, so the checks on LbIndex
        // need this.
        form.show();
        QVERIFY(!form.LbIndex->isVisible());
        TSearchIndexer *indexer = FStore->SearchIndexer();
        // Emitted by the test itself, so no real indexing has to run; 5 of 20 gives 25%.
        emit indexer->Progress(5, 20);
        QVERIFY(form.LbIndex->isVisible());
        QVERIFY2(form.LbIndex->text().contains(QStringLiteral("25%")), qPrintable(form.LbIndex->text()));
        // Done equal to total means finished, which hides the label again.
        emit indexer->Progress(20, 20);
        QVERIFY(!form.LbIndex->isVisible());
    }

    void mainWindowSearchReusesOneViewer()
    {
        saveIm(QStringLiteral("b"), QStringLiteral("me"), 1);
        TfrmViewHistory *first = ShowHistorySearch(QStringLiteral("im 1"));
        QVERIFY(first && first->isVisible() && !first->isModal());
        QCOMPARE(first->Results().size(), 1);
        TfrmViewHistory *again = ShowHistorySearch(QStringLiteral("nothing like it"));
        QCOMPARE(again, first);
        QVERIFY(again->Results().isEmpty());
        QCOMPARE(again->edtSearch->text(), QStringLiteral("nothing like it"));
        // Becomes null when the viewer is destroyed; `first` and `again` must not be used after
        // the close.
        QPointer<TfrmViewHistory> gone(first);
        first->close();
        // Keeps the event loop running while it waits, so a deletion deferred by close() can take
        // place.
        QTRY_VERIFY(gone.isNull());
    }

    void nothingStoredShowsAnEmptyViewer()
    {
        TfrmViewHistory form;
        form.SetDeptID(QStringLiteral("D1"));
        form.SetRoomID(1);
        form.SetHistoryType(HT_ZhiLin);
        form.ShowDataInfo();
        QCOMPARE(form.LbInfo->text(), QStringLiteral("共有0条数据."));
        QCOMPARE(form.CbbPage->count(), 0);
        // Pages count from 1, so 0 stands for having no page at all.
        QCOMPARE(form.CurrentPage(), 0);
        QVERIFY(form.WebInfo->fragments().isEmpty());
    }
};

// Supplies main() with a QApplication, which the widgets need. The moc include after it is
// required because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TestViewHistory)
#include "tst_view_history.moc"
