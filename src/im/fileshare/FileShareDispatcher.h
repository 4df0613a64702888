#pragma once
// The one subscriber of the application client's five shared-file answers.
//
// The client holds one handler per event; with several shared-file windows
// open, each window subscribing itself would leave every answer to the
// newest window (an upload started in another window would then go on with
// the wrong file). The dispatcher subscribes once and hands each answer to
// the window that asked:
//
//  - list answers (10031) and registration answers (10027) in the order the
//    requests were made (the service answers in order). A non-empty list
//    names its owner, so it goes to the window that asked for that owner's
//    files; requests that were never answered (the link dropped) are passed
//    over then, and requests older than kStaleMs are dropped;
//  - edit (10028), delete (10029) and completion (10030) answers by file
//    number.
//
// A window that closes simply stops receiving: its pending requests are
// skipped.
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

namespace kirune {

class TQmvAppClient;
struct TFileItem;

// What a shared-file window does with the answers.
class IFileShareAnswers {
public:
    virtual ~IFileShareAnswers() = default;
    virtual void DoGetFileList(bool isOk, const QString &fileList) = 0;
    virtual void DoAddFileShare(bool isOk, int id) = 0;
    virtual void DoFileUpEnd(int id) = 0;
    virtual void DoEditFileShare(bool isOk, const QString &fileInfo) = 0;
    virtual void DoDelFileShare(bool isOk, int id) = 0;
};

class TFileShareDispatcher : public QObject {
    Q_OBJECT
public:
    // Requests older than this are not waited for any more.
    static constexpr qint64 kStaleMs = 120000;

    // The dispatcher of a client (created on first use, owned by the client).
    static TFileShareDispatcher *For(TQmvAppClient *client);

    // Requests: each sends the command and remembers who asked. `window` is
    // the asking window's QObject, `answers` the same window's handlers.
    void GetShareFileList(QObject *window, IFileShareAnswers *answers, const QString &ownerId);
    void AddFileShare(QObject *window, IFileShareAnswers *answers, const TFileItem &item);
    void EditFileShare(QObject *window, IFileShareAnswers *answers, int id, const QString &fileName,
                       const QString &pwd, const QString &mark);
    void DelFileShare(QObject *window, IFileShareAnswers *answers, int id, const QString &saveName);
    void FileUpEnd(QObject *window, IFileShareAnswers *answers, int id);

    // Requests waiting for an answer (tests).
    int PendingLists() const { return FLists.size(); }
    int PendingAdds() const { return FAdds.size(); }

private:
    explicit TFileShareDispatcher(TQmvAppClient *client);
    struct TAsker {
        QPointer<QObject> Window;
        IFileShareAnswers *Answers = nullptr;
        QString Owner;
        qint64 AskedAt = 0;
        bool alive() const { return Window && Answers; }
    };
    void Subscribe();
    void OnGetFileList(bool isOk, const QString &fileList);
    void OnAddFileShare(bool isOk, int id);
    void OnByNumber(QHash<int, TAsker> &map, int id, const std::function<void(IFileShareAnswers *)> &call);
    void DropStale(QList<TAsker> &queue);
    TAsker Asker(QObject *window, IFileShareAnswers *answers, const QString &owner = QString()) const;

    TQmvAppClient *FClient;
    QList<TAsker> FLists;
    QList<TAsker> FAdds;
    QHash<int, TAsker> FEdits;
    QHash<int, TAsker> FDeletes;
    QHash<int, TAsker> FUploads; // registered files: completion answers
};

} // namespace kirune
