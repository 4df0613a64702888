// The wire form: escaping at both nesting levels, the code page, the reading
// rules, the envelope, the catalogue and its builder, secret masking, framing.
#include "core/Envelope.h"
#include "core/FrameSplitter.h"
#include "core/Json.h"
#include "core/Protocol.h"
#include "core/RecordCodec.h"
#include "core/RecordJson.h"
#include "core/Records.h"
#include "core/WireCodec.h"
#include "platform/base/CodePage.h"

#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSet>
#include <QtTest>

using namespace kirune;

// Takes a frame's path in both directions without a socket: a body is built from values or a
// record, wrapped into an envelope, turned into code-page bytes, split at zero bytes and read back
// into text, values and records. Where a simpler or general implementation exists, such as
// QJsonDocument or TCodePage, the tests use it as the reference for the faster one. Random input
// comes from fixed seeds, so a failure can be repeated. The code page is shared by the whole
// process; the one test that changes it sets it back to GBK at its end.
class TestWire : public QObject {
    Q_OBJECT
private slots:
    void escapingBothLevels();
    void nonAsciiAndControlsAsThemselves();
    void codePageRoundTrip();
    void readingRules_data();
    void readingRules();
    void envelopeReading();
    void catalogueIsConsistent();
    void builderOrderAndCoercion();
    void maskSecrets_data();
    void maskSecrets();
    void maskedFrameStillParses();
    void splitterMatchesByteByByte();
    void splitterBound();
    void readerAgreesWithQJsonDocument_data();
    void readerAgreesWithQJsonDocument();
    void readerAgreesOnMutatedFrames();
    void decodeTableAgreesWithCodePage();
    void userTypeNames();
    void courseBoundaries_data();
    void courseBoundaries();
    void localEpochRounding();
    void recordsRoundTrip_data();
    void recordsRoundTrip();
    void recordKeysMeaningOtherFieldsAreLeftAlone();
};

