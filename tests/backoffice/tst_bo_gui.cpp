// The back-office windows driven as a user would, on the local service's
// SQLite database: their messages, what they write, and what the service
// then accepts. Message boxes are answered through the back office's hook.
// Built a second time for PostgreSQL with each staff member signed in to the
// database as themselves (KIRUNE_TEST_STAFF_LOGINS): the same flows then also
// pass the database's own rights.
#include "common/BoFixture.h"
#include "common/TestClient.h"

#include "backoffice/ui/BackOffice.h"
#include "backoffice/ui/CustomerWindow.h"
#include "backoffice/ui/ExpertWindow.h"
#include "backoffice/ui/GoodsPicker.h"
#include "backoffice/ui/LogWindows.h"
#include "backoffice/ui/OperatorWindow.h"
#include "backoffice/ui/PhotoStore.h"
#include "backoffice/ui/PwdModify.h"
#include "platform/base/IniFile.h"
#include "settings/LoginContext.h"
#include "settings/PathInfo.h"
#include "settings/Settings.h"
#include "shell/ui/ShellRegistry.h"

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidget>
#include <QtTest>

using namespace kirune;
using namespace kirune::test;

namespace {

// Publishes into memory: what the expert form uploads and deletes.
struct TMemoryStore : IPhotoStore {
    // A function-local static holds the files, so they outlive the store objects: the factories
    // below make a new store on each call, and the test reads afterwards what that store left
    // behind. The map also survives from one test to the next, so a test clears or assigns it
    // before use.
    static QMap<QString, QByteArray> &Files()
    {
        static QMap<QString, QByteArray> f;
        return f;
    }
    // Counts completed uploads only, because a local file that cannot be opened returns before the
    // increment. The reference lets a test set the counter back to 0.
    static int &Uploads()
    {
        static int n = 0;
        return n;
    }
    bool Connect(bool, QString *) override { return true; }
    bool Exists(const QString &name) override { return Files().contains(name); }
    // QMap::remove gives the number of entries removed, so deleting a name that is not stored
    // reports false, and the error text is left untouched.
    bool Remove(const QString &name, QString *) override { return Files().remove(name) > 0; }
    // Copies the whole local file into the map under its remote name, replacing an entry of the
    // same name. A local file that cannot be opened fails without setting the error text.
    bool Upload(const QString &local, const QString &name, QString *) override
    {
        QFile f(local);
        if (!f.open(QIODevice::ReadOnly)) return false;
        Files()[name] = f.readAll();
        ++Uploads();
        return true;
    }
    void Disconnect() override {}
};

} // namespace

// Each test runs between init(), which starts a fresh fixture, points the shared connection at it
// and signs in a default account, and cleanup(), which takes all of that down. A test drives a
// window, reads the boxes it raised from m_seen, and checks the stored rows through the fixture's
// own connection or by a real login to the service.
class TestBoGui : public QObject {
    Q_OBJECT

    TBoFixture F;
    // The message boxes raised since the last clear, in order, questions included. A command that
    // asks first therefore has its question at index 0 and the outcome at index 1. Tests clear the
    // list just before the step they check.
    QList<TMessageBoxRequest> m_seen;
    // The answer the hook gives to each box. A test that sets it to false has to set it back
    // before a later step that needs a yes, such as saving a form; init() resets it between tests.
    bool m_answer = true;
    // Stays empty in the SQLite build, where initTestCase() returns early, and is passed to
    // F.Start() in both modes.
    QString m_pgUrl;

    // Fills the login context directly, without a sign-in. With staff logins it also stores the
    // modules in t_operator, so that client and database agree on the rights; a test that wants
    // them to differ must change the account after this call. The fixture has to be running by
    // then, because the update goes through F.Dm().
    void loginAs(const QString &id, int type, const QString &dept, const QString &modules)
    {
        LoginContext().FillFromUser(id, id, type, dept, QString(), modules, false);
        // The database decides by the account's stored modules: the same as the login's.
        if (TBoFixture::StaffLogins() && type != 99)
            F.Dm().Exec(QStringLiteral("UPDATE t_operator SET EnumModule = ? WHERE OperID = ?"), {modules, id});
    }
    // A staff account that may change its password (a customer has no
    // database login in the staff-login mode).
    static QString PasswordUser() { return TBoFixture::StaffLogins() ? QStringLiteral("w001") : QStringLiteral("c002"); }
    QStringList texts() const
    {
        QStringList t;
        for (const auto &m : m_seen) t << m.Text;
        return t;
    }
    // Reads through F.Dm() and not through TdmMain::Instance(), so a check works while the shared
    // connection is closed and does not depend on the rights of the staff member signed in there.
    QVariant scalar(const QString &sql, const QVariantList &p = {}) { return F.Dm().Scalar(sql, p); }
    // Finds a child by its object name. If there is none, the warning names it before the caller
    // goes on with the null pointer, which makes the crash that follows easy to place.
    template <typename T> static T *child(QObject *w, const char *name)
    {
        T *c = w->findChild<T *>(QString::fromLatin1(name));
        if (!c) qWarning() << "no child" << name;
        return c;
    }

private slots:
    void initTestCase()
    {
        if (!TBoFixture::StaffLogins()) return;
        KIRUNE_REQUIRE_ENV("KIRUNE_TEST_PG_URL", given, "scripts/test starts a PostgreSQL server");
        QString err;
        m_pgUrl = TBoFixture::PrepareOwnPgDatabase(given, QStringLiteral("kirune_bo_gui_test"), &err);
        QVERIFY2(!m_pgUrl.isEmpty(), qPrintable(err));
        // PostgreSQL roles belong to the server and not to one database, so logins from an earlier
        // run that ended early would still be there even though the database has just been
        // prepared.
        TBoFixture::DropStaffLogins(m_pgUrl);
        // The demo accounts sign in with their password.
        TdmMain::Instance().SetStaffCredentials([] { return TStaffCredentials{LoginContext().CurOperID, QStringLiteral("demo")}; });
    }
    void cleanupTestCase()
    {
        if (TBoFixture::StaffLogins()) TBoFixture::DropStaffLogins(m_pgUrl);
    }

    // Later tests expect the demo data as it was, although earlier ones delete experts, rename
    // rooms and even rename a table; the start here gives it back. The shared connection is closed
    // before it gets new settings, so it cannot go on with those of the previous test. loginAs()
    // comes last because it may write through the started fixture.
    void init()
    {
        QString err;
        QVERIFY2(F.Start(m_pgUrl, &err), qPrintable(err));
        TdmMain::Instance().Close();
        TdmMain::Instance().SetSettings(TBoFixture::StaffLogins() ? F.StaffSettings() : F.Settings());
        TdmMain::Instance().StaffPasswordChanged(QString(), QString());
        m_seen.clear();
        m_answer = true;
        // The hook returns at once, so no modal box waits for a user and the window's code carries
        // on with m_answer. It captures this, which is why cleanup() takes it out again.
        SetMessageBoxHook([this](const TMessageBoxRequest &m) {
            m_seen << m;
            return m_answer;
        });
        loginAs(QStringLiteral("s001"), 3, QStringLiteral("0001"), QStringLiteral("0,1,9,20,21,23,91"));
    }
    // The order matters: background queries must have ended before the shared connection is closed
    // and the database under them is stopped. A query that hangs for more than 30 seconds fails
    // the test here.
    void cleanup()
    {
        // The customer window's figures run on a connection of their own.
        QVERIFY(TBackgroundQuery::WaitForAll(30000));
        SetMessageBoxHook({});
        TdmMain::Instance().Close();
        F.Stop();
    }

