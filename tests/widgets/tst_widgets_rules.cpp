// Rules of the shared picture widgets that need no shown window: the MD5
// name of a picture file, the picture list of a message and its uploads,
// stored picture names, the addresses the picture viewer accepts, face file
// names and insertion at the caret.
#include "render/Render.h"
#include "widgets/FaceChooser.h"
#include "widgets/PictureViewer.h"
#include "widgets/Pictures.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

using namespace kirune;

namespace {

QString writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size())
        qWarning("cannot write %s", qPrintable(path));
    return path;
}

struct TUpload {
    int Type;
    int Room;
    QString User;
    QString SaveName;
    QString File;
};

} // namespace

class TstWidgetsRules : public QObject {
    Q_OBJECT
private slots:
    void pictureMd5();
    void imgData_data();
    void imgData();
    void insertRefusesItemWithoutMd5();
    void storedPictureName_data();
    void storedPictureName();
    void pictureRootAddress_data();
    void pictureRootAddress();
    void faceNumber_data();
    void faceNumber();
    void insertAtCaret();

private:
    QTemporaryDir m_dir;
};

void TstWidgetsRules::pictureMd5()
{
    QCOMPARE(PictureMd5(writeFile(m_dir.filePath("empty.jpg"), QByteArray())),
             QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));
    QCOMPARE(PictureMd5(writeFile(m_dir.filePath("abc.jpg"), "abc")),
             QStringLiteral("900150983cd24fb0d6963f7d28e17f72"));
    // Larger than one read: the pieces add up to the digest of the whole.
    QByteArray big(5 * 1024 * 1024 + 17, '\0');
    for (int i = 0; i < big.size(); ++i)
        big[i] = char((i * 131) ^ (i >> 9));
    QCOMPARE(PictureMd5(writeFile(m_dir.filePath("big.png"), big)),
             QString::fromLatin1(QCryptographicHash::hash(big, QCryptographicHash::Md5).toHex()));
    // What cannot be read has no name (never the digest of nothing).
    QVERIFY(PictureMd5(m_dir.filePath("missing.jpg")).isEmpty());
    QVERIFY(PictureMd5(m_dir.path()).isEmpty());
    QVERIFY(MakeImageItem(m_dir.filePath("missing.jpg")).Md5.isEmpty());
}

void TstWidgetsRules::imgData_data()
{
    QTest::addColumn<QStringList>("files");   // pictures inserted, in order
    QTest::addColumn<QString>("text");         // input text at sending; %1.. are the tokens
    QTest::addColumn<QStringList>("gone");     // files deleted before sending
    QTest::addColumn<QStringList>("expected"); // files listed and uploaded, in order

    QTest::newRow("no picture") << QStringList() << QStringLiteral("hello") << QStringList() << QStringList();
    QTest::newRow("one picture") << QStringList{"a.jpg"} << QStringLiteral("see %1") << QStringList()
                                 << QStringList{"a.jpg"};
    QTest::newRow("same picture twice: two entries, two uploads")
        << QStringList{"a.jpg", "a.jpg"} << QStringLiteral("%1 and %2") << QStringList()
        << QStringList{"a.jpg", "a.jpg"};
    QTest::newRow("token deleted before sending") << QStringList{"a.jpg", "b.JPG"} << QStringLiteral("only %2")
                                                  << QStringList() << QStringList{"b.JPG"};
    QTest::newRow("file gone before sending") << QStringList{"a.jpg", "b.JPG"} << QStringLiteral("%1 %2")
                                              << QStringList{"a.jpg"} << QStringList{"b.JPG"};
    QTest::newRow("token typed in capitals still counts") << QStringList{"c.gif"} << QStringLiteral("UP:%1")
                                                          << QStringList() << QStringList{"c.gif"};
    QTest::newRow("file without extension") << QStringList{"noext"} << QStringLiteral("%1") << QStringList()
                                            << QStringList{"noext"};
}