void TestWire::escapingBothLevels()
{
    const QString body = TJsonWriter().text(QLatin1StringView("content"), QStringLiteral(R"(a"b\c/d)")).toString();
    QCOMPARE(body, QStringLiteral(R"({"content":"a\"b\\c\/d"})"));
    const QString frame = BuildEnvelope(CMD_RoomMessage, body);
    // The body is text inside the envelope, so what was escaped once is escaped again: the quote
    // in the content is \" in the body and \\\" here, the slash is \/ and then \\\/.
    QCOMPARE(frame, QStringLiteral(R"({"protocol":10006,"data":"{\"content\":\"a\\\"b\\\\c\\\/d\"}","version":50})"));

    TEnvelope env;
    QVERIFY(ParseEnvelope(frame, env));
    QCOMPARE(env.number, 10006);
    QCOMPARE(env.version, 50);
    // Parsing the envelope removes one level of escaping and gives the body back exactly; the
    // second parse below removes the other level.
    QCOMPARE(env.body, body);
    TJsonReader r;
    QVERIFY(TJsonReader::parse(env.body, r));
    QCOMPARE(r.text(QLatin1StringView("content")), QStringLiteral(R"(a"b\c/d)"));
    // The zero character is the fourth escaped one.
    QCOMPARE(JsonQuote(QString(QChar(0))), QStringLiteral(R"("\u0000")"));
}

void TestWire::nonAsciiAndControlsAsThemselves()
{
    const QString text = QStringLiteral("中文\n\t行");
    const QString frame = BuildEnvelope(CMD_ImMessage, TJsonWriter().text(QLatin1StringView("content"), text).toString());
    QVERIFY(frame.contains(QStringLiteral("中文\n\t行")));
    QVERIFY(!frame.contains(QLatin1String("\\u")));
    QVERIFY(!frame.contains(QLatin1String("\\n")));
    TEnvelope env;
    QVERIFY(ParseEnvelope(frame, env)); // raw line breaks inside strings are read
    TJsonReader r;
    QVERIFY(TJsonReader::parse(env.body, r));
    QCOMPARE(r.text(QLatin1StringView("content")), text);
}

void TestWire::codePageRoundTrip()
{
    QCOMPARE(TCodePage::name(), QByteArray("GBK"));
    // GBK takes two bytes for each of these characters: D6 D0 for the first and CE C4 for the
    // second.
    QCOMPARE(TCodePage::fromUnicode(QStringLiteral("中文")), QByteArray("\xD6\xD0\xCE\xC4"));
    // Mixes Chinese text with quotes and a slash, so the frame that goes to bytes and back also
    // holds the backslashes of both escaping levels.
    const QString frame = BuildEnvelope(CMD_RoomMessage, TJsonWriter().text(QLatin1StringView("content"),
                                                                  QStringLiteral("专家课堂 \"ok\" / 客户")).toString());
    QCOMPARE(TCodePage::toUnicode(TCodePage::fromUnicode(frame)), frame);
    // A character the code page lacks becomes one '?', a surrogate pair included.
    QCOMPARE(TCodePage::fromUnicode(QStringLiteral("a😀b")), QByteArray("a?b"));
    // Bytes that are not GBK never vanish silently.
    QCOMPARE(TCodePage::toUnicode(QByteArray("a\xFF" "b")).size(), 3);
}

void TestWire::readingRules_data()
{
    QTest::addColumn<QString>("json");   // the value of key "k", or empty for a missing key
    QTest::addColumn<QString>("asText");
    QTest::addColumn<qint64>("asInt");
    QTest::addColumn<bool>("asBool");

    QTest::newRow("missing") << QString() << QString() << qint64(0) << false;
    QTest::newRow("null") << "null" << QString() << qint64(0) << false;
    QTest::newRow("true") << "true" << "true" << qint64(1) << true;
    QTest::newRow("false") << "false" << "false" << qint64(0) << false;
    QTest::newRow("zero") << "0" << "0" << qint64(0) << false;
    QTest::newRow("number") << "42" << "42" << qint64(42) << true;
    // 5000000000 does not fit in 32 bits, so a reader that went through int on the way would fail
    // this row.
    QTest::newRow("int64") << "5000000000" << "5000000000" << qint64(5000000000LL) << true;
    QTest::newRow("text number") << R"("17")" << "17" << qint64(17) << true;
    // As a boolean, a text in these rows goes by whether it is empty and not by what it says:
    // "abc" and "false" both give true, though both read as the number 0.
    QTest::newRow("text not number") << R"("abc")" << "abc" << qint64(0) << true;
    QTest::newRow("text false is true") << R"("false")" << "false" << qint64(0) << true;
    QTest::newRow("empty text") << R"("")" << QString() << qint64(0) << false;
    // A nested object can be asked for as text and comes back as JSON in the writer's own form:
    // the plain slash in a/b returns as a\/b.
    QTest::newRow("object as text") << R"({"userlist":[{"userid":"a/b"}]})" << R"({"userlist":[{"userid":"a\/b"}]})"
                                    << qint64(0) << true;
    QTest::newRow("array as text") << R"([1,"x"])" << R"([1,"x"])" << qint64(0) << true;
}

void TestWire::readingRules()
{
    QFETCH(QString, json);
    QFETCH(QString, asText);
    QFETCH(qint64, asInt);
    QFETCH(bool, asBool);
    // An empty json column stands for a missing key, so the document is then {} and the lookups
    // below must fall back to empty text, 0 and false.
    const QString doc = json.isEmpty() ? QStringLiteral("{}") : QStringLiteral(R"({"k":%1})").arg(json);
    TJsonReader r;
    QVERIFY(TJsonReader::parse(doc, r));
    const QLatin1StringView k("k");
    QCOMPARE(r.text(k), asText);
    QCOMPARE(r.int64(k), asInt);
    QCOMPARE(r.boolean(k), asBool);
}

void TestWire::envelopeReading()
{
    TEnvelope env;
    // "data" as a nested object yields its JSON text; other versions are accepted.
    QVERIFY(ParseEnvelope(QStringLiteral(R"({"protocol":10006,"data":{"roomid":5,"content":"x/y"},"version":49})"), env));
    QCOMPARE(env.number, 10006);
    QCOMPARE(env.version, 49);
    // The nested object was turned into text, so it is read with the same second parse as a body
    // that arrived as a string.
    TJsonReader r;
    QVERIFY(TJsonReader::parse(env.body, r));
    QCOMPARE(r.integer(QLatin1StringView("roomid")), 5);
    QCOMPARE(r.text(QLatin1StringView("content")), QStringLiteral("x/y"));
    // Protocol number as text still reads.
    QVERIFY(ParseEnvelope(QStringLiteral(R"({"protocol":"10000","data":"{}"})"), env));
    QCOMPARE(env.number, 10000);
    // Not an object: refused.
    for (const char *bad : {"", "garbage", "[1,2]", "{\"protocol\":", "\"text\""})
        QVERIFY2(!ParseEnvelope(QString::fromLatin1(bad), env), bad);
}

void TestWire::catalogueIsConsistent()
{
    QSet<QPair<int, int>> seen;
    for (const TBodySpec &s : CommandCatalogue()) {
        QVERIFY(s.number >= 10000 && s.number <= 10039);
        // A number may appear twice in the catalogue, once for each direction, so the pair of
        // number and direction is what has to be unique.
        QVERIFY2(!seen.contains({s.number, int(s.dir)}), s.name);
        seen.insert({s.number, int(s.dir)});
        // Compares addresses, not contents: the lookup must return the catalogue's own entry. Two
        // entries with the same number and direction would make one of them unreachable.
        QCOMPARE(FindBodySpec(s.number, s.dir), &s);
        QSet<QByteArray> keys;
        for (int i = 0; i < s.count; ++i) {
            // put() addresses a value by its key, so a key listed twice in one body would be
            // ambiguous.
            QVERIFY2(!keys.contains(s.keys[i].key), s.keys[i].key);
            keys.insert(s.keys[i].key);
        }
    }
    // Only sent, only received, and never used numbers.
    QVERIFY(FindBodySpec(CMD_UpdateOauthToken, TDir::ToServer));
    QVERIFY(!FindBodySpec(CMD_UpdateOauthToken, TDir::ToClient));
    QVERIFY(!FindBodySpec(CMD_RoomList, TDir::ToServer));
    // 10004 lies inside the range checked above but has no entry for this direction, so the lookup
    // has to return null and not a neighbouring entry.
    QVERIFY(!FindBodySpec(10004, TDir::ToClient));
    QVERIFY(!FindBodySpec(10040, TDir::ToClient));
}

void TestWire::builderOrderAndCoercion()
{
    // Keys in catalogue order; "ctype" is text even from a number; "filesize" 64-bit.
    TBodyBuilder b(CMD_EditRoom, TDir::ToServer);
    // Values given with << take the keys in catalogue order, so one left out would shift the rest
    // onto wrong keys. The eighth value, the number 3, lands on "ctype" and is written as "3".
    b << 7 << QStringLiteral("n") << QStringLiteral("p") << QStringLiteral("m") << QStringLiteral("d")
      << QStringLiteral("u") << QStringLiteral("0000") << 3;
    QCOMPARE(b.toString(), QStringLiteral(R"({"roomid":7,"roomname":"n","roompwd":"p","roommark":"m","deptid":"d","createuser":"u","belong":"0000","ctype":"3"})"));

    TBodyBuilder f(CMD_AddFileShare, TDir::ToServer);
    // put() names its key, and keys that are not set stay out of the body. 6000000000 needs more
    // than 32 bits, and the text "x" becomes true because the catalogue makes "isok" a boolean.
    f.put(QLatin1StringView("filesize"), qint64(6000000000LL)).put(QLatin1StringView("isok"), QStringLiteral("x"));
    QCOMPARE(f.toString(), QStringLiteral(R"({"filesize":6000000000,"isok":true})"));

    // The server side writes nested lists unquoted.
    TBodyBuilder s(CMD_RoomList, TDir::ToClient);
    // Raw text enters the body as it stands, so "roomlist" holds an array and not a string. The
    // envelope then escapes its quotes once, with the rest of the body.
    s << TWireValue::Raw(QStringLiteral(R"([{"roomid":1}])"));
    QCOMPARE(s.envelope(), QStringLiteral(R"({"protocol":10009,"data":"{\"roomlist\":[{\"roomid\":1}]}","version":50})"));
}

void TestWire::maskSecrets_data()
{
    QTest::addColumn<QString>("frame");
    QTest::addColumn<QString>("masked");
    QTest::newRow("top level") << R"({"userpwd":"s3cret","userid":"a"})" << R"({"userpwd":"***","userid":"a"})";
    // Inside the body the quotes that close a value are written \", while a quote within the value
    // is \\\". The masking must tell them apart, or it would stop after s3 and leave the x
    // readable.
    QTest::newRow("inside data") << R"({"data":"{\"userid\":\"a\",\"userpwd\":\"s3\\\"x\"}"})"
                                 << R"({"data":"{\"userid\":\"a\",\"userpwd\":\"***\"}"})";
    // Here the secret sits in JSON text inside the body's JSON text, so its delimiting quotes
    // carry three backslashes, and the masked value has to keep them.
    QTest::newRow("two levels") << R"({"data":"{\"fileinfo\":\"{\\\"pwd\\\":\\\"k\\\"}\"}"})"
                                << R"({"data":"{\"fileinfo\":\"{\\\"pwd\\\":\\\"***\\\"}\"}"})";
    QTest::newRow("every key") << R"({"roompwd":"a","pwd":"b","ftppwd":"c","systemappsecret":"d","systemoauth_token":"e","systemoauth_token_secret":"f","oauth_token":"g","oauth_token_secret":"h"})"
                               << R"({"roompwd":"***","pwd":"***","ftppwd":"***","systemappsecret":"***","systemoauth_token":"***","systemoauth_token_secret":"***","oauth_token":"***","oauth_token_secret":"***"})";
    // A value without quotes is replaced without adding any, so this result is fit for a log but
    // is no longer valid JSON.
    QTest::newRow("number value") << R"({"pwd":1234,"x":1})" << R"({"pwd":***,"x":1})";
    // An empty secret is left empty, so a log still shows that none was given.
    QTest::newRow("empty stays empty") << R"({"pwd":"","x":1})" << R"({"pwd":"","x":1})";
    // Key names must match as a whole: "pwd" at the start or the end of a longer name does not
    // count.
    QTest::newRow("similar names untouched") << R"({"pwdhint":"a","mypwd":"b"})" << R"({"pwdhint":"a","mypwd":"b"})";
    QTest::newRow("value holding a slash and backslash")
        << R"({"data":"{\"ftppwd\":\"a\\\/b\\\\\",\"ftpuser\":\"u\"}"})"
        << R"({"data":"{\"ftppwd\":\"***\",\"ftpuser\":\"u\"}"})";
    // Masking works on the characters and does not need valid JSON. A value whose closing quote is
    // missing is masked up to the end of the text.
    QTest::newRow("not json") << R"(garbage "userpwd":"x)" << R"(garbage "userpwd":"***)";
    // A malformed body as the service logs it: spaces around the colon, the
    // object never closed.
    QTest::newRow("spaces around the colon") << R"({"userid" : "a", "userpwd" : "s3cret", "x)"
                                             << R"({"userid" : "a", "userpwd" : "***", "x)";
    // The blanks on both sides of the colon are kept as they were; the value alone changes.
    QTest::newRow("spaces, nested") << R"({"data":"{\"userpwd\" :  \"s3cret\"}"})"
                                    << R"({"data":"{\"userpwd\" :  \"***\"}"})";
    QTest::newRow("line break before the value") << "{\"pwd\":\n\"s3cret\"}" << "{\"pwd\":\n\"***\"}";
}

