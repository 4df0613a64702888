// The trade helper window: filled by an instruction, input rules, the
// calculation, the reminder, clear, save and the order through the bridge.
#include "info/trade/TerminalBridge.h"
#include "info/trade/TradeForm.h"
#include "settings/LoginContext.h"
#include "settings/PathInfo.h"
#include "settings/Settings.h"
#include "shell/ui/MessageBox.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

using namespace kirune;

// The entry time plus the default period of 40 minutes.
QString TimeExitFor(const QString &entry);

class TestTradeGui : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void instructionOpensItsOwnWindow();
    void inputRules();
    void reminderOnce();
    void clearAndSave();
    void placeOrder();
    void missingOrEmptyDictionaryIsReported();

private:
    QTemporaryDir home;
    QStringList boxes;
};

void TestTradeGui::initTestCase()
{
    TPathInfo::SetBinPath(home.path());
    // The shipped goods dictionary, as an install has it.
    QVERIFY(QFile::copy(QStringLiteral(KIRUNE_SOURCE_DIR "/data/Data/Dict.mdb"), TPathInfo::DictDataFile()));
    SetMessageBoxHook([this](const TMessageBoxRequest &r) {
        boxes << r.Text;
        return true;
    });
}

void TestTradeGui::init()
{
    boxes.clear();
    QFile::remove(TPathInfo::LocalConfigFile());
}

void TestTradeGui::instructionOpensItsOwnWindow()
{
    TLocalConfig::SetTradeParam(QStringLiteral("Captial"), QStringLiteral("100000"));
    TLocalConfig::SetTradeParam(QStringLiteral("Scale"), QStringLiteral("2"));
    TLocalConfig::SetTradeParam(QStringLiteral("Scale2"), QStringLiteral("1.4"));
    const QString cmd = QStringLiteral("交易品种代码=RB,交易品种=螺纹钢,交易单位=10吨/手,合约=1605,进场点=3500,止损点=3455,止盈点=3600");
    QPointer<TfrmTrade> w = ShowTradeForInstruction(cmd, QStringLiteral("期货VIP课堂"));
    QVERIFY(w);
    QVERIFY(w->windowTitle().contains(QStringLiteral("来自【期货VIP课堂】的交易指令")));
    QCOMPARE(w->dblcGoods->currentText(), QStringLiteral("RB"));
    QCOMPARE(w->edSpace->text(), QStringLiteral("45"));
    QCOMPARE(w->edQuit2->text(), QStringLiteral("3563")); // 3500 + Trunc(1.4 x 45), not 3562
    QCOMPARE(w->edLots->text(), QStringLiteral("4"));     // 2000 / 10 / 45
    QCOMPARE(w->edQuit1->text(), QStringLiteral("3455"));
    QCOMPARE(w->edOrder->text(), QStringLiteral("螺纹钢，RB1605，进场点：3500，止损点：3455，止盈点：3600，开仓手数：4"));
    QCOMPARE(w->edQuit3->text(), TimeExitFor(w->edGoTime->text()));

    // The next instruction of the same room opens a window of its own; the
    // first keeps its figures, exit time and what the user typed into it.
    w->edCaptial->setText(QStringLiteral("200000"));
    const QString firstExit = w->edQuit3->text();
    QPointer<TfrmTrade> again = ShowTradeForInstruction(
        QStringLiteral("交易品种代码=CU,交易品种=沪铜,交易单位=5吨/手,合约=1606,进场点=62010,止损点=61910,止盈点=x"),
        QStringLiteral("期货VIP课堂"));
    QVERIFY(again && again.data() != w.data());
    QVERIFY(!again->edOrder->text().contains(QStringLiteral("止盈点")));
    QCOMPARE(again->edLots->text(), QStringLiteral("4")); // 2000 / 5 / 100
    QCOMPARE(w->edOrder->text(), QStringLiteral("螺纹钢，RB1605，进场点：3500，止损点：3455，止盈点：3600，开仓手数：4"));
    QCOMPARE(w->edQuit3->text(), firstExit);
    QCOMPARE(w->edCaptial->text(), QStringLiteral("200000"));
    QCOMPARE(w->FTimePrompt, 0);
    // The second window does not sit exactly on the first.
    QTRY_VERIFY(w->isVisible() && again->isVisible());
    QVERIFY(w->pos() != again->pos());
    w->close();
    again->close();
    QTRY_VERIFY(!w && !again);
}