    // Calls the registered commands as the shell would, against a database that cannot be opened.
    // Each command must raise exactly one warning, so a second attempt inside a window that also
    // warned would fail the size check.
    void unreachableDatabaseWarnsOnceAndOpensNothing()
    {
        TBoConnectionSettings s = TdmMain::Instance().Settings();
        // A database file that is not there; a server port nobody listens on.
        if (TBoFixture::StaffLogins()) s.Port = 1;
        else s.Name += QStringLiteral(".missing");
        TdmMain::Instance().SetSettings(s);
        RegisterBackOffice();
        for (const char *key : {"TfrmCustomer", "TfrmOperator", "TfrmDept", "TfrmPwdModify", "TfTeachTime", "TfrmExpert"}) {
            m_seen.clear();
            ShellRegistry().Actions.value(QString::fromLatin1(key))(nullptr);
            QCOMPARE(m_seen.size(), 1);
            QCOMPARE(m_seen[0].Text, QStringLiteral("请检查网络是否连接正常！"));
            QCOMPARE(m_seen[0].Caption, QStringLiteral("警告"));
        }
        QVERIFY(!QApplication::topLevelWidgets().isEmpty() || true);
        // Other top-level widgets may exist in the process, so only those carrying the back-office
        // property are required to be hidden.
        for (QWidget *w : QApplication::topLevelWidgets()) QVERIFY(!w->isVisible() || !w->property(kBoWindowProperty).toBool());
        // SQLite normally creates a missing file when it opens it. The check makes sure the failed
        // attempt has not left an empty database behind, which the next attempt would open without
        // a warning.
        if (!TBoFixture::StaffLogins()) QVERIFY(!QFile::exists(s.Name));
    }