void TestWire::maskSecrets()
{
    QFETCH(QString, frame);
    QFETCH(QString, masked);
    QCOMPARE(MaskSecrets(frame), masked);
}

void TestWire::maskedFrameStillParses()
{
    // A login answer as the server writes it: the masked text is still an envelope.
    TBodyBuilder b(CMD_Login, TDir::ToClient);
    // The password p"w\d/ holds the three printable characters that get escaped, so its end in the
    // envelope is hard to find. The nickname must come through untouched.
    b.put(QLatin1StringView("errorid"), 0)
        .put(QLatin1StringView("ftppwd"), QStringLiteral(R"(p"w\d/)"))
        .put(QLatin1StringView("nickname"), QStringLiteral("张三"))
        .put(QLatin1StringView("oauth_token_secret"), QStringLiteral("zz-secret-zz"));
    const QString masked = MaskSecrets(b.envelope());
    QVERIFY(!masked.contains(QLatin1String("zz-secret-zz")));
    // Escaped, the password starts with p and a backslash, so this pair would appear if its
    // beginning were left in the masked text.
    QVERIFY(!masked.contains(QLatin1String("p\\")));
    TEnvelope env;
    QVERIFY(ParseEnvelope(masked, env));
    TJsonReader r;
    QVERIFY(TJsonReader::parse(env.body, r));
    QCOMPARE(r.text(QLatin1StringView("ftppwd")), QStringLiteral("***"));
    QCOMPARE(r.text(QLatin1StringView("nickname")), QStringLiteral("张三"));
}

void TestWire::splitterMatchesByteByByte()
{
    QByteArray stream;
    QList<QByteArray> expected;
    for (int i = 0; i < 50; ++i) {
        // Repeating the number i % 7 times varies the length: 0, 7 and 14 give just the two GBK
        // bytes, while 13 gives twelve digits and those two bytes.
        const QByteArray f = QByteArray::number(i).repeated(i % 7) + "\xD6\xD0";
        stream += f + '\0';
        expected << f;
    }
    stream += QByteArray(1, '\0'); // two zero bytes in a row: an empty frame
    expected << QByteArray();
    stream += "tail-without-zero";

    // Feeds the stream in random pieces of 1 to maxChunk bytes. The frames must come out the same
    // wherever the cuts fall, inside a character or right before a zero byte included.
    auto run = [&](int maxChunk) {
        TFrameSplitter s;
        QList<QByteArray> got;
        QRandomGenerator rng(maxChunk);
        for (qsizetype pos = 0; pos < stream.size();) {
            const qsizetype n = qMin<qsizetype>(stream.size() - pos, 1 + rng.bounded(maxChunk));
            // A refused piece ends the run with an empty list, which cannot equal the expected
            // one, so the refusal shows up in the comparison.
            if (!s.feed(stream.constData() + pos, n, [&](const QByteArray &f) { got << f; })) return QList<QByteArray>();
            pos += n;
        }
        // The unfinished tail of 17 bytes must still be waiting. QCOMPARE returns without a value
        // when it fails, which a lambda that returns a list does not allow, so it sits in a lambda
        // of its own.
        [&] { QCOMPARE(s.pendingSize(), qsizetype(17)); }();
        return got;
    };
    QCOMPARE(run(1), expected);
    QCOMPARE(run(3), expected);
    // With its zero byte the longest frame here has 15 bytes, so pieces of up to 64 bytes can hold
    // several frames and must deliver them in order.
    QCOMPARE(run(64), expected);
    QCOMPARE(run(100000), expected);
}

void TestWire::splitterBound()
{
    TFrameSplitter s(16);
    int frames = 0;
    auto count = [&](const char *, qsizetype) { ++frames; };
    // The bound of 16 counts the frame without its zero byte: 16 characters and the zero make the
    // 17 bytes passed here, and they are accepted.
    QVERIFY(s.feedViews("0123456789abcdef\0", 17, count)); // exactly the bound
    QCOMPARE(frames, 1);
    QVERIFY(s.feedViews("0123456789", 10, count));
    // 10 bytes are waiting and 7 more make 17, one past the bound. The refusal comes at once and
    // does not wait for a zero byte.
    QVERIFY(!s.feedViews("abcdefg", 7, count)); // grows past it without a zero byte
    // Refusing also empties the buffer, so the next call starts from nothing.
    QCOMPARE(s.pendingSize(), qsizetype(0));
    // 17 characters and a zero byte arrive together. The frame is complete but still too long, so
    // it is refused and the count below stays at 1.
    QVERIFY(!s.feedViews("0123456789abcdefX\0", 18, count)); // a whole oversized frame
    QCOMPARE(frames, 1);
}

namespace {

// The one-pass reader and the full parser must agree on acceptance and on
// every key's value under every reading rule.
void compareReaders(const QString &text)
{
    TJsonReader fast;
    const bool fastOk = TJsonReader::parse(text, fast);
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &err);
    // QJsonDocument also accepts an array at the top level. A body has to be an object, so
    // anything else counts as refused here.
    const bool fullOk = err.error == QJsonParseError::NoError && doc.isObject();
    QVERIFY2(fastOk == fullOk, qPrintable(text));
    if (!fastOk) return;
    // Wraps the fully parsed object in the same reader type, so both sides answer through the same
    // calls and a difference points to the one-pass parse or its lookup.
    const TJsonReader full(doc.object());
    const QJsonObject o = doc.object();
    for (auto it = o.begin(); it != o.end(); ++it) {
        // k is a view into key, so key has to live as long as k is used. A name outside Latin-1
        // cannot be looked up this way; the comparison of the whole objects below covers it.
        const QByteArray key = it.key().toLatin1();
        const QLatin1StringView k(key);
        QCOMPARE(fast.text(k), full.text(k));
        QCOMPARE(fast.int64(k), full.int64(k));
        QCOMPARE(fast.boolean(k), full.boolean(k));
        QCOMPARE(fast.real(k), full.real(k));
        QCOMPARE(fast.array(k), full.array(k));
        QCOMPARE(fast.object(k).json(), full.object(k).json());
    }
    QCOMPARE(fast.json(), o);
    QVERIFY(!fast.has(QLatin1StringView("no-such-key")));
}

} // namespace