void TestTradeGui::inputRules()
{
    TfrmTrade w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // The virtual display has no window manager to activate windows: the
    // fields are left by sending them the focus-out event.
    auto leave = [](QLineEdit *e) {
        QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
        QApplication::sendEvent(e, &out);
    };
    // Defaults of the empty settings.
    QCOMPARE(w.edCaptial->text(), QStringLiteral("100000"));
    QCOMPARE(w.edScale->text(), QStringLiteral("1"));
    QCOMPARE(w.edScale2->text(), QStringLiteral("1"));
    QCOMPARE(w.edTime->text(), QStringLiteral("40"));
    // A letter is swallowed with a message; digits and "." go in.
    QTest::keyClicks(w.edGo, QStringLiteral("35a0.5"));
    QCOMPARE(w.edGo->text(), QStringLiteral("350.5"));
    QCOMPARE(boxes, QStringList{QStringLiteral("请输入数字！")});
    // A take-profit coefficient over 100 is refused; the stop-loss one stays.
    w.edScale->setText(QStringLiteral("3"));
    w.edScale2->setText(QStringLiteral("150"));
    leave(w.edScale2);
    QCOMPARE(w.edScale2->text(), QStringLiteral("1"));
    QVERIFY(boxes.contains(QStringLiteral("止盈系数不能超过100%！")));
    QCOMPARE(w.edScale->text(), QStringLiteral("3"));
    // A cleared capital becomes the default again on leaving.
    w.edCaptial->clear();
    leave(w.edCaptial);
    QCOMPARE(w.edCaptial->text(), QStringLiteral("100000"));
}

void TestTradeGui::reminderOnce()
{
    QTime now(23, 50, 0);
    TfrmTrade w;
    w.Clock = [&now] { return now; };
    w.edGo->setText(QStringLiteral("3500"));
    w.edGoQuit->setText(QStringLiteral("3480"));
    w.Execute();
    QCOMPARE(w.edGoTime->text(), QStringLiteral("23:50"));
    QCOMPARE(w.edQuit3->text(), QStringLiteral("00:30"));
    w.Tick();
    QVERIFY(boxes.isEmpty());
    now = QTime(0, 30, 5);
    w.Tick();
    w.Tick();
    QCOMPARE(boxes, QStringList{QStringLiteral("止盈时间已到，请尽快平仓止盈！")});
    QCOMPARE(w.FTimePrompt, 1);
    QCOMPARE(w.lbClock->text(), QStringLiteral("00:30:05"));
}

void TestTradeGui::clearAndSave()
{
    TfrmTrade w;
    w.edAppNo->setText(QStringLiteral("8001"));
    w.edHeyue->setText(QStringLiteral("1605"));
    w.edScale->setText(QStringLiteral("2"));
    w.dblcGoods->setCurrentIndex(w.dblcGoods->findText(QStringLiteral("CU")));
    emit w.dblcGoods->activated(w.dblcGoods->currentIndex());
    QCOMPARE(w.edGoods->text(), QStringLiteral("沪铜"));
    QCOMPARE(w.FUnit, QStringLiteral("5吨/手"));
    w.SaveSettings();
    QCOMPARE(boxes.last(), QStringLiteral("保存成功！"));
    QCOMPARE(TLocalConfig::TradeParam(QStringLiteral("AppNo")), QStringLiteral("8001"));
    QCOMPARE(TLocalConfig::TradeParam(QStringLiteral("TypeEN")), QStringLiteral("CU"));
    QCOMPARE(TLocalConfig::TradeParam(QStringLiteral("Unit")), QStringLiteral("5吨/手"));
    QCOMPARE(TLocalConfig::TradeParam(QStringLiteral("Scale")), QStringLiteral("2"));
    TfrmTrade reopened;
    QCOMPARE(reopened.edAppNo->text(), QStringLiteral("8001"));
    QCOMPARE(reopened.FUnit, QStringLiteral("5吨/手"));
    reopened.edGo->setText(QStringLiteral("62010"));
    reopened.edGoQuit->setText(QStringLiteral("61910"));
    reopened.Execute();
    QVERIFY(!reopened.edOrder->text().isEmpty());
    reopened.Clear();
    for (QLineEdit *e : {reopened.edGo, reopened.edGoQuit, reopened.edSpace, reopened.edLots, reopened.edQuit1,
                         reopened.edQuit2, reopened.edQuit3, reopened.edGoTime, reopened.edOrder})
        QVERIFY2(e->text().isEmpty(), qPrintable(e->objectName()));
    QCOMPARE(reopened.edAppNo->text(), QStringLiteral("8001"));
}

