#pragma once
// One small class per table of the central database, as the chat server uses
// them. Each works on the shared TServiceDb and binds every value.
#include "ServiceDb.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace kirune {

enum class TDbResult { Found, NotFound, Error };

struct TOperatorRow {
    QString operId, operName, enumModule, deptId, mobile, upOperId, ibOperId, bid, password;
    int sex = 1;        // OperSex: 1 male, 0 female
    int type = 1;
    bool useFlag = true;
    bool ibTeach = false;
    int smsNum = 0;
    int loginTimes = 0;
    int money = 0;
    QString loginDate, vipSDate, vipEDate;
    // Sex code of the wire: 0 male, 1 female.
    int wireSex() const { return sex ? 0 : 1; }
};

// What a login needs besides the contact list, read in one statement.
struct TLoginLookup {
    TDbResult result = TDbResult::Error;
    TOperatorRow row;
    QString deptName, deptNotes;
    bool ifOpen = false;          // of the account's T_Belong row
    QString token, tokenSecret;   // the account's microblog token
    int onlineMinutes = 0;        // total time on line over all closed sessions
};

class TOperatorTable {
public:
    explicit TOperatorTable(TServiceDb &db) : m_db(db) {}
    TDbResult find(const QString &operId, TOperatorRow &row);
    // The account row with its department, belong flag, microblog token and
    // total time on line.
    TLoginLookup findForLogin(const QString &operId);
    // Accounts a user of `viewer` type and department may list (contact rules).
    bool contactsOf(const TOperatorRow &viewer, QList<TOperatorRow> &rows);
    bool setPassword(const QString &operId, const QString &stored);
    // Lowers SmsNum by n when at least n are left. Returns false when not enough.
    bool takeSms(const QString &operId, int n, bool *dbError = nullptr);
    int smsNum(const QString &operId);
    // Adviser IDs that own a customer (UpOperID and t_customer.BOperID).
    QStringList ownersOf(const QString &customerId);
    bool insert(const TOperatorRow &row);

private:
    static void read(const QSqlQuery &q, TOperatorRow &r);
    TServiceDb &m_db;
};

class TDeptTable {
public:
    explicit TDeptTable(TServiceDb &db) : m_db(db) {}
    QString name(const QString &deptId);
    QString notes(const QString &deptId);
    bool exists(const QString &deptId);

private:
    TServiceDb &m_db;
};

class TBelongTable {
public:
    explicit TBelongTable(TServiceDb &db) : m_db(db) {}
    QString name(const QString &bid);
    bool ifOpen(const QString &bid);

private:
    TServiceDb &m_db;
};

class TLoginLogTable {
public:
    explicit TLoginLogTable(TServiceDb &db) : m_db(db) {}
    qint64 open(const QString &operId, const QString &when);
    // A login: its log row opened and the account's login count and date
    // updated (one statement on PostgreSQL). The new log row's ID, 0 on errors.
    qint64 openLogin(const QString &operId, const QString &when);
    // Closes the log row and adds its minutes to the account's running total.
    bool close(qint64 id, const QString &when, int minutes, const QString &operId = {});
    // The running totals (svc_online_total): made when missing and then filled
    // once from the log.
    bool ensureTotals();

private:
    TServiceDb &m_db;
};

struct TRoomRow {
    int roomId = 0;
    QString roomName, userId, createTime, belong, roomPwd, roomMark, assistantList;
    QString sDate, eDate;
    int pVisits = 0;
    int cType = 0;
    // From svc_room.
    QString deptId, notice, workUser;
    bool boxService = false;
};

class TRoomTable {
public:
    explicit TRoomTable(TServiceDb &db) : m_db(db) {}
    bool all(QList<TRoomRow> &rows);
    TDbResult get(int roomId, TRoomRow &row);
    // Inserts the room; fills row.roomId.
    bool insert(TRoomRow &row);
    bool update(const TRoomRow &row);
    bool remove(int roomId);
    bool setAssistants(int roomId, const QString &list);
    bool setNotice(int roomId, const QString &notice);
    bool addVisit(int roomId);

private:
    static QString select();
    static void read(const QSqlQuery &q, TRoomRow &r);
    TServiceDb &m_db;
};

class TRoomBlackTable {
public:
    explicit TRoomBlackTable(TServiceDb &db) : m_db(db) {}
    QStringList list(int roomId);
    // Every room's list in one statement (room ID -> user IDs in order).
    bool all(QHash<int, QStringList> &lists);
    bool add(int roomId, const QString &userId);
    bool replace(int roomId, const QStringList &userIds);

private:
    TServiceDb &m_db;
};

class TBoxTable {
public:
    explicit TBoxTable(TServiceDb &db) : m_db(db) {}
    // End date of the user's valid subscription of the room's box, or empty.
    QString validUntil(int roomId, const QString &operId);

private:
    TServiceDb &m_db;
};

class TUserRelTable {
public:
    explicit TUserRelTable(TServiceDb &db) : m_db(db) {}
    QStringList smsExpertsOf(const QString &custId);
    bool setGetSms(const QString &expertId, const QString &custId, bool on);
    // Customers of the expert with getsms = 1.
    QStringList smsSubscribers(const QString &expertId);

private:
    TServiceDb &m_db;
};

struct TRoomHistoryRow {
    int kind = 0; // 10006 or 10007
    QString fromUser, toUser, body;
};

struct THistoryItem {
    int roomId = 0;
    TRoomHistoryRow row;
    QString when;
};

class THistoryTable {
public:
    explicit THistoryTable(TServiceDb &db) : m_db(db) {}
    bool append(int roomId, const TRoomHistoryRow &row, const QString &when);
    // Writes the rows with multi-row INSERTs in one transaction (all or none).
    bool appendBatch(const QList<THistoryItem> &items);
    bool recent(int roomId, int count, QList<TRoomHistoryRow> &rows);
    bool trim(int roomId, int keep);

private:
    TServiceDb &m_db;
};

struct TShareFileRow {
    qint64 id = 0;
    QString userId, fileName, saveName, pwd, mark, date;
    qint64 fileSize = 0;
    bool isOk = false;
};

class TShareFileTable {
public:
    explicit TShareFileTable(TServiceDb &db) : m_db(db) {}
    bool add(TShareFileRow &row);
    TDbResult get(qint64 id, TShareFileRow &row);
    bool update(const TShareFileRow &row);
    bool remove(qint64 id);
    bool setOk(qint64 id);
    bool list(const QString &userId, QList<TShareFileRow> &rows);
    int countSaveName(const QString &userId, const QString &saveName);
    TDbResult findBySaveName(const QString &userId, const QString &saveName, TShareFileRow &row);

private:
    static void read(const QSqlQuery &q, TShareFileRow &r);
    TServiceDb &m_db;
};

class TSmsTable {
public:
    explicit TSmsTable(TServiceDb &db) : m_db(db) {}
    // kind 0: typed by a user; kind 1: a trade instruction for a subscriber.
    bool addOut(const QString &fromUser, const QString &phone, const QString &content,
                const QString &sendDate, bool onTime, int kind);
    // The user who last wrote to that phone (kind 0), or empty.
    QString lastSenderTo(const QString &phone);
    bool addIn(const QString &phone, const QString &content, const QString &toUser);

private:
    TServiceDb &m_db;
};

class TWeiboTokenTable {
public:
    explicit TWeiboTokenTable(TServiceDb &db) : m_db(db) {}
    bool get(const QString &operId, QString &token, QString &secret);
    bool set(const QString &operId, const QString &token, const QString &secret);

private:
    TServiceDb &m_db;
};

} // namespace kirune