void TestWire::readerAgreesWithQJsonDocument_data()
{
    QTest::addColumn<QString>("text");
    // The rows carry no expected result, since QJsonDocument decides. Among the numbers,
    // 9007199254740993 is one more than 2 to the power 53 and cannot be held exactly by a double,
    // and 12345678901234567890 is too large for a signed 64-bit integer.
    const char *rows[] = {
        R"({})",
        R"(  { "a" : 1 , "b" :"x" }  )",
        R"({"s":"a\"b\\c\/d\b\f\n\r\t\u4e2d\ud83d\ude00"})",
        R"({"n":-0,"f":-12.5e-3,"e":1E+2,"big":12345678901234567890,"i":9007199254740993})",
        R"({"t":true,"f":false,"z":null})",
        R"({"o":{"k":[1,{"x":"}]"}],"s":"{"},"a":[[],{},"]",-1.5]})",
        R"({"dup":1,"dup":"two"})",
        R"({"text num":"  42 ","neg":"-7","junk":"4x"})",
        "{\"raw line\":\"a\nb\\tc\"}",
        R"({"esc\u006bey":1})",
        R"({"a":1,})",
        R"({"a":01})",
        R"({"a":1.})",
        R"({"a":.5})",
        R"({"a":+1})",
        R"({"a":"\x"})",
        R"({"a":"\u12"})",
        R"({"a":tru})",
        R"({"a":1}x)",
        R"({"a" 1})",
        R"({a:1})",
        R"(["not","object"])",
        R"("text")",
        R"({"a":"unterminated})",
        R"({"a":[1,2})",
        "",
    };
    // The text doubles as the row's name, so a failure report shows the input itself.
    for (const char *r : rows) QTest::newRow(r) << QString::fromUtf8(r);
    QString deep = QStringLiteral(R"({"d":)");
    // 2000 arrays are opened and none is closed, so the text is invalid in any case. The reader
    // has to refuse it without running out of stack.
    for (int i = 0; i < 2000; ++i) deep += QLatin1Char('[');
    QTest::newRow("very deep") << deep;
}