void TstWidgetsRules::imgData()
{
    QFETCH(QStringList, files);
    QFETCH(QString, text);
    QFETCH(QStringList, gone);
    QFETCH(QStringList, expected);

    QTemporaryDir dir;
    const QHash<QString, QByteArray> content{{"a.jpg", "picture a"}, {"b.JPG", "picture b"},
                                             {"c.gif", "picture c"}, {"noext", "picture n"}};
    auto md5Of = [](const QByteArray &b) {
        return QString::fromLatin1(QCryptographicHash::hash(b, QCryptographicHash::Md5).toHex());
    };
    TImageList list;
    QPlainTextEdit input;
    QStringList tokens;
    for (const QString &f : files) {
        const TImageItem item = MakeImageItem(writeFile(dir.filePath(f), content.value(f)));
        QVERIFY(list.InsertImage(item, &input));
        tokens << MakeImgTag(item.Md5);
    }
    QCOMPARE(list.Count(), files.size());
    for (const QString &f : gone)
        QVERIFY(QFile::remove(dir.filePath(f)));
    QString sent = text;
    for (int i = 0; i < tokens.size(); ++i)
        sent.replace(QStringLiteral("%%1").arg(i + 1), tokens[i]);
    if (text.startsWith(QLatin1String("UP:")))
        sent = sent.toUpper();

    QList<TUpload> uploads;
    const QString data = list.BuildImgData(sent, 0, 7, QString(), [&](int type, int room, const QString &user,
                                                                       const QString &save, const QString &file) {
        uploads.append({type, room, user, save, file});
    });
    // The stored name is the md5 of the content and the file's own extension.
    QStringList want;
    for (const QString &key : expected) {
        const QString ext = key.contains('.') ? key.mid(key.indexOf('.')) : QString();
        want << md5Of(content.value(key)) + ext;
    }
    const QJsonObject obj = QJsonDocument::fromJson(data.toUtf8()).object();
    QVERIFY2(obj.value("imagelist").isArray(), qPrintable(data));
    QStringList listed;
    for (const QJsonValue &v : obj.value("imagelist").toArray()) {
        QCOMPARE(v.toObject().keys(), QStringList{"filename"});
        listed << v.toObject().value("filename").toString();
    }
    QCOMPARE(listed, want);
    QCOMPARE(uploads.size(), want.size());
    for (int i = 0; i < uploads.size(); ++i) {
        QCOMPARE(uploads[i].Type, 0);
        QCOMPARE(uploads[i].Room, 7);
        QVERIFY(uploads[i].User.isEmpty());
        QCOMPARE(uploads[i].SaveName, want[i]);
        QCOMPARE(uploads[i].File, dir.filePath(expected[i]));
    }
    if (want.isEmpty())
        QCOMPARE(data, QStringLiteral("{\"imagelist\":[]}"));
    // Building the list does not empty it; Clear does.
    QCOMPARE(list.Count(), files.size());
    list.Clear();
    QCOMPARE(list.Count(), 0);
}

void TstWidgetsRules::insertRefusesItemWithoutMd5()
{
    TImageList list;
    QPlainTextEdit input;
    QVERIFY(!list.InsertImage(MakeImageItem(m_dir.filePath("missing.jpg")), &input));
    QCOMPARE(list.Count(), 0);
    QVERIFY(input.toPlainText().isEmpty());
}

void TstWidgetsRules::storedPictureName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("ok");
    const QString md5 = QStringLiteral("0123456789abcdef0123456789ABCDEF");
    QTest::newRow("md5.jpg") << md5 + ".jpg" << true;
    QTest::newRow("md5 alone") << md5 << true;
    QTest::newRow("capital extension") << md5 + ".JPEG" << true;
    QTest::newRow("short md5") << md5.left(31) + ".jpg" << false;
    QTest::newRow("path") << "../" + md5 + ".jpg" << false;
    QTest::newRow("extension with a quote") << md5 + ".jpg'" << false;
    QTest::newRow("extension with a slash") << md5 + ".jpg/x" << false;
    QTest::newRow("empty extension") << md5 + "." << false;
    QTest::newRow("long extension") << md5 + ".abcdefghijk" << false;
    QTest::newRow("empty") << QString() << false;
}

void TstWidgetsRules::storedPictureName()
{
    QFETCH(QString, name);
    QFETCH(bool, ok);
    QCOMPARE(IsStoredPictureName(name), ok);
}