void TestTradeGui::placeOrder()
{
    LoginContext().CurModules = QStringLiteral("0,81");
    TfrmTrade w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(w.BtnOrder->isEnabled());
    w.dblcGoods->setEditText(QStringLiteral("CU"));
    w.edHeyue->setText(QStringLiteral("1605"));
    w.FUnit = QStringLiteral("5吨/手");
    w.edGo->setText(QStringLiteral("62010"));
    w.edGoQuit->setText(QStringLiteral("62110"));
    w.Execute();
    QApplication::clipboard()->setText(QStringLiteral("before"));
    // Without an account nothing happens.
    w.edAppNo->clear();
    w.PlaceOrder();
    QVERIFY(boxes.isEmpty());
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("before"));
    w.edAppNo->setText(QStringLiteral("8001"));
    w.PlaceOrder();
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("账号 8001 CU1605 卖出 开仓 2 手 价格 62010"));
    QCOMPARE(boxes.size(), 1);
    QVERIFY(boxes.first().startsWith(QStringLiteral("[8001]账号下单准备中")));
    // Entry equal to stop: no direction, no order.
    w.edGoQuit->setText(QStringLiteral("62010"));
    w.PlaceOrder();
    QCOMPARE(boxes.size(), 1);
    // Without module 81 the button is off.
    LoginContext().CurModules = QStringLiteral("0");
    TfrmTrade plain;
    plain.show();
    QVERIFY(QTest::qWaitForWindowExposed(&plain));
    QVERIFY(!plain.BtnOrder->isEnabled());
}

QString TimeExitFor(const QString &entry)
{
    const QTime t = QTime::fromString(entry, QStringLiteral("hh:mm"));
    return t.addSecs(40 * 60).toString(QStringLiteral("hh:mm"));
}

void TestTradeGui::missingOrEmptyDictionaryIsReported()
{
    // The goods come from the shipped file alone: a missing file is reported
    // in the goods list (a row that cannot be chosen) and is not created, and
    // a file without goods is reported too.
    const QString dict = TPathInfo::DictDataFile();
    const QString kept = dict + QStringLiteral(".kept");
    QVERIFY(QFile::rename(dict, kept));
    struct TRestore {
        QString from, to;
        ~TRestore() { QFile::remove(to); QFile::rename(from, to); }
    } restore{kept, dict};

    {
        TfrmTrade w;
        QCOMPARE(w.dblcGoods->count(), 1);
        const QString note = w.dblcGoods->itemText(0);
        QVERIFY2(note.contains(QStringLiteral("商品字典文件不存在")), qPrintable(note));
        QVERIFY(!(w.dblcGoods->model()->flags(w.dblcGoods->model()->index(0, 0)) & Qt::ItemIsEnabled));
        QCOMPARE(w.dblcGoods->toolTip(), note);
        QVERIFY(!QFile::exists(dict));
    }
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("emptydict"));
        db.setDatabaseName(dict);
        QVERIFY(db.open());
        QVERIFY(QSqlQuery(db).exec(QStringLiteral("CREATE TABLE t_goods (TypeEN TEXT, Type TEXT, Unit TEXT, Belong TEXT)")));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("emptydict"));
    TfrmTrade w;
    QCOMPARE(w.dblcGoods->count(), 1);
    QVERIFY2(w.dblcGoods->itemText(0).contains(QStringLiteral("没有任何交易品种")), qPrintable(w.dblcGoods->itemText(0)));
    QVERIFY(boxes.isEmpty()); // said in the list, not in a box at every instruction
}

QTEST_MAIN(TestTradeGui)
#include "tst_trade_gui.moc"