void TestWire::readerAgreesWithQJsonDocument()
{
    QFETCH(QString, text);
    compareReaders(text);
}

void TestWire::readerAgreesOnMutatedFrames()
{
    // A login answer and a room message, each mangled a few hundred ways.
    TBodyBuilder login(CMD_Login, TDir::ToClient);
    login.put(QLatin1StringView("errorid"), 0)
        .put(QLatin1StringView("nickname"), QStringLiteral(R"(张\"/三)"))
        .put(QLatin1StringView("OnlineTime"), 12.25)
        .put(QLatin1StringView("userlist"), QStringLiteral(R"({"userlist":[{"userid":"a","isonline":true}]})"));
    TBodyBuilder mes(CMD_RoomMessage, TDir::ToClient);
    mes << 7 << QStringLiteral("D") << QStringLiteral("u") << QString() << 1 << true << QStringLiteral("n")
        << QStringLiteral("2024-01-01 00:00:00") << QStringLiteral("<b>好</b>") << QStringLiteral(R"({"size":9})")
        << QStringLiteral(R"({"imagelist":[]})") << false << true;
    // Bodies and envelopes are both used, because in an envelope the body adds a second level of
    // escapes for the edits to break.
    const QString samples[] = {login.toString(), mes.toString(), login.envelope(), mes.envelope()};
    // Mostly characters that mean something in JSON, so that an edit tends to hit the grammar and
    // not just change a letter inside a string.
    const QString alphabet = QStringLiteral(R"({}[]",:01-.eE tfnu\/x中)");
    QRandomGenerator rng(7);
    for (const QString &sample : samples) {
        compareReaders(sample);
        for (int round = 0; round < 300; ++round) {
            QString t = sample;
            const int edits = 1 + int(rng.bounded(3));
            // One to three edits are made. The loop stops if the text runs empty, because no
            // position is left to choose then.
            for (int e = 0; e < edits && !t.isEmpty(); ++e) {
                const int at = int(rng.bounded(int(t.size())));
                const QChar ch = alphabet[int(rng.bounded(int(alphabet.size())))];
                switch (rng.bounded(3)) {
                case 0: t.remove(at, 1); break;
                case 1: t.insert(at, ch); break;
                default: t[at] = ch; break;
                }
            }
            compareReaders(t);
            // A failed check in compareReaders() returns from that helper and not from here;
            // without this line the remaining rounds would go on after the first failure.
            if (QTest::currentTestFailed()) return;
        }
    }
}

