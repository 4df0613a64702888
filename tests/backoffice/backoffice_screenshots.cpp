// Screenshots of the back office on the local service's demo database: the
// customer window, the account window, the login chart, the change-owner
// window with its owner list open and the course schedule. Run by
// scripts/screenshots:
//   backoffice_screenshots --service PATH/kirune-service --out DIR
#include "common/Screenshots.h"
#include "common/LocalService.h"

#include "backoffice/ui/BackOffice.h"
#include "backoffice/ui/CustomerWindow.h"
#include "backoffice/ui/LogWindows.h"
#include "backoffice/ui/OperatorWindow.h"
#include "settings/LoginContext.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QScreen>
#include <QTest>

using namespace kirune;

namespace {

// Returns false when the capture fails, so a caller can add !Save(...) to a failure count. The
// fixed 1.5 seconds run the event loop after the window is exposed, which lets pending paints and
// timers finish before the picture is taken.
bool Save(QWidget *w, const QString &file)
{
    QTest::qWaitForWindowExposed(w);
    QTest::qWait(1500);
    return kirune::test::SaveScreenshot(w, file);
}

// A few more customers and two weeks of logins, so the pictures show something.
void AddSampleRows(TdmMain &dm)
{
    const TBoDialect &d = dm.Dialect();
    const QStringList names = {QStringLiteral("李女士"), QStringLiteral("王先生"), QStringLiteral("陈先生"), QStringLiteral("刘女士"),
                               QStringLiteral("杨先生"), QStringLiteral("黄女士")};
    for (int i = 0; i < names.size(); ++i) {
        // The number is padded to three digits, so i = 0 gives k001 and i = 5 gives k006.
        const QString id = QStringLiteral("k%1").arg(i + 1, 3, 10, QLatin1Char('0'));
        dm.Exec(QStringLiteral("INSERT INTO t_operator (OperID, OperName, Type, DeptID, RegDate, Mobile1, qq, UseFlag) VALUES (?, ?, 1, '0001', ?, ?, '', 1)"),
                {id, names[i], d.DateTimeValue(QDateTime::currentDateTime().addDays(-30 + i)), QStringLiteral("1390000%1").arg(1000 + i)});
        // The remainders of i spread the six customers over owners, classes and flags: even rows
        // belong to s001, odd rows to w001, and the amounts run from 15 to 90.
        dm.Exec(QStringLiteral("INSERT INTO t_customer (OperID, BOperID, DeptID, CustName, Mobile1, Moneys, MarketType, RegDate, Property,"
                               " IfTrade, IfZentavo, IfCapiManage, IfStock, TradeGoods, TradeMethod, Mo, Sex, qq)"
                               " VALUES (?, ?, '0001', ?, ?, ?, ?, ?, 0, ?, ?, 0, 0, 'CU,AL', ?, ?, ?, '')"),
                {id, i % 2 ? QStringLiteral("w001") : QStringLiteral("s001"), names[i], QStringLiteral("1390000%1").arg(1000 + i),
                 (i + 1) * 15, i % 4, d.DateTimeValue(QDateTime::currentDateTime().addDays(-30 + i)), i % 2, i == 3 ? 1 : 0, i % 4, i % 3,
                 i % 2});
        // The remainder leaves gaps that differ per customer, so the chart is not flat. For i = 0
        // it is 2 * day % 5, which passes on days 1, 2 and 4 of each five. For i = 3 it stays 3,
        // so that customer logs in on all 14 days.
        for (int day = 0; day < 14; ++day)
            if ((day * (i + 2) + i) % 5 > 1)
                dm.Exec(QStringLiteral("INSERT INTO t_login_log (operid, UpLoginDate, DownLoginDate, OnLineTimes) VALUES (?, ?, ?, 30)"),
                        {id, d.DateTimeValue(QDateTime(QDate::currentDate().addDays(-day), QTime(9 + i, 0))),
                         d.DateTimeValue(QDateTime(QDate::currentDate().addDays(-day), QTime(9 + i, 30)))});
    }
}

int Run(const kirune::test::TScreenshotArgs &args)
{
    const QString out = args.Out;

    TLocalService service;
    if (!service.start(args.Service)) {
        std::fprintf(stderr, "the local service did not start:\n%s\n", service.output().constData());
        return 1;
    }
    TBoConnectionSettings s;
    s.Driver = QStringLiteral("QSQLITE");
    // The database file is looked for beside the service's FTP folder, in the parent directory, so
    // the service has to be running before this path can be built.
    s.Name = QFileInfo(service.ftpRoot()).absolutePath() + QStringLiteral("/central.db");
    TdmMain::Instance().SetSettings(s);
    QString why;
    if (!TdmMain::Instance().Open(&why)) {
        std::fprintf(stderr, "the central database did not open: %s\n", qPrintable(why));
        return 1;
    }
    AddSampleRows(TdmMain::Instance());
    TLoginContext &c = LoginContext();
    // The windows are opened without a login dialog, so the shared login context is filled here,
    // before the first of them is created.
    c.FillFromUser(QStringLiteral("a001"), QStringLiteral("系统管理员"), 99, QString(), QString(), QStringLiteral("0,1,9,21,23,91"), false);
    c.AppTitle = QStringLiteral("ZentavoTrade ");

    // A failed picture adds one and the run goes on, so the remaining windows are still captured;
    // the exit code is 1 if the count is not zero.
    int failures = 0;
    {
        TfrmCustomer *w = ShowCustomerWindow();
        // A maximized window would not keep the size asked for on the next line, so the state is
        // reset first.
        w->setWindowState(Qt::WindowNoState);
        w->resize(1500, 800);
        failures += !Save(w, out + QStringLiteral("/backoffice_customers.png"));
        w->close();
    }
    {
        TfrmOperator w;
        w.resize(1400, 760);
        w.show();
        failures += !Save(&w, out + QStringLiteral("/backoffice_accounts.png"));
    }
    {
        // Thirteen days back up to today is 14 days counting both ends, the same span
        // AddSampleRows fills.
        TfrmLoginChart w(QString(), QDate::currentDate().addDays(-13), QDate::currentDate());
        w.show();
        failures += !Save(&w, out + QStringLiteral("/backoffice_login_chart.png"));
    }
    {
        // The owner pick list open: account, name and department of each owner.
        TfrmChangeOwner w({QStringLiteral("李女士"), QStringLiteral("王先生")});
        w.resize(520, 360);
        w.show();
        QTest::qWaitForWindowExposed(&w);
        w.cbOwner->showPopup();
        QTest::qWait(800);
        // The open list is a top-level window of its own, so a picture of the dialog alone would
        // miss it. The captured area is the union of both frames with a margin of 4 pixels on each
        // side.
        QWidget *popup = w.cbOwner->view()->window();
        const QRect area = w.frameGeometry().united(popup->frameGeometry()).adjusted(-4, -4, 4, 4);
        failures += !kirune::test::SaveScreenshotArea(area, out + QStringLiteral("/backoffice_change_owner.png"));
        w.cbOwner->hidePopup();
    }
    {
        TfTeachTime w;
        w.show();
        failures += !Save(&w, out + QStringLiteral("/backoffice_schedule.png"));
        w.reject();
    }
    // The data module outlives this function while the local service ends with it, so the
    // connection is closed before the service and its files go.
    TdmMain::Instance().Close();
    return failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    return kirune::test::ScreenshotMain(argc, argv, QString(), Run);
}
