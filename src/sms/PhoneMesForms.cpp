/*
 * Three text message dialogs are built here: one to compose, one to pick recipients from the
 * friend list, and one that shows a received message. The openers at the end reuse a single
 * compose window and add recipients to it, while a received message gets a window of its own. Each
 * recipient row shows a display form of the number and keeps the real one in its item data, which
 * duplicate checks and sending use. Send checks text, recipients and balance, hooks the client's
 * result callback and then waits for a reply or a time-out. A successful reply closes the window;
 * otherwise the draft stays.
 */
#include "sms/PhoneMesForms.h"

#include "core/QmvAppClient.h"
#include "core/Enums.h"
#include "core/Records.h"
#include "shell/ui/MessageBox.h"
#include "shell/ui/Shell.h"
#include "sms/PhoneRules.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "platform/base/CodePage.h"

namespace kirune {

namespace {

// The QPointer turns null by itself when the window is deleted on close, so the next opener can
// tell that it must build a new one.
QPointer<TfrmSendPhoneMes> &composeRef()
{
    static QPointer<TfrmSendPhoneMes> w;
    return w;
}

// Shell().Client is itself a callable that may be unset, and calling an empty std::function
// throws, so it is tested first.
TQmvAppClient *phoneClient() { return Shell().Client ? Shell().Client() : nullptr; }

int currentUserType(TQmvAppClient *c) { return c ? c->MeInfo()->UserType : 0; }

QPushButton *button(QWidget *parent, const QString &caption, const char *name)
{
    auto *b = new QPushButton(caption, parent);
    b->setObjectName(QString::fromLatin1(name));
    return b;
}

} // namespace

// Held in replaceable function objects so that callers can supply an answer without a modal
// dialog. A cancelled prompt overwrites value with an empty string, so callers must look at the
// returned bool first.
std::function<bool(QWidget *, const QString &, const QString &, QString &)> TPhoneDialogs::Input =
    [](QWidget *parent, const QString &caption, const QString &prompt, QString &value) {
        bool ok = false;
        value = QInputDialog::getText(parent, caption, prompt, QLineEdit::Normal, QString(), &ok);
        return ok;
    };

// An empty string means that the user cancelled, which Import checks.
std::function<QString(QWidget *)> TPhoneDialogs::OpenFile = [](QWidget *parent) {
    return QFileDialog::getOpenFileName(parent, QString(), QString(), QStringLiteral("txt (*.txt)"));
};

// Milliseconds, so 30 seconds. The value is read at each Send, and a change applies from the next
// message on.
int TfrmSendPhoneMes::ResultWaitMs = 30000;

// ------------------------------------------------------------------ compose

TfrmSendPhoneMes::TfrmSendPhoneMes(TQmvAppClient *client, QWidget *parent)
    : QDialog(parent), FClient(client)
{
    setObjectName(QStringLiteral("frmSendPhoneMes"));
    setWindowTitle(QStringLiteral("发送短信"));
    // Closing destroys the window, which also runs the destructor that takes its result handler
    // off the client.
    setAttribute(Qt::WA_DeleteOnClose);
    auto *lay = new QVBoxLayout(this);

    GbRecUserList = new QGroupBox(QStringLiteral("接收者"), this);
    GbRecUserList->setObjectName(QStringLiteral("GbRecUserList"));
    auto *gl = new QHBoxLayout(GbRecUserList);
    ListViewToUser = new QTreeWidget(GbRecUserList);
    ListViewToUser->setObjectName(QStringLiteral("ListViewToUser"));
    ListViewToUser->setRootIsDecorated(false);
    ListViewToUser->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ListViewToUser->setHeaderLabels({QStringLiteral("昵称"), QStringLiteral("手机号码")});
    ListViewToUser->setColumnWidth(0, 120);
    ListViewToUser->setColumnWidth(1, 156);
    gl->addWidget(ListViewToUser, 1);
    auto *side = new QVBoxLayout;
    BtnInputNum = button(GbRecUserList, QStringLiteral("输入手机"), "BtnInputNum");
    BtnInputID = button(GbRecUserList, QStringLiteral("输入ID"), "BtnInputID");
    BtnAdd = button(GbRecUserList, QStringLiteral("选择用户"), "BtnAdd");
    btnOpen = button(GbRecUserList, QStringLiteral("导入"), "btnOpen");
    BtnDelete = button(GbRecUserList, QStringLiteral("删除"), "BtnDelete");
    BtnClear = button(GbRecUserList, QStringLiteral("清空"), "BtnClear");
    for (QPushButton *b : {BtnInputNum, BtnInputID, BtnAdd, btnOpen, BtnDelete, BtnClear}) side->addWidget(b);
    side->addStretch(1);
    gl->addLayout(side);
    lay->addWidget(GbRecUserList, 1);

    GbInputMes = new QGroupBox(QStringLiteral("短信内容"), this);
    GbInputMes->setObjectName(QStringLiteral("GbInputMes"));
    auto *ml = new QVBoxLayout(GbInputMes);
    mmContent = new QPlainTextEdit(GbInputMes);
    mmContent->setObjectName(QStringLiteral("mmContent"));
    mmContent->setAccessibleName(GbInputMes->title());
    mmContent->setFixedHeight(80);
    ml->addWidget(mmContent);
    LbHint1 = new QLabel(GbInputMes);
    LbHint1->setObjectName(QStringLiteral("LbHint1"));
    LbHint1->setWordWrap(true);
    ml->addWidget(LbHint1);
    LbHint = new QLabel(GbInputMes);
    LbHint->setObjectName(QStringLiteral("LbHint"));
    ml->addWidget(LbHint);
    lay->addWidget(GbInputMes);

    auto *bottom = new QHBoxLayout;
    LbSMSCount = new QLabel(this);
    LbSMSCount->setObjectName(QStringLiteral("LbSMSCount"));
    LbSMSCount->setStyleSheet(QStringLiteral("color:#ff0000;"));
    // This box and the time picker start hidden, but Send reads both, so they must exist. Left
    // untouched they give an unticked box and the time at which the window was built.
    CbIsOntime = new QCheckBox(QStringLiteral("定时发送"), this);
    CbIsOntime->setObjectName(QStringLiteral("CbIsOntime"));
    CbIsOntime->hide();
    DtpDate = new QDateTimeEdit(this);
    DtpDate->setAccessibleName(QStringLiteral("定时发送时间"));
    DtpDate->setObjectName(QStringLiteral("DtpDate"));
    DtpDate->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    DtpDate->hide();
    BtnSend = button(this, QStringLiteral("发送"), "BtnSend");
    BtnCancle = button(this, QStringLiteral("取消"), "BtnCancle");
    bottom->addWidget(LbSMSCount);
    bottom->addStretch(1);
    bottom->addWidget(CbIsOntime);
    bottom->addWidget(DtpDate);
    bottom->addWidget(BtnSend);
    bottom->addWidget(BtnCancle);
    lay->addLayout(bottom);

    // Creation: the picker's time, the length rule and the balance.
    DtpDate->setDateTime(QDateTime::currentDateTime());
    // Without a client the dialog still opens, with the general length limit and a balance of 0.
    // With one, the limit depends on the user's nickname and ID.
    const TMeInfo *me = FClient ? FClient->MeInfo() : nullptr;
    MaxLength = me ? PhoneContentLimit(me->NickName, me->UserId) : kPhoneMessageLimit;
    LbHint1->setText(PhoneLengthRuleText(MaxLength));
    LbSMSCount->setText(QStringLiteral("可用短信余额：") + QString::number(me ? me->PhoneMesCount : 0));
    // Called by hand because the signal is connected only below; the counter label would otherwise
    // stay empty until the first key press.
    ContentChanged();

    connect(mmContent, &QPlainTextEdit::textChanged, this, &TfrmSendPhoneMes::ContentChanged);
    connect(BtnInputNum, &QPushButton::clicked, this, &TfrmSendPhoneMes::InputNum);
    connect(BtnInputID, &QPushButton::clicked, this, &TfrmSendPhoneMes::InputID);
    connect(BtnAdd, &QPushButton::clicked, this, &TfrmSendPhoneMes::ChooseUsers);
    connect(btnOpen, &QPushButton::clicked, this, &TfrmSendPhoneMes::Import);
    connect(BtnDelete, &QPushButton::clicked, this, &TfrmSendPhoneMes::DeleteSelected);
    connect(BtnClear, &QPushButton::clicked, this, &TfrmSendPhoneMes::ClearAll);
    connect(BtnSend, &QPushButton::clicked, this, &TfrmSendPhoneMes::Send);
    connect(BtnCancle, &QPushButton::clicked, this, &QDialog::close);
    // Send starts this timer and SendResult stops it, so it fires only if no result came in time.
    // After that the earlier handler is back in place, and a late result no longer closes this
    // window.
    FResultTimer = new QTimer(this);
    FResultTimer->setSingleShot(true);
    connect(FResultTimer, &QTimer::timeout, this, [this] {
        // No result: the window is usable again, with its draft.
        UnchainResult();
        StopWaiting();
    });
    setFixedSize(470, 460);
}

// Gives the client its earlier handler back if the window goes while a result is still awaited.
TfrmSendPhoneMes::~TfrmSendPhoneMes() { UnchainResult(); }

void TfrmSendPhoneMes::ContentChanged()
{
    const QString t = mmContent->toPlainText();
    // Text over the limit is cut from the end: with a limit of 60, pasting 65 characters keeps the
    // first 60.
    if (CharCount(t) > MaxLength) {
        // setPlainText would emit textChanged and enter this method again, so signals are held
        // back for the rest of this block.
        QSignalBlocker b(mmContent);
        mmContent->setPlainText(LeftChars(t, MaxLength));
        // setPlainText puts the cursor at the start, where further typing would go in front of the
        // text.
        mmContent->moveCursor(QTextCursor::End);
    }
    // Counted from the widget again and not from t, so the label shows the length after a cut.
    LbHint->setText(QStringLiteral("当前已输入") + QString::number(CharCount(mmContent->toPlainText()))
                    + QStringLiteral("个字符！"));
}

// Has to follow every change to the list, since nothing calls it automatically. Three rows give
// "接收者<当前有3个接收者>", and an empty list gives the plain title.
void TfrmSendPhoneMes::UpdateCaption()
{
    const int n = ListViewToUser->topLevelItemCount();
    GbRecUserList->setTitle(n > 0 ? QStringLiteral("接收者<当前有") + QString::number(n) + QStringLiteral("个接收者>")
                                  : QStringLiteral("接收者"));
}

// The common way in for typed friends, the picker, groups and replies. A blank nickname or a
// number already in the list is dropped silently, so callers need not check first.
void TfrmSendPhoneMes::AddItem(const QString &nickName, const QString &phone)
{
    if (nickName.trimmed().isEmpty() || ItemExists(phone)) return;
    auto *item = new QTreeWidgetItem(ListViewToUser, {nickName, DisplayPhone(phone, currentUserType(FClient))});
    // The visible column may differ from the real number, depending on the type of the logged-in
    // user, so the real one is kept here for ItemExists and ToPhoneList.
    item->setData(0, Qt::UserRole, phone);
    UpdateCaption();
}

// Compares the stored numbers and not the displayed ones, because two different numbers could look
// alike on screen.
bool TfrmSendPhoneMes::ItemExists(const QString &phone) const
{
    for (int i = 0; i < ListViewToUser->topLevelItemCount(); ++i)
        if (ListViewToUser->topLevelItem(i)->data(0, Qt::UserRole).toString().compare(phone, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

void TfrmSendPhoneMes::LoadGroupUser(const QList<const TMeInfo *> &members)
{
    for (const TMeInfo *m : members)
        if (m) AddItem(m->NickName, m->PhoneNum);
}

// Rows with a blank number stay visible but are left out, so stored values "111", "" and "222"
// give "111,222".
QString TfrmSendPhoneMes::ToPhoneList() const
{
    QStringList out;
    for (int i = 0; i < ListViewToUser->topLevelItemCount(); ++i) {
        const QString n = ListViewToUser->topLevelItem(i)->data(0, Qt::UserRole).toString();
        if (!n.trimmed().isEmpty()) out << n;
    }
    return out.join(QLatin1Char(','));
}

int TfrmSendPhoneMes::ItemCount() const { return ListViewToUser->topLevelItemCount(); }

void TfrmSendPhoneMes::InputNum()
{
    QString v;
    if (!TPhoneDialogs::Input(this, QStringLiteral("请输入对方手机号码"), QStringLiteral("手机号码"), v)) return;
    // Only a friend's number is accepted, and the row takes nickname and number from the friend
    // record, not from the typed text. Blank input ends in the same message as an unknown number.
    const std::optional<TMeInfo> f = FClient ? FClient->FindFriendInfoByNum(v.trimmed()) : std::nullopt;
    if (f && !v.trimmed().isEmpty()) {
        AddItem(f->NickName, f->PhoneNum);
        return;
    }
    ShowMessageBox(QStringLiteral("该手机号码不是自己好友的手机号码，请重新输入！"), QStringLiteral("提示"),
                   TMsgIcon::Information, false, this);
}

void TfrmSendPhoneMes::InputID()
{
    QString v;
    if (!TPhoneDialogs::Input(this, QStringLiteral("请输入对方用户ID"), QStringLiteral("对方用户ID"), v)) return;
    // Works like InputNum with the ID as the key. Duplicates are still judged by phone number, so
    // two IDs that share a number give one row.
    const std::optional<TMeInfo> f = FClient ? FClient->FindFriendInfoByID(v.trimmed()) : std::nullopt;
    if (f && !v.trimmed().isEmpty()) {
        AddItem(f->NickName, f->PhoneNum);
        return;
    }
    ShowMessageBox(QStringLiteral("该用户不是自己好友，请重新输入！"), QStringLiteral("提示"), TMsgIcon::Information, false,
                   this);
}

void TfrmSendPhoneMes::ChooseUsers()
{
    // exec() blocks until the picker closes, so it can live on the stack. It adds the ticked users
    // straight to this window through AddItem, and no result needs to be read here.
    TfrmPhoneMesUserList picker(FClient, this, this);
    picker.exec();
}

// Imported numbers replace the current recipients instead of joining them, so they cannot clash
// with older rows. Rows are made directly and not through AddItem, with "***" standing where the
// nickname would be.
void TfrmSendPhoneMes::Import()
{
    ListViewToUser->clear();
    UpdateCaption();
    const QString file = TPhoneDialogs::OpenFile(this);
    if (file.isEmpty()) return;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
        ShowMessageBox(QStringLiteral("无法读取文件：") + file, QStringLiteral("提示"), TMsgIcon::Error, false, this);
        return;
    }
    // Files written by hand on this system are UTF-8 or the code page.
    const QByteArray bytes = f.read(4 * 1024 * 1024);
    QString text = QString::fromUtf8(bytes);
    // fromUtf8 puts the replacement character where bytes are not valid UTF-8. Finding one means
    // that the guess was wrong, and the same bytes are decoded again with the code page.
    if (text.contains(QChar::ReplacementCharacter)) text = TCodePage::toUnicode(bytes);
    QStringList rejected;
    const QStringList numbers = ParsePhoneImport(text, &rejected);
    for (const QString &n : numbers) {
        auto *item = new QTreeWidgetItem(ListViewToUser, {QStringLiteral("***"), n});
        item->setData(0, Qt::UserRole, n);
    }
    UpdateCaption();
    // The message box lists at most 20 rejected entries: with 25 of them it shows the first 20 and
    // a line of dots.
    if (!rejected.isEmpty())
        ShowMessageBox(QStringLiteral("以下内容不是手机号码，未导入：\n") + rejected.mid(0, 20).join(QLatin1Char('\n'))
                           + (rejected.size() > 20 ? QStringLiteral("\n……") : QString()),
                       QStringLiteral("提示"), TMsgIcon::Information, false, this);
}

void TfrmSendPhoneMes::DeleteSelected()
{
    // selectedItems() returns a separate list, and deleting an item takes it out of the tree, so
    // the caption can be counted right afterwards.
    qDeleteAll(ListViewToUser->selectedItems());
    UpdateCaption();
}

void TfrmSendPhoneMes::ClearAll()
{
    ListViewToUser->clear();
    UpdateCaption();
}

// The checks run from cheap to costly and return before anything has changed, so a refused attempt
// leaves the window as it was. While a result is pending, further calls do nothing, which prevents
// sending the same message twice.
void TfrmSendPhoneMes::Send()
{
    if (FWaiting) return;
    const QString text = mmContent->toPlainText().trimmed();
    if (text.isEmpty()) {
        mmContent->setFocus();
        return;
    }
    const QString phones = ToPhoneList();
    if (phones.trimmed().isEmpty()) {
        ShowMessageBox(QStringLiteral("请选择消息接收用户！"), QStringLiteral("提示"), TMsgIcon::Information, false, this);
        ListViewToUser->setFocus();
        return;
    }
    // The quota counts the numbers that will really be sent.
    const int count = int(DistinctPhones(phones.split(QLatin1Char(','))).size());
    // A balance of 3 allows 3 numbers and refuses 4. The null test also protects the uses of
    // FClient further down.
    if (!FClient || FClient->MeInfo()->PhoneMesCount < count) {
        ShowMessageBox(QStringLiteral("您发送的短信条数超过了您的所剩额度！"), QStringLiteral("提示"), TMsgIcon::Information,
                       false, this);
        return;
    }
    TPhoneMesItem item;
    item.ToUserList = phones;
    item.Content = text;
    // Digits only, from year down to seconds, always 14 characters long.
    item.SendDate = DtpDate->dateTime().toString(QStringLiteral("yyyyMMddHHmmss"));
    item.IsOnTime = CbIsOntime->isChecked();

    // The draft stays until the server's result: a success closes the
    // window, a refusal leaves it for another try. The main window still
    // shows the result popup (its handler runs first).
    if (!FChained) {
        TQmvAppClient *client = FClient;
        // The reply may come after the window has been closed, so the closure holds a guarded
        // pointer instead of this.
        QPointer<TfrmSendPhoneMes> self(this);
        auto previous = client->OnRecPhoneMes;
        // This handler works once: it puts the previous one back, passes the reply on to it and
        // then tells the window. Having it removed first means the previous handler already sees
        // the client in its normal state.
        client->OnRecPhoneMes = [client, self, previous](TQmvAppClient *sender, const TPhoneMesItem &reply) {
            // Copies first: restoring the handler ends this closure.
            const auto prev = previous;
            const QPointer<TfrmSendPhoneMes> w = self;
            client->OnRecPhoneMes = prev;
            if (w) w->FChained = false;
            if (prev) prev(sender, reply);
            // Tested a second time because the previous handler may have closed and destroyed the
            // window in the meantime.
            if (w) w->SendResult(reply.IsSendOk);
        };
        FChained = true;
        FPreviousHandler = previous;
    }
    // The waiting state and the timer are set before the message goes out, so a result raised
    // during the call itself would find everything ready.
    FWaiting = true;
    BtnSend->setEnabled(false);
    BtnSend->setText(QStringLiteral("发送中..."));
    FResultTimer->start(ResultWaitMs);
    FClient->SendPhoneMessage(item);
}

// The timer is stopped first so that it cannot fire during a later send. close() comes last
// because it leads to the deletion of this window.
void TfrmSendPhoneMes::SendResult(bool ok)
{
    FResultTimer->stop();
    StopWaiting();
    if (ok) close();
}

// Shared by the result and the time-out. It only makes the button usable again; the timer and the
// handler are the callers' business.
void TfrmSendPhoneMes::StopWaiting()
{
    FWaiting = false;
    BtnSend->setEnabled(true);
    BtnSend->setText(QStringLiteral("发送"));
}

// Does nothing unless this window's handler is installed, so it can be called at any time, also
// twice. Clearing the saved copy releases whatever it had captured.
void TfrmSendPhoneMes::UnchainResult()
{
    if (!FChained || !FClient) return;
    FClient->OnRecPhoneMes = FPreviousHandler;
    FPreviousHandler = nullptr;
    FChained = false;
}

// ------------------------------------------------------------------ picker

TfrmPhoneMesUserList::TfrmPhoneMesUserList(TQmvAppClient *client, TfrmSendPhoneMes *compose, QWidget *parent)
    : QDialog(parent), FCompose(compose)
{
    setObjectName(QStringLiteral("frmPhoneMesUserList"));
    setWindowTitle(QStringLiteral("用户列表"));
    auto *lay = new QVBoxLayout(this);
    auto *group = new QGroupBox(QStringLiteral("选择接收者"), this);
    auto *gl = new QVBoxLayout(group);
    ListViewToUser = new QTreeWidget(group);
    ListViewToUser->setObjectName(QStringLiteral("ListViewToUser"));
    ListViewToUser->setRootIsDecorated(false);
    ListViewToUser->setHeaderLabels({QStringLiteral("用户昵称"), QStringLiteral("用户ID"), QStringLiteral("手机号码")});
    ListViewToUser->setColumnWidth(0, 140);
    ListViewToUser->setColumnWidth(1, 90);
    ListViewToUser->setColumnWidth(2, 105);
    gl->addWidget(ListViewToUser);
    lay->addWidget(group, 1);
    auto *bottom = new QHBoxLayout;
    CbSelAll = new QCheckBox(QStringLiteral("全选"), this);
    CbSelAll->setObjectName(QStringLiteral("CbSelAll"));
    BtnOk = button(this, QStringLiteral("确定"), "BtnOk");
    BtnCancel = button(this, QStringLiteral("取消"), "BtnCancel");
    bottom->addWidget(CbSelAll);
    bottom->addStretch(1);
    bottom->addWidget(BtnOk);
    bottom->addWidget(BtnCancel);
    lay->addLayout(bottom);

    const int me = currentUserType(client);
    if (client) {
        const TFriendList &friends = client->Friends();
        for (int i = 0; i < friends.Count(); ++i) {
            const TMeInfo *f = &friends.At(i);
            // Friends who are already recipients are hidden, judged by number. Without a compose
            // window just the super administrators are left out.
            if (f->UserType == USER_SuperAdmin || (compose && compose->ItemExists(f->PhoneNum))) continue;
            auto *item = new QTreeWidgetItem(ListViewToUser, {f->NickName, f->UserId, DisplayPhone(f->PhoneNum, me)});
            // Confirm needs the real number, and the third column holds only its display form.
            item->setData(0, Qt::UserRole, f->PhoneNum);
            item->setCheckState(0, Qt::Unchecked);
        }
    }
    // Works in one direction: the box sets every row, but ticking or clearing single rows does not
    // change the box.
    connect(CbSelAll, &QCheckBox::toggled, this, [this](bool on) {
        for (int i = 0; i < ListViewToUser->topLevelItemCount(); ++i)
            ListViewToUser->topLevelItem(i)->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
    });
    connect(BtnOk, &QPushButton::clicked, this, &TfrmPhoneMesUserList::Confirm);
    connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);
    resize(400, 420);
}

// Takes the number from the item data and leaves duplicates to AddItem, so two ticked friends with
// the same number give one recipient. Without a compose window it just closes with the accepted
// result.
void TfrmPhoneMesUserList::Confirm()
{
    if (FCompose)
        for (int i = 0; i < ListViewToUser->topLevelItemCount(); ++i) {
            QTreeWidgetItem *item = ListViewToUser->topLevelItem(i);
            if (item->checkState(0) == Qt::Checked)
                FCompose->AddItem(item->text(0), item->data(0, Qt::UserRole).toString());
        }
    accept();
}

// ------------------------------------------------------------------ receipt

TfrmRecPhoneMes::TfrmRecPhoneMes(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("frmRecPhoneMes"));
    setWindowTitle(QStringLiteral("收到手机回复的消息"));
    setAttribute(Qt::WA_DeleteOnClose);
    auto *lay = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    EdtFrom = new QLineEdit(this);
    EdtFrom->setObjectName(QStringLiteral("EdtFrom"));
    EdtFrom->setReadOnly(true);
    EdtDate = new QLineEdit(this);
    EdtDate->setObjectName(QStringLiteral("EdtDate"));
    EdtDate->setReadOnly(true);
    // The local time at which the window is built; LoadPhoneMes does not change it.
    EdtDate->setText(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    MmoContent = new QPlainTextEdit(this);
    MmoContent->setObjectName(QStringLiteral("MmoContent"));
    MmoContent->setReadOnly(true);
    form->addRow(QStringLiteral("来自"), EdtFrom);
    form->addRow(QStringLiteral("日期"), EdtDate);
    form->addRow(QStringLiteral("内容"), MmoContent);
    lay->addLayout(form);
    auto *bottom = new QHBoxLayout;
    btnRecive = button(this, QStringLiteral("回复"), "btnRecive");
    // As the default button it is also triggered by Enter.
    btnRecive->setDefault(true);
    BtnClose = button(this, QStringLiteral("关闭"), "BtnClose");
    bottom->addStretch(1);
    bottom->addWidget(btnRecive);
    bottom->addWidget(BtnClose);
    lay->addLayout(bottom);
    connect(btnRecive, &QPushButton::clicked, this, &TfrmRecPhoneMes::Reply);
    connect(BtnClose, &QPushButton::clicked, this, &QDialog::close);
    setFixedSize(380, 280);
}

// Nickname and number are kept apart for Reply, because the sender field joins nickname and ID
// into one text: "Ann" and "17" become "Ann[17]".
void TfrmRecPhoneMes::LoadPhoneMes(const TPhoneMesItem &item)
{
    FromNickName = item.FromNickName;
    FromPhoneNum = item.PhoneNum;
    EdtFrom->setText(item.FromNickName + QLatin1Char('[') + item.FromUser + QLatin1Char(']'));
    MmoContent->setPlainText(item.Content);
}

// Adds the sender to the shared compose window, opening it if needed, and leaves this window open
// so the message can still be read.
void TfrmRecPhoneMes::Reply() { SendPhoneMesToUser(FromNickName, FromPhoneNum); }

// ------------------------------------------------------------------ openers

TfrmSendPhoneMes *SendPhoneMesForm() { return composeRef(); }

namespace {
// An open window is returned as it stands, with its recipients and draft. The client is looked up
// only when a new one is built, and without a parent it is an independent window.
TfrmSendPhoneMes *ensureCompose()
{
    if (!composeRef()) composeRef() = new TfrmSendPhoneMes(phoneClient());
    return composeRef();
}
// show() alone would leave a window that is already open behind the others.
void bringUp(QWidget *w)
{
    w->show();
    w->raise();
    w->activateWindow();
}
} // namespace

// Adds to the recipients already there, so several calls in a row collect one list. The returned
// pointer is valid only until the window is closed.
TfrmSendPhoneMes *SendPhoneMesToUser(const QString &nickName, const QString &phone)
{
    TfrmSendPhoneMes *w = ensureCompose();
    w->AddItem(nickName, phone);
    bringUp(w);
    return w;
}

// The member records are read during the call and their values copied into rows, so the list need
// not outlive it.
TfrmSendPhoneMes *SendPhoneMesToGroup(const QList<const TMeInfo *> &members)
{
    TfrmSendPhoneMes *w = ensureCompose();
    w->LoadGroupUser(members);
    bringUp(w);
    return w;
}

// Makes a new window per message, so several can be open side by side. No pointer is kept here, as
// the window deletes itself when closed.
TfrmRecPhoneMes *ShowRecPhoneMes(const TPhoneMesItem &item)
{
    auto *w = new TfrmRecPhoneMes;
    w->LoadPhoneMes(item);
    bringUp(w);
    return w;
}

} // namespace kirune