void TestWire::decodeTableAgreesWithCodePage()
{
    // Every two-byte sequence between ASCII, all valid pairs in a row, and byte soup.
    QByteArray all;
    for (int lead = 0x80; lead <= 0xFF; ++lead)
        for (int trail = 0x00; trail <= 0xFF; ++trail) {
            // The final 'a' shows how far the decoder went: after a broken pair both sides must
            // agree on whether it was swallowed. The loops cover 128 times 256, or 32768,
            // sequences.
            const char three[3] = {char(lead), char(trail), 'a'};
            const QByteArray b(three, 3);
            QCOMPARE(DecodeWire(b), TCodePage::toUnicode(b));
            // GBK trail bytes begin at 0x40. Laid end to end, the pairs show whether one wrong
            // step shifts the reading of what follows.
            if (trail >= 0x40) all += b.left(2);
        }
    QCOMPARE(DecodeWire(all), TCodePage::toUnicode(all));
    QRandomGenerator rng(11);
    for (int round = 0; round < 2000; ++round) {
        QByteArray b(1 + rng.bounded(40), 'x');
        for (char &c : b) c = char(rng.bounded(256));
        QCOMPARE(DecodeWire(b), TCodePage::toUnicode(b));
    }
    // The table follows a change of code page.
    QVERIFY(TCodePage::setName("BIG5"));
    // These characters have other bytes in Big5 than in GBK, so a table left over from GBK would
    // decode them to different text.
    const QByteArray big5 = TCodePage::fromUnicode(QStringLiteral("中文"));
    QCOMPARE(DecodeWire(big5), QStringLiteral("中文"));
    // A code page with shift sequences is never decoded through the table.
    QVERIFY(TCodePage::setName("ISO-2022-JP"));
    const QByteArray jis = TCodePage::fromUnicode(QStringLiteral("中文 and 日本"));
    // ISO-2022-JP switches character sets with escape sequences, so a byte's meaning depends on
    // what came before and a table of pairs cannot hold it. The added A1 puts a byte above the
    // ASCII range into the input.
    QCOMPARE(DecodeWire(jis + "\xA1"), TCodePage::toUnicode(jis + "\xA1"));
    // The code page has to be GBK again for whatever runs later in this process; the check below
    // shows that the table has followed it back.
    QVERIFY(TCodePage::setName("GBK"));
    QCOMPARE(DecodeWire(TCodePage::fromUnicode(QStringLiteral("中"))), QStringLiteral("中"));
}

void TestWire::userTypeNames()
{
    // Five numbers have a name. Zero, the gap after 4 and negative values must give an empty text
    // and not the name of a neighbour.
    const QList<QPair<int, QString>> rows = {{1, QStringLiteral("客户")},      {2, QStringLiteral("专家")},
                                             {3, QStringLiteral("Tavo客服")},  {4, QStringLiteral("财富顾问")},
                                             {99, QStringLiteral("超级管理员")}, {0, QString()},
                                             {5, QString()},                   {-1, QString()}};
    for (const auto &r : rows) QCOMPARE(UserTypeName(r.first), r.second);
    // Declared without an initializer, so the zero and false values checked below have to come
    // from the type itself.
    TMeInfo fresh;
    QCOMPARE(fresh.PhoneMesCount, 0);
    QVERIFY(!fresh.IsOnline && !fresh.IBTeach && fresh.UserId.isEmpty());
}

void TestWire::courseBoundaries_data()
{
    QTest::addColumn<uint>("begin");
    QTest::addColumn<uint>("end");
    QTest::addColumn<bool>("running");
    const uint now = 1700000000;
    QTest::newRow("both zero") << 0u << 0u << false;
    // The start belongs to the course and the end does not: one that starts now is running, one
    // that ends now is over.
    QTest::newRow("starts now") << now << now + 60 << true;
    QTest::newRow("ends now") << now - 60 << now << false;
    QTest::newRow("ends next second") << now - 60 << now + 1 << true;
    QTest::newRow("starts next second") << now + 1 << now + 60 << false;
    // 0x90000000 is 2415919104, which is later than the tested time of 1700000000, so this course
    // has not begun.
    QTest::newRow("past the 31-bit range") << 0x90000000u << 0xA0000000u << false;
}