void TstWidgetsRules::pictureRootAddress_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("ok");
    const QString p = QStringLiteral("http://127.0.0.1:8081/chat/images/");
    QTest::newRow("picture under the chat root") << p + "0123.jpg" << true;
    QTest::newRow("picture under the login root") << "http://pics.example:8080/images/x.png" << true;
    QTest::newRow("secure root") << "https://secure.example/img/a.jpg" << true;
    QTest::newRow("secure address of a plain root") << "https://127.0.0.1:8081/chat/images/a.jpg" << false;
    QTest::newRow("the root itself") << p << false;
    QTest::newRow("other port") << "http://127.0.0.1:8082/chat/images/a.jpg" << false;
    QTest::newRow("default port is not 8081") << "http://127.0.0.1/chat/images/a.jpg" << false;
    QTest::newRow("other host") << "http://evil.example:8081/chat/images/a.jpg" << false;
    QTest::newRow("outside the root path") << "http://127.0.0.1:8081/chat/a.jpg" << false;
    QTest::newRow("prefix that is not a folder") << "http://127.0.0.1:8081/chat/imagesX/a.jpg" << false;
    QTest::newRow("dot-dot out of the root") << p + "../../admin.aspx" << false;
    QTest::newRow("escaped dot-dot") << p + "%2e%2e/%2e%2e/admin.aspx" << false;
    QTest::newRow("escaped slash dot-dot") << p + "..%2f..%2fadmin.aspx" << false;
    QTest::newRow("user info") << "http://127.0.0.1:8081@evil.example/chat/images/a.jpg" << false;
    QTest::newRow("user and password") << "http://u:p@127.0.0.1:8081/chat/images/a.jpg" << false;
    QTest::newRow("file address") << "file:///chat/images/a.jpg" << false;
    QTest::newRow("script address") << "javascript:alert(1)//127.0.0.1:8081/chat/images/a.jpg" << false;
    QTest::newRow("host in capitals") << "http://PICS.example:8080/images/x.png" << true;
    QTest::newRow("empty") << QString() << false;
}

void TstWidgetsRules::pictureRootAddress()
{
    QFETCH(QString, address);
    QFETCH(bool, ok);
    const QStringList roots{QStringLiteral("http://127.0.0.1:8081/chat/images/"),
                            QStringLiteral("http://pics.example:8080/images/"),
                            QStringLiteral("https://secure.example/img"), QString()};
    QCOMPARE(IsPictureRootAddress(QUrl(address), roots), ok);
}

void TstWidgetsRules::faceNumber_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("n");
    QTest::newRow("07.Gif") << "07.Gif" << 7;
    QTest::newRow("lower case") << "07.gif" << 7;
    QTest::newRow("120") << "120.Gif" << 120;
    QTest::newRow("100") << "100.GIF" << 100;
    QTest::newRow("no leading zero") << "7.Gif" << 0;
    QTest::newRow("three digits for 7") << "007.Gif" << 0;
    QTest::newRow("121") << "121.Gif" << 0;
    QTest::newRow("00") << "00.Gif" << 0;
    QTest::newRow("other extension") << "07.png" << 0;
    QTest::newRow("page") << "Face.html" << 0;
}

void TstWidgetsRules::faceNumber()
{
    QFETCH(QString, name);
    QFETCH(int, n);
    QCOMPARE(FaceNumberOf(name), n);
}

void TstWidgetsRules::insertAtCaret()
{
    // Each input kind: the token replaces the selection and the caret stays after it.
    QPlainTextEdit plain;
    plain.setPlainText(QStringLiteral("ab XX cd"));
    QTextCursor c = plain.textCursor();
    c.setPosition(3);
    c.setPosition(5, QTextCursor::KeepAnchor);
    plain.setTextCursor(c);
    QVERIFY(InsertAtCaret(&plain, QStringLiteral("[face:07.gif]")));
    QCOMPARE(plain.toPlainText(), QStringLiteral("ab [face:07.gif] cd"));
    QCOMPARE(plain.textCursor().position(), 16);

    QTextEdit rich;
    rich.setPlainText(QStringLiteral("xy"));
    QTextCursor rc = rich.textCursor();
    rc.setPosition(1);
    rich.setTextCursor(rc);
    QVERIFY(InsertAtCaret(&rich, QStringLiteral("<b>")));
    QCOMPARE(rich.toPlainText(), QStringLiteral("x<b>y"));

    QLineEdit line(QStringLiteral("12"));
    line.setCursorPosition(1);
    QVERIFY(InsertAtCaret(&line, QStringLiteral("-")));
    QCOMPARE(line.text(), QStringLiteral("1-2"));

    QWidget other;
    QVERIFY(!InsertAtCaret(&other, QStringLiteral("x")));
    QVERIFY(!InsertAtCaret(nullptr, QStringLiteral("x")));
}

QTEST_MAIN(TstWidgetsRules)
#include "tst_widgets_rules.moc"