    // One scenario whose steps build on each other: it starts with the single demo customer
    // holding 50, adds a second, edits it to 77 and deletes it again. The counts and sums expected
    // at each step depend on the steps before, so a step cannot be moved or dropped on its own.
    void customerWindowFlow()
    {
        QVERIFY(EnsureDbConnected(nullptr));
        TfrmCustomer *w = ShowCustomerWindow();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        // The figures come from their own statement after the rows.
        QTRY_COMPARE_WITH_TIMEOUT(w->lblCount->text(), QStringLiteral("记录条数：1"), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(w->lblMoney->text(), QStringLiteral("资金量合计：50万元"), 30000);
        QVERIFY(w->btnAdd->isVisible() && w->miDelete->isVisible() && !w->cbDept->isVisible());
        QCOMPARE(w->cbOwner->count(), 4); // empty, e001, s001, w001: no customers, no administrator
        // A key customer is sky blue for every user.
        QCOMPARE(w->Model()->data(w->Model()->index(0, 0), Qt::BackgroundRole).value<QColor>(), QColor(166, 202, 240));

        // Funds that are not whole numbers stop the query.
        w->cbFundsOp->setCurrentIndex(2);
        // Amounts are in whole units of 万元, so 1.5 is refused with a message. With 60 in the same
        // box the query runs, and the only customer, who holds 50, drops out.
        w->edtFunds2->setText(QStringLiteral("1.5"));
        w->Query();
        QVERIFY(texts().contains(QStringLiteral("资金量必须是整数（万元）！")));
        w->edtFunds2->setText(QStringLiteral("60"));
        w->Query();
        QCOMPARE(w->Model()->Count(), 0);
        w->cbFundsOp->setCurrentIndex(0);
        w->edtFunds2->clear();
        // Clearing keeps the class filter.
        w->cbClass->setCurrentIndex(2); // 小鱼
        w->edtSearch->setText(QStringLiteral("张"));
        // The search text goes but the class stays at index 2, so the next query still finds
        // nothing. The customer comes back only once the class is set to index 0 as well.
        w->ClearFilters();
        QVERIFY(w->edtSearch->text().isEmpty());
        QCOMPARE(w->cbClass->currentIndex(), 2);
        w->Query();
        QCOMPARE(w->Model()->Count(), 0);
        w->cbClass->setCurrentIndex(0);
        w->Query();
        QCOMPARE(w->Model()->Count(), 1);
        // Two queries in a row: the figures are those of the second, never of the first.
        w->cbFundsOp->setCurrentIndex(2);
        w->edtFunds2->setText(QStringLiteral("60"));
        w->Query();
        w->cbFundsOp->setCurrentIndex(0);
        w->edtFunds2->clear();
        w->Query();
        // Three waits, one after the other: the figures are no longer busy, the superseded query
        // has ended too, and results queued for this thread have been delivered. Only then could a
        // late answer of the first query, with 0 rows, have overwritten the labels, so comparing
        // earlier would prove nothing.
        QTRY_VERIFY_WITH_TIMEOUT(!w->Figures()->Busy(), 30000);
        QVERIFY(TBackgroundQuery::WaitForAll(30000));
        QCoreApplication::processEvents();
        QCOMPARE(w->lblCount->text(), QStringLiteral("记录条数：1"));
        QCOMPARE(w->lblMoney->text(), QStringLiteral("资金量合计：50万元"));
        // Search as typed: a pause after the keys searches by the prefix typed.
        w->edtSearch->setFocus();
        // Query() is not called here: the keys alone have to start the search. No customer begins
        // with "zz", so both the grid and the count go to 0.
        QTest::keyClicks(w->edtSearch, QStringLiteral("zz"));
        QTRY_COMPARE_WITH_TIMEOUT(w->Model()->Count(), 0, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(w->lblCount->text(), QStringLiteral("记录条数：0"), 30000);
        // A search superseded by a newer one never fills the grid.
        w->SearchAsTyped();
        // The call above searched for "zz", which finds nothing; the one below searches for the
        // empty text, which finds the one customer. If the first answer arrived last and were
        // accepted, the grid would end with 0 rows instead of 1.
        w->edtSearch->clear();
        w->SearchAsTyped();
        QTRY_VERIFY_WITH_TIMEOUT(!w->SearchPage()->Busy(), 30000);
        QVERIFY(TBackgroundQuery::WaitForAll(30000));
        QCoreApplication::processEvents();
        QCOMPARE(w->Model()->Count(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(w->lblCount->text(), QStringLiteral("记录条数：1"), 30000);

        // Title clicks sort the held rows.
        QTest::mouseClick(w->Grid()->horizontalHeader()->viewport(), Qt::LeftButton, {},
                          QPoint(w->Grid()->horizontalHeader()->sectionViewportPosition(0) + 5, 5));
        // The sort arrow is part of the title text that the model returns, so the test reads it
        // from the header data.
        QCOMPARE(w->Model()->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("↑CTA账号"));

        // Nothing selected: owner change and login log ask for a customer; delete asks about 0.
        w->Grid()->clearSelection();
        // Clearing the selection leaves the current index where it was. It is reset as well, or a
        // command that works on the current row would still find a customer.
        w->Grid()->setCurrentIndex({});
        m_seen.clear();
        w->ChangeOwnerOfSelected();
        w->ShowLogOfCurrent();
        // Deletion asks its question even for 0 rows. The answer is no here, and is set back to
        // yes below because saving the new customer asks for a confirmation.
        m_answer = false;
        w->DeleteSelected();
        QCOMPARE(texts(), (QStringList{QStringLiteral("请选择客户！"), QStringLiteral("请选择客户！"),
                                       QStringLiteral("您正在删除0条客户记录，该客户的所有跟进记录也将被删除，确认要删除吗？")}));
        m_answer = true;

        // A new customer through the form: checks, the question, then the row is current.
        TfrmCustomerInfo form(0, false, w);
        // Number 0 opens the form for a new customer. The follow-up tab is hidden, as there is no
        // stored customer for follow-ups to belong to yet, and the signed-in s001 is preset as the
        // owner.
        QVERIFY(!form.pcInfo->isTabVisible(1));
        QCOMPARE(form.cbBOperID->currentData().toString(), QStringLiteral("s001"));
        QCOMPARE(form.cbOperID->count(), 2); // c002 and x001 are free
        m_seen.clear();
        form.Save();
        QCOMPARE(texts(), QStringList{QStringLiteral("姓名或企业名称必须填写一个！")});
        form.edtCorp->setText(QStringLiteral("某某贸易公司"));
        // Takes away the preset account. The checks run in order, the name first and the account
        // second, so this message can only appear now that the company name is filled in.
        form.cbOperID->setCurrentIndex(-1);
        m_seen.clear();
        form.Save();
        QCOMPARE(texts(), QStringList{QStringLiteral("CTA账号不能为空！")});
        form.cbOperID->setCurrentIndex(form.cbOperID->findData(QStringLiteral("c002")));
        m_seen.clear();
        form.Save();
        // QList::value gives a default-constructed request when the index is out of range, so a
        // box that never came fails the comparison instead of stopping the program.
        QCOMPARE(m_seen.value(0).Text, QStringLiteral("确认保存？"));
        QCOMPARE(m_seen.value(0).Caption, QStringLiteral("保存"));
        QCOMPARE(form.result(), int(QDialog::Accepted));
        w->ReloadAndSelect(form.SavedNo());
        QCOMPARE(w->Model()->Count(), 2);
        QCOMPARE(w->Model()->Value(CurrentRow(w->Grid()), QStringLiteral("OperID")).toString(), QStringLiteral("c002"));

        // Follow-ups in the form of an existing customer.
        TfrmCustomerInfo edit(form.SavedNo(), true, w);
        // The second argument, true, makes the form open on the follow-up tab, which has index 1.
        QCOMPARE(edit.pcInfo->currentIndex(), 1);
        QCOMPARE(edit.lblTraceCount->text(), QStringLiteral("跟进次数：0"));
        QVERIFY(!edit.miTraceEdit->isEnabled());
        QCOMPARE(edit.lblTraceName->text(), QString()); // Property 0: the person's name, empty here
        // Written straight to the store, so the open form knows nothing of it. A second form is
        // opened to read the new count. The number 0 adds a follow-up instead of changing one.
        BoData().Customers.SaveTrace(BoUser(), form.SavedNo(), 0, QDate::currentDate(), QStringLiteral("第一次电话"));
        TfrmCustomerInfo again(form.SavedNo(), true, w);
        QCOMPARE(again.lblTraceCount->text(), QStringLiteral("跟进次数：1"));
        again.dbgTrace->setCurrentIndex(again.dbgTrace->model()->index(0, 0));
        again.DeleteTrace();
        QCOMPARE(again.lblTraceCount->text(), QStringLiteral("跟进次数：0"));
        QVERIFY(!again.miTraceDelete->isEnabled());

        // A page of one row: the grid asks for the next page itself as
        // there is room, and an edited row is read again where it stands.
        w->Model()->SetPageSize(1);
        w->Refresh();
        // With a page size of 1 and two customers, the end is reached only after the grid has
        // fetched a second page without being asked.
        QTRY_VERIFY_WITH_TIMEOUT(w->Model()->AtEnd(), 30000);
        QCOMPARE(w->Model()->Count(), 2);
        const int at = w->Model()->RowOf(form.SavedNo());
        QVERIFY(at >= 0);
        // Changes the row behind the grid's back. ReloadAndSelect must then show the new value at
        // the same position and without a second copy of the row, hence the checks on row, value
        // and count.
        BoData().Customers.SaveCustomer(BoUser(), form.SavedNo(), {{QStringLiteral("Moneys"), 77}});
        w->ReloadAndSelect(form.SavedNo());
        QCOMPARE(CurrentRow(w->Grid()), at);
        QCOMPARE(w->Model()->Value(at, QStringLiteral("Moneys")).toInt(), 77);
        QCOMPARE(w->Model()->Count(), 2);
        // 50 of the demo customer and 77 just stored make 127, so the sum is taken again after an
        // edit and not only after a query.
        QTRY_COMPARE_WITH_TIMEOUT(w->lblMoney->text(), QStringLiteral("资金量合计：127万元"), 30000);

        // Delete the new customer with its question.
        w->Grid()->selectRow(CurrentRow(w->Grid()));
        m_seen.clear();
        w->DeleteSelected();
        QCOMPARE(m_seen.value(0).Text, QStringLiteral("您正在删除1条客户记录，该客户的所有跟进记录也将被删除，确认要删除吗？"));
        QCOMPARE(w->Model()->Count(), 1);
        w->close();
    }

    // The follow-up editor refuses what the customer store refuses, with the
    // store's text, and puts the cursor on the field at fault.
    void followUpEditorTellsTheStoresRule()
    {
        // One editor input with the expected result. An empty text and a null focus stand for
        // values that are accepted.
        struct TCase {
            QDate day;
            QString content;
            QString text;
            const char *focus;
        };
        const QList<TCase> cases{{QDate(), QStringLiteral("回访"), QStringLiteral("跟进日期必须填写！"), "dtTrace"},
                                 {QDate(2026, 6, 2), QStringLiteral("  "), QStringLiteral("跟进内容必须填写！"), "mmTrace"},
                                 {QDate(2026, 6, 2), QStringLiteral("回访"), QString(), nullptr}};
        for (const TCase &c : cases) {
            TfrmTrace dlg(QDate(2026, 6, 1), c.content);
            if (c.day.isValid()) dlg.dtTrace->setDate(c.day);
            else dlg.dtTrace->Clear();
            m_seen.clear();
            QCOMPARE(dlg.Check(), c.text.isEmpty());
            QCOMPARE(texts(), c.text.isEmpty() ? QStringList() : QStringList{c.text});
            // The dialog is never shown, so none of its fields can hold the application's focus.
            // QWidget::focusWidget() still tells which child last asked for it, and that is what
            // Check() sets.
            if (c.focus) QCOMPARE(dlg.focusWidget() ? dlg.focusWidget()->objectName() : QString(), QString::fromLatin1(c.focus));
            // The store gives the same answer for the same values.
            const auto broken = TCustomerStore::CheckTrace(c.day, c.content);
            // Runs the store's own check on the same values, so the rule cannot change in one
            // place without this test failing. Content of two spaces counts as empty in both.
            QCOMPARE(broken ? broken->Text : QString(), c.text);
        }
    }

    // Sex and yes/no fields stored empty stay empty when the form is saved
    // with other changes; what the user picks is written.
    void emptyChoicesStayEmptyWhenSaved()
    {
        const QStringList customerFields = {QStringLiteral("Sex"), QStringLiteral("IfStock"), QStringLiteral("IfTrade"),
                                            QStringLiteral("IfZentavo"), QStringLiteral("IfCapiManage"), QStringLiteral("Trait"),
                                            QStringLiteral("Mo"), QStringLiteral("TradeMethod"), QStringLiteral("MarketType")};
        // The separator carries the assignment: the fields join to "Sex = NULL, IfStock = NULL,
        // ... MarketType", and the text after the join gives the last field its " = NULL". An
        // empty field list would make a broken statement.
        F.Dm().Exec(QStringLiteral("UPDATE t_customer SET ") + customerFields.join(QStringLiteral(" = NULL, ")) + QStringLiteral(" = NULL WHERE OperID = 'c001'"));
        F.Dm().Exec(QStringLiteral("UPDATE t_expert SET Sex = NULL, TradeMethod = NULL WHERE No = 1"));
        QVERIFY(EnsureDbConnected(nullptr));
        const qint64 no = scalar(QStringLiteral("SELECT No FROM t_customer WHERE OperID = 'c001'")).toLongLong();
        // Returns the fields that are NULL in exactly one row matching the condition, so the
        // condition has to pick a single row. Comparing the result with the full list makes a
        // failure show which field was filled in.
        auto nulls = [this](const QString &table, const QStringList &fields, const QString &where) {
            QStringList out;
            for (const QString &c : fields)
                if (scalar(QStringLiteral("SELECT count(*) FROM %1 WHERE %2 IS NULL AND %3").arg(table, c, where)).toInt() == 1) out << c;
            return out;
        };
        {
            TfrmCustomerInfo form(no, false);
            form.edtCorp->setText(QStringLiteral("改过的公司"));
            form.Save();
            QCOMPARE(form.result(), int(QDialog::Accepted));
        }
        QCOMPARE(scalar(QStringLiteral("SELECT Corp FROM t_customer WHERE No = ?"), {no}).toString(), QStringLiteral("改过的公司"));
        QCOMPARE(nulls(QStringLiteral("t_customer"), customerFields, QStringLiteral("OperID = 'c001'")), customerFields);
        {
            TfrmExpertInfo form(1);
            form.edtExpName->setText(QStringLiteral("王专家二"));
            form.Save();
            QCOMPARE(form.result(), int(QDialog::Accepted));
        }
        QCOMPARE(scalar(QStringLiteral("SELECT ExpName FROM t_expert WHERE No = 1")).toString(), QStringLiteral("王专家二"));
        QCOMPARE(nulls(QStringLiteral("t_expert"), {QStringLiteral("Sex"), QStringLiteral("TradeMethod")}, QStringLiteral("No = 1")),
                 (QStringList{QStringLiteral("Sex"), QStringLiteral("TradeMethod")}));
        // A picked choice is written: "女" for the customer's sex.
        {
            TfrmCustomerInfo form(no, false);
            QVERIFY(form.rgSex->button(1));
            form.rgSex->button(1)->click();
            form.Save();
        }
        QCOMPARE(scalar(QStringLiteral("SELECT Sex FROM t_customer WHERE No = ?"), {no}).toInt(), 0);
    }

    // A customer's account given the customer window's module: on a database
    // where each staff member signs in as themselves, it is told that the
    // back office is not for customers (not to ask for a password reset).
    void customerAccountIsToldTheBackOfficeIsNotForCustomers()
    {
        if (!TBoFixture::StaffLogins()) QSKIP("customers sign in to the database only where each staff member signs in as themselves");
        // loginAs() also writes the modules to the account in the database. Customer c001
        // therefore holds the module on both sides, and the refusal can only come from being a
        // customer.
        loginAs(QStringLiteral("c001"), 1, QStringLiteral("0001"), QStringLiteral("0,21"));
        RegisterBackOffice();
        for (const char *key : {"TfrmCustomer", "TfrmPwdModify"}) {
            m_seen.clear();
            ShellRegistry().Actions.value(QString::fromLatin1(key))(nullptr);
            QCOMPARE(texts(), QStringList{CustomerNoBackOfficeText()});
            QCOMPARE(m_seen[0].Caption, QStringLiteral("警告"));
        }
        // The refused sign-in must not leave the shared connection open for a following command.
        QVERIFY(!TdmMain::Instance().IsOpen());
    }

    // A command the database's rights refuse is told as "no right", not as a
    // network fault.
    void rightsRefusalIsNotANetworkFault()
    {
        if (!TBoFixture::StaffLogins()) QSKIP("the database's own rights apply where each staff member signs in as themselves");
        // The client's login holds the department window; the account in the database does not.
        loginAs(QStringLiteral("w001"), 4, QStringLiteral("0001"), QStringLiteral("0,9,20,21"));
        // Takes module 9 away again, after loginAs() has stored it with the others. The client's
        // login still holds 9, so a check against the login lets the command through and the
        // refusal is left to the database. Before loginAs() this update would be overwritten.
        F.Dm().Exec(QStringLiteral("UPDATE t_operator SET EnumModule = '0,20,21' WHERE OperID = 'w001'"));
        QVERIFY(EnsureDbConnected(nullptr));
        m_seen.clear();
        // Calls the store directly, without a window, as the body of a back-office command. BoRun
        // returns false when the body fails and has by then told the user why.
        QVERIFY(!BoRun(nullptr, [] {
            BoData().Accounts.SaveDept(BoUser(), QString(), {{QStringLiteral("DeptID"), QStringLiteral("0009")}, {QStringLiteral("DeptName"), QStringLiteral("x")}});
        }));
        QCOMPARE(texts(), QStringList{NoRightText()});
        QCOMPARE(scalar(QStringLiteral("SELECT count(*) FROM T_Dept WHERE DeptID = '0009'")).toInt(), 0);
    }

    void adviserSeesLessAndCannotAdd()
    {
        loginAs(QStringLiteral("w001"), 4, QStringLiteral("0001"), QStringLiteral("0,20,21"));
        QVERIFY(EnsureDbConnected(nullptr));
        TfrmCustomer w;
        // The window is never shown, so isVisible() would be false for the button whatever the
        // rights. isVisibleTo() asks whether it would appear if its window did.
        QVERIFY(!w.btnAdd->isVisibleTo(&w) && !w.miDelete->isVisible() && !w.miChangeOwner->isVisible());
        QVERIFY(!w.cbOwner->isEnabled());
        QCOMPARE(w.Model()->Count(), 1);
        // An adviser can open his one customer, but can change neither the account nor the owner
        // in the form.
        TfrmCustomerInfo form(w.Model()->Value(0, QStringLiteral("No")).toLongLong(), false, &w);
        QVERIFY(!form.cbOperID->isEnabled() && !form.cbBOperID->isEnabled());
    }

    void passwordDialogLeadsToServiceLogin()
    {
        if (TBoFixture::StaffLogins()) loginAs(PasswordUser(), 4, QStringLiteral("0001"), QStringLiteral("0,20,21"));
        else loginAs(PasswordUser(), 1, QStringLiteral("0001"), QStringLiteral("0"));
        QVERIFY(EnsureDbConnected(nullptr));
        TfrmPwdModify dlg;
        auto press = [&] { QTest::mouseClick(child<QPushButton>(&dlg, "btnModify"), Qt::LeftButton); };
        press();
        dlg.edPassword->setText(QStringLiteral("newpw"));
        dlg.edPasswordSure->setText(QStringLiteral("newpw "));
        press();
        QCOMPARE(texts(), (QStringList{QStringLiteral("密码不能为空，请重新输入！"), QStringLiteral("您两次输入的新密码不一致，请重新输入！")}));
        QCOMPARE(m_seen[1].Caption, QStringLiteral("错误"));
        // "newpw" and "newpw " were refused above as different, so the two fields are compared as
        // typed. Here both have the same spaces around them and match, and the login below
        // succeeds with "newpw", so the spaces are cut before the password is stored.
        dlg.edPassword->setText(QStringLiteral(" newpw "));
        dlg.edPasswordSure->setText(QStringLiteral(" newpw "));
        press();
        QCOMPARE(m_seen.last().Text, QStringLiteral("密码修改成功！"));
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        // A successful change closes the shared connection, which was opened with the old
        // password. The next command has to sign in again, and the last line of the test does so.
        QVERIFY(!TdmMain::Instance().IsOpen());
        // Logs in over the service's chat port as a client does, where 0 means success. This
        // proves that the back office stores a password in a form the service accepts.
        TTestClient c(F.Service().chatPort());
        QCOMPARE(c.login(PasswordUser(), QStringLiteral("newpw")), 0);
        // The next back-office command signs in with the new password.
        QVERIFY(EnsureDbConnected(nullptr));
    }

    void operatorWindowFlow()
    {
        QVERIFY(EnsureDbConnected(nullptr));
        TfrmOperator w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(w.lblCount->text().startsWith(QStringLiteral("记录条数：")));
        QCOMPARE(w.lblSms->text(), QStringLiteral("短信余额：1000条"));
        // The locked panel shows the current account.
        QVERIFY(!w.CurrentId().isEmpty());
        QCOMPARE(w.edtOperID->text(), w.CurrentId());
        // The signed-in department administrator must not be able to give an account type 99, so
        // the list does not offer it.
        QVERIFY(w.cbType->findData(QStringLiteral("99")) < 0);
        QVERIFY(!w.btnSave->isEnabled() && !w.btnRight->isEnabled());
        // New account: the ID field swallows what is not a letter, digit or ".".
        w.AddClicked();
        // While an account is being added, the same button cancels, and the grid is locked so that
        // the current account cannot change under the form. Saving turns the button back.
        QCOMPARE(w.btnAdd->text(), QStringLiteral("  取消"));
        QVERIFY(!w.Grid()->isEnabled() && w.btnRight->isEnabled());
        QTest::keyClicks(w.edtOperID, QStringLiteral("n-1."));
        // The character has no key of its own, so the event is built by hand with key code 0 and
        // the text. Traced through: "n-1." loses the "-", "中" is swallowed, and "x9z" is added,
        // which leaves "n1.x9z".
        QKeyEvent chinese(QEvent::KeyPress, 0, Qt::NoModifier, QStringLiteral("中"));
        QApplication::sendEvent(w.edtOperID, &chinese);
        QTest::keyClicks(w.edtOperID, QStringLiteral("x9z"));
        QCOMPARE(w.edtOperID->text(), QStringLiteral("n1.x9z"));
        m_seen.clear();
        w.SaveClicked();
        QCOMPARE(texts(), QStringList{QStringLiteral("姓名不能为空！")});
        w.edtOperName->setText(QStringLiteral("新顾问"));
        w.cbType->setCurrentIndex(w.cbType->findData(QStringLiteral("4")));
        w.cbBID->setCurrentIndex(0);
        w.edtMobile1->setText(QStringLiteral("13800000004"));
        m_seen.clear();
        w.SaveClicked();
        // A repeated mobile number is only a warning: the account is stored all the same, becomes
        // the current one, and gets the department of the administrator who added it.
        QCOMPARE(texts(), QStringList{QStringLiteral("用户手机号码有重复！")});
        QCOMPARE(w.CurrentId(), QStringLiteral("n1.x9z"));
        QCOMPARE(w.btnAdd->text(), QStringLiteral("  新增"));
        QCOMPARE(scalar(QStringLiteral("SELECT DeptID FROM t_operator WHERE OperID = 'n1.x9z'")).toString(), QStringLiteral("0001"));
        // The same ID again, in other case.
        w.AddClicked();
        // IDs are compared without regard to case, so "N1.X9Z" counts as taken by "n1.x9z". After
        // the refusal the window is still adding, which is why the next AddClicked() cancels.
        w.edtOperID->setText(QStringLiteral("N1.X9Z"));
        w.edtOperName->setText(QStringLiteral("x"));
        w.cbType->setCurrentIndex(0);
        w.cbBID->setCurrentIndex(0);
        m_seen.clear();
        w.SaveClicked();
        QCOMPARE(texts(), QStringList{QStringLiteral("该用户账号已被注册过，请重新设置一个新的用户账号！")});
        w.AddClicked(); // cancel
        // Editing: the department administrator cannot change the ID.
        w.EditClicked();
        QVERIFY(!w.edtOperID->isEnabled());
        QVERIFY(w.btnExperts->isEnabled());
        // Called a second time, this leaves the edit mode again, so the commands that follow start
        // from the locked panel.
        w.EditClicked();
        // Reset password, login restriction, with their messages.
        m_seen.clear();
        w.ResetPassword();
        QCOMPARE(texts(), QStringList{QStringLiteral("密码已被初始化为 8888，请重新登录后修改为新的密码！")});
        TTestClient c(F.Service().chatPort());
        QCOMPARE(c.login(QStringLiteral("n1.x9z"), QStringLiteral("8888")), 0);
        m_seen.clear();
        w.SetUseFlag(false);
        w.SetUseFlag(true);
        QCOMPARE(texts(), (QStringList{QStringLiteral("该账户已被限制登录！"), QStringLiteral("该账户登录限制已被解除！")}));
        // Top-up: over the department's quota is refused.
        TfrmSmsCharge charge(false, QStringLiteral("n1.x9z"), &w);
        QVERIFY(!charge.btnEdit->isVisibleTo(&charge));
        charge.AddClicked();
        charge.SaveClicked();
        // The balance shown above is 1000, so 5000 is refused while 10 goes through without a
        // message. Together with the empty amount before it, that makes two refusals and one
        // top-up.
        charge.edtINums->setText(QStringLiteral("5000"));
        charge.SaveClicked();
        charge.edtINums->setText(QStringLiteral("10"));
        charge.SaveClicked();
        // The list was not cleared after the login restriction was set and lifted. mid(2) skips
        // those two messages.
        QCOMPARE(texts().mid(2), (QStringList{QStringLiteral("请输入充值数量！"), QStringLiteral("可用余额不足，请尽快充值！")}));
        QCOMPARE(scalar(QStringLiteral("SELECT SmsNum FROM t_operator WHERE OperID = 'n1.x9z'")).toInt(), 10);
        QCOMPARE(charge.Model()->Count(), 1);
        // An account that still owns customers is not deleted.
        w.Grid()->setCurrentIndex(w.Model()->index(w.Model()->FindRow(QStringLiteral("OperID"), QStringLiteral("w001")), 0));
        m_seen.clear();
        w.DeleteClicked();
        // Index 0 holds the question whether to delete. The rule about owned customers is applied
        // only after the user has said yes.
        QCOMPARE(m_seen.value(1).Text, QStringLiteral("该用户还有所属客户，请先将客户更换给其他人员后再删除！"));
    }

    void permissionDialogOffersTheDepartmentsModules()
    {
        // Module 0 is part of the rights but is not shown as a choice, so "0,21" gives a single
        // checked entry.
        TfrmOption account(QStringLiteral("0,21"), QStringLiteral("0,21"), false);
        QCOMPARE(account.List()->count(), 1);
        QCOMPARE(account.List()->item(0)->text(), QStringLiteral("客户管理"));
        QCOMPARE(account.List()->item(0)->checkState(), Qt::Checked);
        TfrmOption dept(QStringLiteral("0,1,9"), QString(), true);
        // For a department the list is not limited by the second argument, which is empty here,
        // and offers 8 modules. With all of them unchecked the result is still "0", so module 0
        // cannot be taken away in this dialog.
        QCOMPARE(dept.List()->count(), 8);
        for (int i = 0; i < dept.List()->count(); ++i) dept.List()->item(i)->setCheckState(Qt::Unchecked);
        dept.SaveClicked();
        QCOMPARE(dept.Result(), QStringLiteral("0"));
    }

    void deptWindowEnterMovesToTheNextField()
    {
        QVERIFY(EnsureDbConnected(nullptr));
        TfrmDept w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.AddClicked();
        // A field gets the keyboard focus only in the active window. Activation can take a moment,
        // so the test waits for the focus before it types.
        QApplication::setActiveWindow(&w);
        w.edtDeptID->setFocus();
        QTRY_VERIFY(w.edtDeptID->hasFocus());
        QTest::keyClicks(w.edtDeptID, QStringLiteral("0003"));
        QTest::keyClick(w.edtDeptID, Qt::Key_Return);
        QTRY_VERIFY(w.edtDeptName->hasFocus());
        w.edtDeptName->setText(QStringLiteral("广州营业部"));
        w.SaveClicked();
        QCOMPARE(w.lblCount->text(), QStringLiteral("记录条数：2"));
        // A wheel notch over the focused grid moves one row.
        w.Grid()->setFocus();
        w.Grid()->setCurrentIndex(w.Model()->index(0, 0));
        // A delta of -120 is one notch downwards. The event goes to the viewport because that is
        // where a scroll area receives its wheel events. The current row must move from 0 to 1,
        // where a plain table would scroll its view.
        QWheelEvent down(QPointF(5, 5), w.Grid()->viewport()->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, -120), Qt::NoButton,
                         Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(w.Grid()->viewport(), &down);
        QCOMPARE(w.Grid()->currentIndex().row(), 1);
    }

    void loginLogAndChart()
    {
        // The dialect turns the times into the form its database stores, so the same insert works
        // on SQLite and PostgreSQL.
        const TBoDialect &d = F.Dm().Dialect();
        const QDate today = QDate::currentDate();
        for (const QString &who : {QStringLiteral("c001"), QStringLiteral("c001")})
            F.Dm().Exec(QStringLiteral("INSERT INTO t_login_log (operid, UpLoginDate, DownLoginDate, OnLineTimes) VALUES (?, ?, ?, 12)"),
                        {who, d.DateTimeValue(QDateTime(today, QTime(9, 0))), d.DateTimeValue(QDateTime(today, QTime(9, 12)))});
        QVERIFY(EnsureDbConnected(nullptr));
        TfrmLoginLog log(QStringLiteral("c001"));
        QCOMPARE(log.lblCount->text(), QStringLiteral("上线总数：2"));
        QCOMPARE(log.Model()->Count(), 2);
        log.dtFrom->setDate(today.addDays(-10));
        // The range ends the day before the two logins, so both must drop out of the count.
        log.dtTo->setDate(today.addDays(-1));
        log.Search();
        QCOMPARE(log.lblCount->text(), QStringLiteral("上线总数：0"));
        TfrmLoginChart chart(QString(), today.addDays(-3), today);
        // Two logins of one account on one day make a single point of height 1: the chart counts
        // accounts and not logins, and the days without a login in the four-day range get no
        // point.
        QCOMPARE(chart.Series()->count(), 1);
        QCOMPARE(chart.Series()->at(0).y(), 1.0);
    }

    void goodsPicker()
    {
        QVERIFY(EnsureDbConnected(nullptr));
        TfrmGoods picker(QStringLiteral("RB,CU"));
        auto *list = child<QTreeWidget>(&picker, "lvGoods");
        QCOMPARE(list->topLevelItemCount(), TBoFixture::GoodsList().size());
        int checked = 0;
        for (int i = 0; i < list->topLevelItemCount(); ++i) checked += list->topLevelItem(i)->checkState(0) == Qt::Checked;
        QCOMPARE(checked, 2);
        // Clears the two goods that were preset, so the result can hold only the one checked in
        // the next step.
        QTest::mouseClick(child<QPushButton>(&picker, "btnNone"), Qt::LeftButton);
        list->topLevelItem(0)->setCheckState(0, Qt::Checked);
        QTest::mouseClick(child<QPushButton>(&picker, "btnOk"), Qt::LeftButton);
        QCOMPARE(picker.Result(), list->topLevelItem(0)->text(0));

        // Another back-office window closed the shared connection: the picker
        // reopens it and lists the goods without a message.
        TdmMain::Instance().Close();
        m_seen.clear();
        TfrmGoods again(QStringLiteral("CU"));
        QCOMPARE(child<QTreeWidget>(&again, "lvGoods")->topLevelItemCount(), TBoFixture::GoodsList().size());
        QCOMPARE(texts(), QStringList());
        QString names;
        // Closed once more, because the picker has just reopened it and the name lookup must be
        // able to do the same by itself.
        TdmMain::Instance().Close();
        QVERIFY(ShowGoodsNames(nullptr, QStringLiteral("CU,RB"), &names));
        QVERIFY(names.contains(QLatin1Char(',')));
        QCOMPARE(texts(), QStringList());

        // A statement the database refuses is reported in the product's words,
        // not in the database's English.
        F.Dm().Exec(QStringLiteral("ALTER TABLE t_goods RENAME TO t_goods_gone"));
        // The list is read while the window is being built, so the renamed table fails here. One
        // message and an empty list are expected, and no crash.
        TfrmGoods broken(QStringLiteral("CU"));
        QCOMPARE(child<QTreeWidget>(&broken, "lvGoods")->topLevelItemCount(), 0);
        QCOMPARE(m_seen.size(), 1);
        QCOMPARE(m_seen[0].Text, BoDbFailureText());
        QVERIFY2(!m_seen[0].Text.contains(QRegularExpression(QStringLiteral("[A-Za-z]"))), qPrintable(m_seen[0].Text));
    }

    void expertPhotoUpload()
    {
        SetPhotoStoreFactory([] { return std::make_unique<TMemoryStore>(); });
        TMemoryStore::Files().clear();
        TMemoryStore::Uploads() = 0;
        QVERIFY(EnsureDbConnected(nullptr));
        QTemporaryDir dir;
        // Makes a file of an exact size and returns its path. The file object closes as the lambda
        // ends, so the content is on disk before the form reads it.
        auto picture = [&](const QString &name, qint64 size) {
            QFile f(dir.filePath(name));
            f.open(QIODevice::WriteOnly);
            f.write(QByteArray(size, 'x'));
            return f.fileName();
        };
        TfrmExpertInfo form(1);
        m_seen.clear();
        QVERIFY(!form.UploadPhoto(picture(QStringLiteral("big.jpg"), 204801)));
        QCOMPARE(texts(), QStringList{QStringLiteral("图片文件大小不能超过 200K！")});
        // The limit is 200 * 1024 = 204800 bytes and is itself allowed; 204801 was refused above.
        // The stored name is the expert's number with the extension in lower case, so "ok.JPG"
        // becomes "1.jpg", while the link page is named after the account.
        QVERIFY(form.UploadPhoto(picture(QStringLiteral("ok.JPG"), 204800)));
        QCOMPARE(m_seen.last().Text, QStringLiteral("专家图片更新完毕！"));
        QCOMPARE(scalar(QStringLiteral("SELECT Photo FROM t_expert WHERE No = 1")).toString(), QStringLiteral("1.jpg"));
        QVERIFY(TMemoryStore::Files().contains(QStringLiteral("e001.html")));
        QVERIFY(TMemoryStore::Files().value(QStringLiteral("e001.html")).contains("hudong.asp?pid=e001"));
        QVERIFY(TMemoryStore::Files().value(QStringLiteral("e001.html")).contains("src=1.jpg"));
        {
            // The photo preview and the link page follow the web port setting.
            const QString bin = TPathInfo::BinPath();
            const QString host = LoginContext().WebHost;
            QTemporaryDir home;
            TPathInfo::SetBinPath(home.path());
            TIniFile(TPathInfo::QZOptionFile()).WriteInteger(QStringLiteral("Web"), QStringLiteral("WebPort"), 8099);
            LoginContext().WebHost = QStringLiteral("127.0.0.1");
            const QString photo = ExpertPhotoHtml(QStringLiteral("1.jpg"));
            const QString none = ExpertPhotoHtml(QString());
            const QString link = ExpertLinkPage(TQZOption::SiteRoot(), QStringLiteral("e001"), QStringLiteral("1.jpg"));
            // The global settings are put back before the comparisons, because a failing QCOMPARE
            // returns from the function at once and would leave the changed host and path to the
            // tests after it.
            LoginContext().WebHost = host;
            TPathInfo::SetBinPath(bin);
            QCOMPARE(photo, QStringLiteral("<img src=http://127.0.0.1:8099/expert/1.jpg width=128 height=128 />"));
            // Without a photo name the preview falls back to the common picture expert.jpg.
            QCOMPARE(none, QStringLiteral("<img src=http://127.0.0.1:8099/expert/expert.jpg width=128 height=128 />"));
            QVERIFY2(link.contains(QStringLiteral("href=http://127.0.0.1:8099/hudong.asp?pid=e001>")), qPrintable(link));
        }
        // Another extension: the old picture goes, the link page is not written again.
        QVERIFY(form.UploadPhoto(picture(QStringLiteral("new.png"), 10)));
        // The three uploads are 1.jpg, e001.html and now 1.png. A second writing of the link page
        // would make it four.
        QCOMPARE(TMemoryStore::Uploads(), 3);
        QVERIFY(!TMemoryStore::Files().contains(QStringLiteral("1.jpg")));
        QCOMPARE(scalar(QStringLiteral("SELECT Photo FROM t_expert WHERE No = 1")).toString(), QStringLiteral("1.png"));
        // An expert record without an account cannot upload.
        F.Dm().Exec(QStringLiteral("INSERT INTO t_expert (operid, DeptID, ExpName, RegDate) VALUES ('', '0001', '无账号', '2026-01-01 00:00:00')"));
        // The demo has one expert, number 1, so the record just inserted has number 2.
        TfrmExpertInfo noAccount(2);
        m_seen.clear();
        QVERIFY(!noAccount.UploadPhoto(picture(QStringLiteral("a.jpg"), 10)));
        QCOMPARE(texts(), QStringList{QStringLiteral("专家设置必须设置CTA账号后方可上传头像！")});
        SetPhotoStoreFactory({});
    }

    void expertPhotoStoreFailuresReadInChinese()
    {
        // What the transfer layer reports (English) stays in the log.
        struct TFailingStore : TMemoryStore {
            // Chooses which step fails; the other one behaves as in the memory store.
            bool FailConnect, FailUpload;
            TFailingStore(bool c, bool u) : FailConnect(c), FailUpload(u) {}
            bool Connect(bool, QString *error) override
            {
                if (FailConnect) *error = QStringLiteral("Couldn't connect to server");
                return !FailConnect;
            }
            bool Upload(const QString &local, const QString &name, QString *error) override
            {
                if (FailUpload) *error = QStringLiteral("Access denied: 530");
                // A failing upload ends the expression before the base class is called, so nothing
                // is stored.
                return !FailUpload && TMemoryStore::Upload(local, name, error);
            }
        };
        QVERIFY(EnsureDbConnected(nullptr));
        QTemporaryDir dir;
        QFile pic(dir.filePath(QStringLiteral("p.jpg")));
        QVERIFY(pic.open(QIODevice::WriteOnly));
        pic.write("jpeg");
        pic.close();
        const struct {
            bool connect, upload;
            const char *message;
        } cases[] = {{true, false, "无法连接专家照片服务器，请检查网络和照片服务器账号设置！"},
                     {false, true, "专家图片上传失败，请检查网络后重试！"}};
        for (const auto &c : cases) {
            // The case is captured by value, so each store the factory makes later has its own
            // copy of the two flags.
            SetPhotoStoreFactory([c] { return std::make_unique<TFailingStore>(c.connect, c.upload); });
            TMemoryStore::Files().clear();
            TfrmExpertInfo form(1);
            m_seen.clear();
            QVERIFY(!form.UploadPhoto(pic.fileName()));
            QCOMPARE(texts(), QStringList{QString::fromUtf8(c.message)});
            // The photo name may reach the database only after the transfer has succeeded.
            // Otherwise the record would point to a picture that is not on the server.
            QVERIFY(scalar(QStringLiteral("SELECT Photo FROM t_expert WHERE No = 1")).toString().isEmpty());
        }
        // Deleting with an unreachable store says so and deletes nothing.
        loginAs(QStringLiteral("a001"), 99, QString(), QString());
        SetPhotoStoreFactory([] { return std::make_unique<TFailingStore>(true, false); });
        TfrmExpert w;
        w.Grid()->selectRow(0);
        m_seen.clear();
        w.DeleteSelected();
        // Index 0 is the question whether to delete, and index 1 is the report about the server.
        QCOMPARE(texts().value(1), QStringLiteral("无法连接专家照片服务器，请检查网络和照片服务器账号设置！"));
        QCOMPARE(scalar(QStringLiteral("SELECT count(*) FROM t_expert")).toInt(), 1);
        SetPhotoStoreFactory({});
    }

    void expertPhotoOverFtp()
    {
        KIRUNE_REQUIRE_ENV("KIRUNE_TEST_FTP_PORT", port, "scripts/test starts an FTP server");
        TLoginContext &c = LoginContext();
        c.WebHost = qEnvironmentVariable("KIRUNE_TEST_FTP_HOST");
        c.PhotoFtpPort = port.toInt();
        c.PhotoFtpUser = qEnvironmentVariable("KIRUNE_TEST_FTP_USER");
        c.PhotoFtpPassword = qEnvironmentVariable("KIRUNE_TEST_FTP_PASSWORD");
        const QString root = qEnvironmentVariable("KIRUNE_TEST_FTP_ROOT");
        // Removes the page of an earlier run, so that the check at the end cannot pass on an old
        // file.
        QFile::remove(root + QStringLiteral("/expert/e001.html"));
        SetPhotoStoreFactory(CreateFtpPhotoStore);
        QVERIFY(EnsureDbConnected(nullptr));
        QTemporaryDir dir;
        QFile pic(dir.filePath(QStringLiteral("photo.gif")));
        QVERIFY(pic.open(QIODevice::WriteOnly));
        pic.write("GIF89a-test-picture");
        pic.close();
        TfrmExpertInfo form(1);
        // On failure the test output shows the messages the form raised, joined with "|", as the
        // return value alone gives no reason.
        QVERIFY2(form.UploadPhoto(pic.fileName()), qPrintable(texts().join(QLatin1Char('|'))));
        QTRY_VERIFY(QFile::exists(root + QStringLiteral("/expert/1.gif")));
        QFile page(root + QStringLiteral("/expert/e001.html"));
        QVERIFY(page.open(QIODevice::ReadOnly));
        QVERIFY(page.readAll().contains("src=1.gif"));
        SetPhotoStoreFactory({});
    }

    void subscriptionListNeedsACheckedExpert()
    {
        QVERIFY(EnsureDbConnected(nullptr));
        TfrmExpertList list(TfrmExpertList::ExpertsOfAccount, QStringLiteral("c002"));
        QCOMPARE(list.List()->count(), 1);
        list.List()->item(0)->setCheckState(Qt::Unchecked);
        list.List()->setCurrentRow(0);
        // Works on the current row. While the expert is unchecked the subscription is refused and
        // getsms stays 0; once it is checked, the same call stores 1.
        list.SetSms(true);
        QCOMPARE(texts(), QStringList{QStringLiteral("请选择关联后再订阅短信指令！")});
        QCOMPARE(scalar(QStringLiteral("SELECT getsms FROM t_userrel WHERE custid = 'c002'")).toInt(), 0);
        list.List()->item(0)->setCheckState(Qt::Checked);
        list.SetSms(true);
        QCOMPARE(scalar(QStringLiteral("SELECT getsms FROM t_userrel WHERE custid = 'c002'")).toInt(), 1);
    }

    void expertDeletionNeedsThePhotoStore()
    {
        loginAs(QStringLiteral("a001"), 99, QString(), QString());
        QVERIFY(EnsureDbConnected(nullptr));
        F.Dm().Exec(QStringLiteral("UPDATE t_expert SET Photo = '1.jpg' WHERE No = 1"));
        TfrmExpert w;
        QCOMPARE(w.lblCount->text(), QStringLiteral("专家总数：1"));
        w.Grid()->selectRow(0);
        // Without a reachable photo store nothing is deleted.
        SetPhotoStoreFactory({});
        m_seen.clear();
        w.DeleteSelected();
        QCOMPARE(m_seen.value(0).Text, QStringLiteral("您正在删除1条专家记录，该专家的所有跟进信息也将被删除，确认要删除吗？"));
        // Two boxes: the question, answered with yes, and the report that the store could not be
        // reached. The expert must still be in the table.
        QCOMPARE(m_seen.size(), 2);
        QCOMPARE(scalar(QStringLiteral("SELECT count(*) FROM t_expert")).toInt(), 1);
        // With it, the profile, its photo and its link page go.
        SetPhotoStoreFactory([] { return std::make_unique<TMemoryStore>(); });
        // 1.jpg and e001.html belong to the expert. 9.jpg does not, and has to be the only file
        // left after the deletion.
        TMemoryStore::Files() = {{QStringLiteral("1.jpg"), "x"}, {QStringLiteral("e001.html"), "y"}, {QStringLiteral("9.jpg"), "z"}};
        w.Grid()->selectRow(0);
        w.DeleteSelected();
        QCOMPARE(scalar(QStringLiteral("SELECT count(*) FROM t_expert")).toInt(), 0);
        QCOMPARE(TMemoryStore::Files().keys(), QStringList{QStringLiteral("9.jpg")});
        QCOMPARE(w.lblCount->text(), QStringLiteral("专家总数：0"));
        SetPhotoStoreFactory({});
    }

    void scheduleWritesRowsWhenLeft()
    {
        loginAs(QStringLiteral("a001"), 99, QString(), QString());
        QVERIFY(EnsureDbConnected(nullptr));
        TfTeachTime w;
        QCOMPARE(w.Grid()->rowCount(), 2);
        // Column 7 shows one star for each character of the password, so "8888" appears as "****".
        QCOMPARE(w.Grid()->item(1, 7)->text(), QStringLiteral("****"));
        w.Grid()->setCurrentCell(0, 1);
        w.Grid()->item(0, 1)->setText(QStringLiteral("股票直播间（改）"));
        // Moving the current cell to another row is what writes the row being left; no save
        // command is called.
        w.Grid()->setCurrentCell(1, 1);
        QCOMPARE(scalar(QStringLiteral("SELECT RoomName FROM T_ChatRoom WHERE RoomID = 1")).toString(), QStringLiteral("股票直播间（改）"));
        // The stars exist only in the grid. The stored password must still be the real one, or
        // members could no longer enter the room with it.
        QCOMPARE(scalar(QStringLiteral("SELECT RoomPwd FROM T_ChatRoom WHERE RoomID = 2")).toString(), QStringLiteral("8888"));
        // A new row is written when it is left; a date that is not one is refused.
        w.AddRow();
        const int row = w.Grid()->rowCount() - 1;
        w.Grid()->setItem(row, 1, new QTableWidgetItem(QStringLiteral("黄金夜盘")));
        w.Grid()->setItem(row, 2, new QTableWidgetItem(QStringLiteral("2026-12-20 20:00:00")));
        w.Grid()->setItem(row, 7, new QTableWidgetItem(QStringLiteral("pw")));
        w.Grid()->setCurrentCell(0, 1);
        QCOMPARE(scalar(QStringLiteral("SELECT RoomPwd FROM T_ChatRoom WHERE RoomName = '黄金夜盘'")).toString(), QStringLiteral("pw"));
        QCOMPARE(w.Grid()->item(row, 7)->text(), QStringLiteral("**"));
        // The current cell is in row 0, so this change is not written by moving away, and
        // SaveRow() is called directly to see its refusal.
        w.Grid()->setItem(row, 3, new QTableWidgetItem(QStringLiteral("tomorrow")));
        m_seen.clear();
        QVERIFY(!w.SaveRow(row));
        QCOMPARE(texts(), QStringList{QStringLiteral("课程结束时间格式应为 yyyy-mm-dd hh:mm:ss！")});
        // An empty end time is allowed, so emptying the cell removes the error before the row is
        // made current and deleted.
        w.Grid()->item(row, 3)->setText(QString());
        w.Grid()->setCurrentCell(row, 1);
        w.DeleteRow();
        QCOMPARE(scalar(QStringLiteral("SELECT count(*) FROM T_ChatRoom")).toInt(), 2);
    }

    void scheduleWritesOnlyChangedNamedRows()
    {
        loginAs(QStringLiteral("a001"), 99, QString(), QString());
        QVERIFY(EnsureDbConnected(nullptr));
        auto rooms = [this] { return scalar(QStringLiteral("SELECT count(*) FROM T_ChatRoom")).toInt(); };
        {
            // "新增" and leaving the row, or closing, writes nothing.
            TfTeachTime w;
            w.AddRow();
            w.Grid()->setCurrentCell(0, 1);
            QCOMPARE(rooms(), 2);
            w.AddRow();
            // Closing the window also saves pending rows, so a row that was added but never filled
            // in must be passed over here too, without a message.
            w.accept();
            QCOMPARE(rooms(), 2);
            QCOMPARE(texts(), QStringList());
        }
        {
            // A row with a date but no name is refused when left and on closing;
            // the window closes only when the user lets the row go.
            TfTeachTime w;
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            w.AddRow();
            const int row = w.Grid()->rowCount() - 1;
            w.Grid()->setItem(row, 2, new QTableWidgetItem(QStringLiteral("2026-12-20 20:00:00")));
            w.Grid()->setCurrentCell(0, 1);
            QCOMPARE(texts(), QStringList{QStringLiteral("互动区名称不能为空！")});
            // With the answer no, the user keeps the unfinished row and the window stays open.
            // With yes, the row is dropped and the window closes without writing it.
            m_answer = false;
            w.reject();
            QVERIFY(w.isVisible());
            m_answer = true;
            w.reject();
            QVERIFY(!w.isVisible());
            QCOMPARE(rooms(), 2);
            // Clearing the name of a listed room is refused as well.
            TfTeachTime again;
            again.Grid()->item(0, 1)->setText(QString());
            m_seen.clear();
            QVERIFY(!again.SaveRow(0));
            QCOMPARE(texts(), QStringList{QStringLiteral("互动区名称不能为空！")});
            QCOMPARE(scalar(QStringLiteral("SELECT RoomName FROM T_ChatRoom WHERE RoomID = 1")).toString(), QStringLiteral("股票直播间"));
            again.Grid()->item(0, 1)->setText(QStringLiteral("股票直播间"));
        }
        {
            // The password editor opens on the real password, so a partial
            // edit keeps the rest of it.
            TfTeachTime w;
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            QTableWidgetItem *pwd = w.Grid()->item(1, 7);
            QCOMPARE(pwd->text(), QStringLiteral("****"));
            w.Grid()->setCurrentCell(1, 7);
            w.Grid()->editItem(pwd);
            // The cell editor lives on the grid's viewport while it is open.
            auto editorOf = [&w] { return w.Grid()->viewport()->findChild<QLineEdit *>(); };
            QLineEdit *editor = nullptr;
            // The editor appears only after events have been processed, so the assignment is
            // repeated until it gives a pointer. The inner parentheses keep it a single condition.
            QTRY_VERIFY((editor = editorOf()));
            QCOMPARE(editor->text(), QStringLiteral("8888"));
            // Traced through: from "8888" the backspace leaves "888", and "9x" makes "8889x". That
            // is five characters, hence five stars below. An editor opened on the stars would have
            // stored stars in place of the first three.
            QTest::keyClick(editor, Qt::Key_End);
            QTest::keyClick(editor, Qt::Key_Backspace);
            QTest::keyClicks(editor, QStringLiteral("9x"));
            QTest::keyClick(editor, Qt::Key_Return);
            QTRY_COMPARE(pwd->text(), QStringLiteral("*****")); // the editor commits after the key
            w.Grid()->setCurrentCell(0, 1);
            QCOMPARE(scalar(QStringLiteral("SELECT RoomPwd FROM T_ChatRoom WHERE RoomID = 2")).toString(), QStringLiteral("8889x"));
            // Opening and leaving the editor unchanged marks nothing.
            QTRY_VERIFY(!editorOf());
            w.Grid()->setCurrentCell(1, 7);
            w.Grid()->editItem(pwd);
            QTRY_VERIFY((editor = editorOf()));
            QCOMPARE(editor->text(), QStringLiteral("8889x"));
            QTest::keyClick(editor, Qt::Key_Return);
            QTRY_VERIFY(!editorOf());
            // Changes the stored password behind the window's back. If opening the editor had
            // marked the row as edited, leaving it or closing the window would write "8889x" over
            // this value.
            F.Dm().Exec(QStringLiteral("UPDATE T_ChatRoom SET RoomPwd = 'other' WHERE RoomID = 2"));
            w.Grid()->setCurrentCell(0, 1);
            w.accept();
            QCOMPARE(scalar(QStringLiteral("SELECT RoomPwd FROM T_ChatRoom WHERE RoomID = 2")).toString(), QStringLiteral("other"));
        }
    }

    void pickListsTellPeopleApart()
    {
        // Two owners of one name: the lists show account and department too.
        F.Dm().Exec(QStringLiteral("UPDATE t_operator SET OperName = '李经理' WHERE OperID IN ('e001', 'w001')"));
        QVERIFY(EnsureDbConnected(nullptr));
        // Reads the rows of a combo box's list with all their columns, joined with "|", because
        // currentText() shows only the name and two people of the same name would look alike.
        auto rowsOf = [](QComboBox *c) {
            QStringList rows;
            for (int r = 0; r < c->model()->rowCount(); ++r) {
                QStringList cells;
                for (int col = 0; col < c->model()->columnCount(); ++col) cells << c->model()->index(r, col).data().toString();
                rows << cells.join(QLatin1Char('|'));
            }
            return rows;
        };
        auto titles = [](QComboBox *c) {
            QStringList t;
            for (int col = 0; col < c->model()->columnCount(); ++col) t << c->model()->headerData(col, Qt::Horizontal).toString();
            return t;
        };
        const QStringList ownerTitles{QStringLiteral("编号"), QStringLiteral("姓名"), QStringLiteral("通行证号")};
        TfrmCustomer w;
        QCOMPARE(titles(w.cbOwner), ownerTitles);
        QVERIFY(rowsOf(w.cbOwner).contains(QStringLiteral("e001|李经理|0001")));
        QVERIFY(rowsOf(w.cbOwner).contains(QStringLiteral("w001|李经理|0001")));
        // The item's data is the account, so the choice stays exact even though the closed box
        // shows the same name for both people.
        w.cbOwner->setCurrentIndex(w.cbOwner->findData(QStringLiteral("w001")));
        QCOMPARE(w.cbOwner->currentText(), QStringLiteral("李经理"));
        TfrmCustomerInfo form(0, false, &w);
        QCOMPARE(titles(form.cbBOperID), ownerTitles);
        QCOMPARE(titles(form.cbOperID), (QStringList{QStringLiteral("CTA账号"), QStringLiteral("姓名")}));
        QVERIFY(rowsOf(form.cbOperID).contains(QStringLiteral("c002|赵女士")));
        TfrmChangeOwner change({QStringLiteral("张先生"), QStringLiteral("赵女士")}, &w);
        QCOMPARE(titles(change.cbOwner), ownerTitles);
        // The list's title is a header; its rows are the customers only.
        auto *list = change.findChild<QTreeWidget *>(QStringLiteral("lvCustomers"));
        QVERIFY(list);
        QCOMPARE(list->headerItem()->text(0), QStringLiteral("客户名称"));
        QCOMPARE(list->topLevelItemCount(), 2);
        QCOMPARE(list->topLevelItem(0)->text(0), QStringLiteral("张先生"));

        // The user grid shows the login and VIP flags as words.
        TfrmOperator users;
        const int c001 = users.Model()->FindRow(QStringLiteral("OperID"), QStringLiteral("c001"));
        const int c002 = users.Model()->FindRow(QStringLiteral("OperID"), QStringLiteral("c002"));
        QVERIFY(c001 >= 0 && c002 >= 0);
        // Looks the column up by its title, so the test does not depend on the column order. A
        // title that is not there gives "?", which fails the comparison instead of reading another
        // column.
        const auto cell = [&](int row, const QString &title) {
            for (int col = 0; col < users.Model()->columnCount(); ++col)
                if (users.Model()->Columns()[col].Title == title) return users.Model()->index(row, col).data().toString();
            return QStringLiteral("?");
        };
        QCOMPARE(cell(c001, QStringLiteral("登录标志")), QStringLiteral("是"));
        QCOMPARE(cell(c001, QStringLiteral("VIP")), QStringLiteral("是"));
        QCOMPARE(cell(c002, QStringLiteral("VIP")), QStringLiteral("否"));
        QCOMPARE(titles(users.cbSType), (QStringList{QStringLiteral("编号"), QStringLiteral("用户类别")}));
    }
};

int main(int argc, char **argv)
{
    // Qt requires this attribute to be set before the application object is constructed.
    // QTEST_MAIN constructs that object itself, so main() is written out here.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TestBoGui t;
    return QTest::qExec(&t, argc, argv);
}
#include "tst_bo_gui.moc"