void TestWire::courseBoundaries()
{
    QFETCH(uint, begin);
    QFETCH(uint, end);
    QFETCH(bool, running);
    TRoomItem room;
    room.SVBeginTime = begin;
    room.SVEndTime = end;
    QCOMPARE(room.IsHaveCourseAt(1700000000, 1700000000), running);
    // The clock form agrees on a course that spans now by a day either side.
    const qint64 t = LocalEpochSeconds(QDateTime::currentDateTime());
    // Replaces the row's times. A day, 86400 seconds, on either side leaves ample room for the
    // clock to move on between reading it here and inside IsHaveCourse().
    room.SVBeginTime = quint32(t - 86400);
    room.SVEndTime = quint32(t + 86400);
    QVERIFY(room.IsHaveCourse());
}

void TestWire::localEpochRounding()
{
    // Local wall-clock seconds, halves to the even second.
    const QDate d(1970, 1, 1);
    // The fraction is rounded, not cut: 0.499 and 0.500 give 0, 0.501 gives 1, and 1.500 goes up
    // to 2 because 2 is the even neighbour.
    QCOMPARE(LocalEpochSeconds(QDateTime(d, QTime(0, 0, 0, 499))), qint64(0));
    QCOMPARE(LocalEpochSeconds(QDateTime(d, QTime(0, 0, 0, 500))), qint64(0));
    QCOMPARE(LocalEpochSeconds(QDateTime(d, QTime(0, 0, 0, 501))), qint64(1));
    QCOMPARE(LocalEpochSeconds(QDateTime(d, QTime(0, 0, 1, 500))), qint64(2));
    // The wall-clock time is counted as if it were UTC: 1704153600 for the start of that day plus
    // 11045 seconds for 03:04:05. The result is the same in every time zone.
    QCOMPARE(LocalEpochSeconds(QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5))), qint64(1704164645));
}

// A record encoded into a body and decoded back: every field the body carries
// survives, by the same key table on both sides.
template <class Record>
QJsonObject RoundTrip(const TBodySpec &shape, const Record &rec)
{
    TBodyBuilder b(shape);
    Encode(b, rec);
    TJsonReader j;
    // An unreadable body is returned as an object holding its text, so the row fails in the
    // comparison and shows what was written.
    if (!TJsonReader::parse(b.toString(), j)) return QJsonObject{{"unreadable", b.toString()}};
    // Starts from a default record, so a field that the body does not carry stays at its default
    // and differs from the sent record if that had it set.
    Record back;
    Decode(TBodyReader(&shape, j), back);
    return RecordToJson(back);
}

void TestWire::recordsRoundTrip_data()
{
    QTest::addColumn<QJsonObject>("sent");
    QTest::addColumn<QJsonObject>("received");
    // Fills what the message kinds share. With oneToOne set it stops before the room fields,
    // because the row for one-to-one messages expects a record without them to come back whole.
    auto base = [](TBaseInfoItem &b, bool oneToOne) {
        b.FromUser = QStringLiteral("e001");
        b.FromUserType = USER_Expert;
        b.FromNickName = QStringLiteral("张老师");
        // Quotes, a backslash and slashes, so that the round trip also goes through the escaping.
        b.Content = QStringLiteral(R"(<b>"买入"</b> a\b/c)");
        b.FontString = QStringLiteral(R"({"name":"宋体","size":9})");
        b.ToUser = QStringLiteral("c001");
        b.CreateDate = QStringLiteral("2026-12-15 09:30:00");
        if (oneToOne) return;
        b.RoomID = 7;
        b.Deptid = QStringLiteral("0001");
        b.FromUserIBTeach = true;
        b.IsHistory = true;
        b.Kuaixun = QStringLiteral("盘中寄语");
        b.GoodsType = QStringLiteral("金属");
    };
    auto row = [](const char *name, const QJsonObject &sent, const QJsonObject &received) {
        QTest::newRow(name) << sent << received;
    };
    {
        TMessageItem m;
        base(m, false);
        m.ImgData = QStringLiteral(R"({"imagelist":[{"filename":"a.jpg"}]})");
        m.IsAlone = true;
        row("room message", RecordToJson(m), RoundTrip(*FindBodySpec(CMD_RoomMessage, TDir::ToClient), m));
    }
    {
        TMessageItem m;
        base(m, true);
        m.ImgData = QStringLiteral("{}");
        row("one-to-one message", RecordToJson(m), RoundTrip(*FindBodySpec(CMD_ImMessage, TDir::ToClient), m));
    }
    {
        TOrderItem o;
        base(o, false);
        // base() has set these fields, but the instruction body has no keys for them. They are
        // cleared because they would be lost on the way and the row would fail.
        o.FromUserType = 0; // not carried by instructions
        o.FromNickName.clear();
        o.ToUser.clear();
        o.FromUserIBTeach = false;
        o.Kuaixun.clear();
        o.HideString = QStringLiteral("交易品种=铜,进场点=1");
        o.Flag = 1;
        row("instruction", RecordToJson(o), RoundTrip(*FindBodySpec(CMD_Instruction, TDir::ToClient), o));
    }
    {
        TMusicItem m;
        m.RoomID = 7;
        m.Deptid = QStringLiteral("0001");
        m.FromUser = QStringLiteral("e001");
        m.FromUserType = USER_Expert;
        m.FromNickName = QStringLiteral("张老师");
        m.FileName = QStringLiteral("歌.mp3");
        m.PlayType = PT_Resume;
        m.IsLoop = true;
        m.Postion = 4711;
        row("music position", RecordToJson(m), RoundTrip(*FindBodySpec(CMD_MusicPosition, TDir::ToClient), m));
    }
    {
        TRoomItem r;
        r.RoomID = 2;
        r.Deptid = QStringLiteral("0001");
        r.Belong = QStringLiteral("0001");
        r.BelongName = QStringLiteral("期货");
        r.RoomName = QStringLiteral("期货VIP课堂");
        r.UserCount = 3;
        r.CreateTime = QStringLiteral("2026-12-01 08:00:00");
        r.CreateUser = QStringLiteral("e001");
        r.NickName = QStringLiteral("张老师");
        r.RoomPwd = QStringLiteral("8888");
        r.NeedPwd = true;
        r.Mark = QStringLiteral("主题");
        r.AssistantList = QStringLiteral("s001|");
        r.BackList = QStringLiteral("x001|");
        r.IsCreateUserOnline = true;
        // 4000000000 is above 2147483647, the largest signed 32-bit value, so both times have to
        // travel as unsigned or wider numbers.
        r.SVBeginTime = 4000000000u; // above the 31-bit range
        r.SVEndTime = 4000003600u;
        r.PVisits = 12;
        r.CType = 1;
        row("room list entry", RecordToJson(r), RoundTrip(shapes::RoomListEntry(), r));
    }
    {
        TMeInfo u;
        u.UserId = QStringLiteral("c001");
        u.Deptid = QStringLiteral("0001");
        u.UserType = USER_Customer;
        u.Sex = 1;
        u.NickName = QStringLiteral("客户一");
        u.PhoneNum = QStringLiteral("13900000000");
        u.IsOnline = true;
        u.IsGetCms = true;
        row("contact", RecordToJson(u), RoundTrip(shapes::Friend(), u));
    }
    {
        TFileItem f;
        f.ID = 9;
        f.UserId = QStringLiteral("e001");
        f.FileName = QStringLiteral("讲义.pdf");
        // 5000000000 bytes do not fit in 32 bits, so the size has to stay 64-bit through the body
        // and back.
        f.FileSize = 5000000000LL;
        f.SaveName = QStringLiteral("0123456789abcdef0123456789abcdef.pdf");
        f.Date = QStringLiteral("2026-12-15 09:30:00");
        f.Mark = QStringLiteral("备注");
        f.IsOk = true;
        row("shared file entry", RecordToJson(f), RoundTrip(shapes::FileEntry(), f));
    }
}

void TestWire::recordsRoundTrip()
{
    QFETCH(QJsonObject, sent);
    QFETCH(QJsonObject, received);
    // Compares the JSON forms of both records, so a mismatch means that a field was lost or
    // changed between Encode and Decode.
    QCOMPARE(received, sent);
}

void TestWire::recordKeysMeaningOtherFieldsAreLeftAlone()
{
    // The entry answer's "isonline" is the owner's: a user record decoded
    // from it by the generic table would take it, which is why the client
    // reads the entering user's four keys itself. Here: the room gets it.
    TJsonReader j;
    QVERIFY(TJsonReader::parse(QStringLiteral(R"({"ok":true,"userid":"c001","isonline":true,"notice":"n","roomid":3})"), j));
    TRoomItem room;
    Decode(TBodyReader(CMD_EnterRoom, TDir::ToClient, j), room);
    QVERIFY(room.IsCreateUserOnline);
    QCOMPARE(room.Notice, QStringLiteral("n"));
    QCOMPARE(room.CreateUser, QString()); // "userid" is the entering user, not the owner
    // A body only writes the keys the catalogue lists for it: an edit answer
    // carries no member count and no notice.
    TRoomItem r;
    // All three fields get a value that is not empty, so a key missing below is missing because
    // the catalogue leaves it out and not because there was nothing to write.
    r.UserCount = 5;
    r.Notice = QStringLiteral("x");
    r.RoomPwd = QStringLiteral("p");
    TBodyBuilder b(CMD_EditRoom, TDir::ToClient);
    Encode(b, r);
    TJsonReader w;
    QVERIFY(TJsonReader::parse(b.toString(), w));
    QVERIFY(!w.has(QLatin1StringView("usercount")));
    QVERIFY(!w.has(QLatin1StringView("notice")));
    // The password is listed for this answer and arrives, which shows that Encode did fill the
    // body and that the two absences above mean something.
    QCOMPARE(w.text(QLatin1StringView("roompwd")), QStringLiteral("p"));
}

QTEST_GUILESS_MAIN(TestWire)
#include "tst_wire.moc"
