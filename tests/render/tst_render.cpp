// Fragments of the message format, character for character.
#include "render/PaneWriter.h"
#include "settings/PathInfo.h"
#include "render/Render.h"
#include "core/Records.h"
#include "platform/base/CodePage.h"
#include "platform/web/Pane.h"

#include <QColor>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

using namespace kirune;

namespace {
// Ends in a slash because the expected picture addresses are plain concatenation: this root, then
// the digest, then ".jpg".
const QString kRoot = QStringLiteral("http://pics.example/chat/images/");
// Lower-case on purpose: the upper-case spelling is used elsewhere to check that digests are
// folded to this form.
const QString kMd5 = QStringLiteral("0123456789abcdef0123456789abcdef");
// A second, different digest, so a test with two picture tokens can tell which of them was
// replaced.
const QString kMd5b = QStringLiteral("fedcba9876543210fedcba9876543210");
// Colour 255 is 0x0000FF with red in the lowest byte, which is why kBody expects #FF0000. The two
// constants describe the same font and have to be changed together.
const QString kFont = QStringLiteral("{\"name\":\"宋体\",\"size\":12,\"color\":255,\"bold\":false,\"italic\":false,\"underline\":false}");
// The body opening that kFont must produce. The doubled semicolon belongs to the format: the fixed
// part ends with one and the font part begins with one. text-decoration stays without a value when
// the font is not underlined.
const QString kBody = QStringLiteral("<DIV style=\"line-height:100%;padding-left:10px; padding-bottom:0px;padding-top:2px;"
                                     ";font-family:宋体;color:#FF0000;font-size:12pt;text-decoration:\">"
                                     "<span style=\"line-height:130%;\">");
// Closes the span before the DIV, the reverse of how kBody opens them. It fits only messages
// written with kFont; other fonts need their own style string, as in bodyFont().
QString body(const QString &content) { return kBody + content + QStringLiteral("</span></DIV>"); }
} // namespace

// A pane that records what it is told, in order.
class TRecordingPane : public TPane {
public:
    // One string per call, so comparing the whole list checks the arguments, the order, and that
    // no further recorded call was made.
    QStringList Calls;
    bool appendHtml(const QString &fragment) override
    {
        Calls << QStringLiteral("append ") + fragment;
        // Reports success, so a writer that passes on this result returns true to its test.
        return true;
    }
    void styleBody(bool allowScrollBar, bool instructionStep) override
    {
        // The flags are written as 0 or 1, scroll bar first: "style 0 1" means no scroll bar, with
        // the instruction step.
        Calls << QStringLiteral("style %1 %2").arg(int(allowScrollBar)).arg(int(instructionStep));
    }
    void scrollToEnd() override { Calls << QStringLiteral("scroll"); }
    void setPageHtml(const QString &html) override { Calls << QStringLiteral("page ") + html; }
    void showFile(const QString &file, const QString &encoding) override
    {
        // Keeps only the file name, because the folder is a temporary one whose path differs from
        // run to run.
        Calls << QStringLiteral("file ") + QFileInfo(file).fileName() + QLatin1Char(' ') + encoding;
    }
    void clear() override { Calls << QStringLiteral("clear"); }
    // This call and runScript() leave no trace in Calls and never invoke their callback, so a test
    // using this pane cannot notice them.
    void setPictureSrc(const QString &, const QString &, const std::function<void(int)> &) override {}
    void runScript(const QString &, const std::function<void(const QVariant &)> &) override {}
};

// Qt Test runs each private slot as a test. A slot ending in _data is not a test itself: it fills
// the table for the slot of the same name, which then runs once per row and reads the row with
// QFETCH or QTEST. Column names and types must therefore match between the two.
class TstRender : public QObject {
    Q_OBJECT
private slots:
    // Runs once before the first test. The root is shared state: BuildMessageHtml() and
    // BuildImageHtml() take no root argument, yet their expected output contains it.
    void initTestCase() { SetChatImageRoot(kRoot); }

    void colorToHtml_data()
    {
        QTest::addColumn<quint32>("value");
        QTest::addColumn<QString>("html");
        QTest::newRow("red") << 0x0000FFu << "#FF0000";
        QTest::newRow("green") << 0x00FF00u << "#00FF00";
        QTest::newRow("blue") << 0xFF0000u << "#0000FF";
        // 8388736 is 0x800080. It reads the same with red and blue swapped, so this row checks the
        // decimal form but not the byte order.
        QTest::newRow("purple") << 8388736u << "#800080";
        // Three different bytes pin the order: 0x0a0b0c has red 0x0c, green 0x0b and blue 0x0a,
        // giving #0C0B0A. It also shows that each byte is padded to two digits and written in
        // upper case.
        QTest::newRow("mixed") << 0x0a0b0cu << "#0C0B0A";
        QTest::newRow("black") << 0u << "#000000";
    }
    void colorToHtml()
    {
        QFETCH(quint32, value);
        QFETCH(QString, html);
        QCOMPARE(ColorToHtml(value), html);
    }

    void fontJsonRoundTrip()
    {
        // Italic is not set here, so the expected "italic":false also checks the default of the
        // field.
        TFontDesc d;
        d.Name = QStringLiteral("微软雅黑");
        d.Size = 14;
        d.Color = 0x123456;
        d.Bold = true;
        d.Underline = true;
        const QString json = FontToJson(d);
        // Compared as text, so key order, the lack of blanks and the unescaped Chinese name are
        // all part of the format. 0x123456 is 1193046 in decimal.
        QCOMPARE(json, QStringLiteral("{\"name\":\"微软雅黑\",\"size\":14,\"color\":1193046,\"bold\":true,\"italic\":false,\"underline\":true}"));
        QCOMPARE(JsonToFont(json), d);

        // Through the toolkit's font and colour.
        QFont f = DescToQFont(d);
        QVERIFY(f.bold() && f.underline() && !f.italic());
        QCOMPARE(f.pointSize(), 14);
        QCOMPARE(ColorValueOf(DescToQColor(d)), d.Color);
        // A QFont carries no colour, so the colour goes to QFontToDesc() as a second argument and
        // has to survive the trip through QColor unchanged.
        QCOMPARE(QFontToDesc(f, DescToQColor(d)).Color, d.Color);
    }

    void jsonToFontLenient_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("bold");
        QTest::addColumn<bool>("valid");
        // A missing key leaves its field at the default, here size 0 and not bold, and the
        // description still counts as valid.
        QTest::newRow("missing keys") << "{\"name\":\"Arial\"}" << "Arial" << 0 << false << true;
        // Values of the wrong JSON type are converted: the text "9" becomes size 9 and the number
        // 1 becomes true.
        QTest::newRow("bool from number and text") << "{\"size\":\"9\",\"bold\":1}" << "" << 9 << true << true;
        QTest::newRow("key order free") << "{\"bold\":true,\"size\":10,\"name\":\"x\"}" << "x" << 10 << true << true;
        QTest::newRow("not json") << "garbage" << "" << 0 << false << false;
        QTest::newRow("empty") << "" << "" << 0 << false << false;
        // Well-formed JSON, but not an object, so it is as invalid as plain garbage.
        QTest::newRow("array") << "[1,2]" << "" << 0 << false << false;
    }
    void jsonToFontLenient()
    {
        QFETCH(QString, text);
        const TFontDesc d = JsonToFont(text);
        // QTEST fetches the named column itself and compares it, so only the input text needs a
        // QFETCH.
        QTEST(d.Name, "name");
        QTEST(d.Size, "size");
        QTEST(d.Bold, "bold");
        QTEST(d.Valid, "valid");
    }

    void tokens()
    {
        // The tag is lower-case throughout, while the file name alone is spelled with ".Gif", as
        // the next two checks show. Numbers below ten are padded to two digits.
        QCOMPARE(MakeFaceTag(FaceFileName(7)), QStringLiteral("[face:07.gif]"));
        QCOMPARE(FaceFileName(100), QStringLiteral("100.Gif"));
        QCOMPARE(FaceFileName(12), QStringLiteral("12.Gif"));
        QCOMPARE(MakeImgTag(QStringLiteral("0123456789ABCDEF0123456789ABCDEF")), QLatin1String("[img:") + kMd5 + QLatin1Char(']'));
        // 5 characters for "[img:", 32 for the digest and 1 for the bracket make 38.
        QCOMPARE(MakeImgTag(kMd5).size(), 38);
    }

    void textToHtml_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("links");
        QTest::addColumn<QString>("html");
        // Each blank becomes its own &nbsp;, so the two blanks between c and d give two of them
        // and HTML cannot collapse them.
        QTest::newRow("escapes and blanks") << "a < b & c  d>" << false << "a&nbsp;&lt;&nbsp;b&nbsp;&amp;&nbsp;c&nbsp;&nbsp;d&gt;";
        // A line break becomes &nbsp;<br> followed by a newline. The carriage return vanishes, so
        // this row and the next expect identical output.
        QTest::newRow("crlf") << "one\r\ntwo" << false << "one&nbsp;<br>\ntwo";
        QTest::newRow("lone lf breaks too") << "one\ntwo" << false << "one&nbsp;<br>\ntwo";
        QTest::newRow("quotes stay") << "say \"hi\"" << false << "say&nbsp;\"hi\"";
        QTest::newRow("no link detection") << "http://x.cn" << false << "http://x.cn";
        // The link ends at the blank. The ampersand is escaped in both the href and the visible
        // text, while the blank after the link is converted as usual.
        QTest::newRow("link then blank")
            << "see http://a.cn/p?x=1&y=2 now" << true
            << "see&nbsp;<a href=\"http://a.cn/p?x=1&amp;y=2\" target=\"_blank\"><font color=\"#0000ff\">"
               "http://a.cn/p?x=1&amp;y=2</font></a>&nbsp;now";
        // The scheme is recognised in any case, but the address keeps the spelling it was typed
        // in.
        QTest::newRow("link at end")
            << "go HTTP://A.cn/x" << true
            << "go&nbsp;<a href=\"HTTP://A.cn/x\" target=\"_blank\"><font color=\"#0000ff\">HTTP://A.cn/x</font></a>";
        QTest::newRow("link before line break")
            << "http://a.cn\r\nnext" << true
            << "<a href=\"http://a.cn\" target=\"_blank\"><font color=\"#0000ff\">http://a.cn</font></a>&nbsp;<br>\nnext";
        QTest::newRow("two links")
            << "http://a http://b" << true
            << "<a href=\"http://a\" target=\"_blank\"><font color=\"#0000ff\">http://a</font></a>&nbsp;"
               "<a href=\"http://b\" target=\"_blank\"><font color=\"#0000ff\">http://b</font></a>";
        QTest::newRow("secure scheme not linked") << "https://a.cn" << true << "https://a.cn";
        // The same quote is treated in two ways: inside the href it becomes &quot;, since a bare
        // one would end the attribute, and in the visible text it stays as it is.
        QTest::newRow("quote cannot leave the href")
            << "http://a\"b" << true
            << "<a href=\"http://a&quot;b\" target=\"_blank\"><font color=\"#0000ff\">http://a\"b</font></a>";
        QTest::newRow("empty") << "" << true << "";
    }
    void textToHtml()
    {
        QFETCH(QString, text);
        QFETCH(bool, links);
        QTEST(TextToHtml(text, links), "html");
    }

    void messageHeaders_data()
    {
        QTest::addColumn<int>("userType");
        QTest::addColumn<QString>("head");
        // Stops right after "color:", so each row supplies its own colour, the end of the tag and
        // the name in brackets.
        const QString bold = QStringLiteral(
            "<DIV style=\"padding-bottom:0px; padding-left:5px; padding-top:6px;font-size:10pt;font-weight:bold;color:");
        // The fallback header: complete up to the end of its tag, indented by 10px instead of 5px,
        // not bold, and with the name shown without brackets.
        const QString plain = QStringLiteral(
            "<DIV style=\"padding-bottom:0px; padding-left:10px; padding-top:6px;font-size:10pt;color:#000000\">");
        QTest::newRow("customer") << 1 << bold + "#B06704\">【张三】&nbsp;&nbsp;2026-01-02 03:04:05</DIV>";
        QTest::newRow("expert") << 2 << bold + "#0000ff\">【张三】专家&nbsp;&nbsp;2026-01-02 03:04:05</DIV>";
        QTest::newRow("adviser") << 4 << bold + "#ff0000\">【张三】&nbsp;&nbsp;2026-01-02 03:04:05</DIV>";
        // Types 3 and 99 share one look. The colour is the word black here, not a hex value, and
        // the comparison is exact.
        QTest::newRow("staff") << 3 << bold + "black\">【张三】&nbsp;&nbsp;2026-01-02 03:04:05</DIV>";
        QTest::newRow("super") << 99 << bold + "black\">【张三】&nbsp;&nbsp;2026-01-02 03:04:05</DIV>";
        QTest::newRow("none") << 0 << plain + "张三&nbsp;&nbsp;2026-01-02 03:04:05</DIV>";
        // A number with no header of its own falls back to the same form as type 0.
        QTest::newRow("unknown 5") << 5 << plain + "张三&nbsp;&nbsp;2026-01-02 03:04:05</DIV>";
    }
    void messageHeaders()
    {
        QFETCH(int, userType);
        QFETCH(QString, head);
        // The whole string is compared, so nothing may come between the header and the body.
        QCOMPARE(BuildMessageHtml(userType, QStringLiteral("张三"), QStringLiteral("2026-01-02 03:04:05"),
                                  QStringLiteral("hi"), kFont),
                 head + body(QStringLiteral("hi")));
    }

    void instructionHeader()
    {
        // Instructions arrive without sender type and are shown without a name.
        QCOMPARE(BuildMessageHtml(0, QString(), QStringLiteral("2026-01-02 03:04:05"), QStringLiteral("买入"), kFont),
                 QStringLiteral("<DIV style=\"padding-bottom:0px; padding-left:10px; padding-top:6px;font-size:10pt;"
                                "color:#000000\">&nbsp;&nbsp;2026-01-02 03:04:05</DIV>")
                     + body(QStringLiteral("买入")));
    }

    void bodyFont_data()
    {
        QTest::addColumn<QString>("font");
        QTest::addColumn<QString>("style");
        // 16711680 is 0xFF0000, blue in the highest byte, hence #0000FF. The blanks around
        // "underline" are part of the expected text.
        QTest::newRow("all styles")
            << "{\"name\":\"Arial\",\"size\":9,\"color\":16711680,\"bold\":true,\"italic\":true,\"underline\":true}"
            << ";font-family:Arial;color:#0000FF;font-size:9pt;font-weight:bold;font-style:italic;text-decoration: underline ";
        QTest::newRow("italic only")
            << "{\"name\":\"Arial\",\"size\":9,\"color\":0,\"italic\":true}"
            << ";font-family:Arial;color:#000000;font-size:9pt;font-style:italic;text-decoration:";
        // With an unreadable font, family, colour and size are all left out, so the text takes on
        // the look of the pane. Only the empty text-decoration remains.
        QTest::newRow("not json: pane default") << "x" << ";text-decoration:";
        // A missing size reads as 0, and then font-size is omitted rather than written as 0pt.
        QTest::newRow("size 0: pane size")
            << "{\"name\":\"Arial\",\"color\":0}" << ";font-family:Arial;color:#000000;text-decoration:";
        // Quotes, angle brackets, parentheses and semicolons are dropped from the family name,
        // while letters, digits, blanks and equals signs stay. What is left remains a single value
        // inside the quoted style attribute.
        QTest::newRow("family cannot leave the style")
            << "{\"name\":\"a\\\"><img src=x onerror=alert(1)>;b\",\"size\":9,\"color\":0}"
            << ";font-family:aimg src=x onerror=alert1b;color:#000000;font-size:9pt;text-decoration:";
    }
    void bodyFont()
    {
        QFETCH(QString, font);
        QFETCH(QString, style);
        // The history builder serves here because its header is fixed, leaving the font part as
        // the only thing that varies. Its plain header is indented by 5px, unlike the 10px of
        // BuildMessageHtml().
        const QString html = BuildHistoryHtml(QStringLiteral("n"), QStringLiteral("c"), font, QStringLiteral("d"));
        QCOMPARE(html, QStringLiteral("<DIV style=\"padding-bottom:0px; padding-left:5px; padding-top:6px;font-size:10pt;"
                                      "color:#000000\">n&nbsp;&nbsp;d</DIV>"
                                      "<DIV style=\"line-height:100%;padding-left:10px; padding-bottom:0px;padding-top:2px;")
                           + style + QStringLiteral("\"><span style=\"line-height:130%;\">c</span></DIV>"));
    }

    void namesAreText()
    {
        // The sender name is escaped before it goes between the brackets, so markup in a name
        // shows as typed.
        const QString html = BuildMessageHtml(1, QStringLiteral("<b>x</b>&"), QStringLiteral("d"), QString(), kFont);
        QVERIFY(html.contains(QStringLiteral("【&lt;b&gt;x&lt;/b&gt;&amp;】")));
    }

    void pictureExpansion_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("expanded");
        // Both the link and the picture point to the same file, so each placeholder occurs twice;
        // arg() with two values fills every occurrence. The attributes are unquoted in this
        // format.
        const QString pic = QStringLiteral("<a href=%1%2.jpg target=_blank><img border=0 src=%1%2.jpg></img></a>");
        QTest::newRow("one") << "a[img:" + kMd5 + "]b" << "a" + pic.arg(kRoot, kMd5) + "b";
        // One expansion per message: the second token stays in the body as text.
        QTest::newRow("only the first of two")
            << "[img:" + kMd5 + "][img:" + kMd5b + "]" << pic.arg(kRoot, kMd5) + "[img:" + kMd5b + "]";
        QTest::newRow("upper-case token is not a token") << "[IMG:" + kMd5 + "]" << "[IMG:" + kMd5 + "]";
        // A malformed token does not use up the single expansion. The search goes on behind it and
        // replaces the first token that holds a proper digest.
        QTest::newRow("not 32 hex digits skipped")
            << "[img:x onerror=alert(1) aaaaaaaaaaaaaaaaaaa][img:" + kMd5 + "]"
            << "[img:x onerror=alert(1) aaaaaaaaaaaaaaaaaaa]" + pic.arg(kRoot, kMd5);
        QTest::newRow("truncated at end") << "[img:0123" << "[img:0123";
    }
    void pictureExpansion()
    {
        QFETCH(QString, content);
        QFETCH(QString, expanded);
        const QString html = BuildMessageHtml(0, QStringLiteral("n"), QStringLiteral("d"), content, kFont);
        // Only the end is compared, as the header has its own test; the full HTML is printed on
        // failure.
        QVERIFY2(html.endsWith(body(expanded)), qPrintable(html));
    }

    void historyHasNoPictureExpansion()
    {
        const QString c = "[img:" + kMd5 + "]";
        // The same token that BuildMessageHtml() turns into a picture has to come through the
        // history builder untouched.
        QVERIFY(BuildHistoryHtml(QStringLiteral("n"), c, kFont, QStringLiteral("d")).endsWith(body(c)));
    }

    void systemHintNoticeFragments()
    {
        // The marker (*#?$*) inside the text is replaced by the system tag, which also leads the
        // line.
        QCOMPARE(BuildSystemLineHtml(QStringLiteral("【系统消息】"), QStringLiteral("x(*#?$*)y")),
                 QStringLiteral("<DIV style=\"padding:10px;font-size:14px;color:#ff0000\">【系统消息】&nbsp;&nbsp;"
                                "x【系统消息】y</DIV>"));
        QCOMPARE(LoginLineHtml(QStringLiteral("李四")),
                 QStringLiteral("<DIV style=\"padding:10px;font-size:14px;color:#ff0000\">【系统消息】&nbsp;&nbsp;"
                                "李四进来了！大家热烈欢迎他的到来吧！</DIV>"));
        // A hint is taken as HTML: its tags come through unescaped, unlike the text given to
        // BuildStyledTextHtml() further down.
        QCOMPARE(BuildHintHtml(QStringLiteral("<b>x</b>")),
                 QStringLiteral("<DIV style=\"padding-bottom:2px; padding-top:2px;font-size:11pt;color:#ff0000\"><b>x</b></DIV>"));
        TFontDesc f;
        f.Name = QStringLiteral("宋体");
        f.Size = 12;
        f.Color = 0xFF;
        f.Bold = true;
        // Notice text is plain text with link detection on. The blank before the closing DIV is
        // part of the format, as it is in the two checks after this one.
        QCOMPARE(BuildNoticeHtml(QStringLiteral("a b http://x"), f),
                 QStringLiteral("<DIV style=\"line-height:20px;padding:5px 5px 5px 5px;;font-family:宋体;color:#FF0000;"
                                "font-size:12pt;font-weight:bold;text-decoration:\">a&nbsp;b&nbsp;<a href=\"http://x\" "
                                "target=\"_blank\"><font color=\"#0000ff\">http://x</font></a> </DIV>"));
        QCOMPARE(BuildStyledTextHtml(QStringLiteral("<x>"), f),
                 QStringLiteral("<DIV style=\"line-height:150%;padding:5px 0px 5px 5px;;font-family:宋体;color:#FF0000;"
                                "font-size:12pt;font-weight:bold;text-decoration:\">&lt;x&gt; </DIV>"));
        QCOMPARE(RedLineHtml(NewRoomNoticeText()),
                 QStringLiteral("<DIV style=\"line-height:100%;padding-left:10px; padding-bottom:0px;padding-top:6px;;"
                                "font-family:宋体;color:#FF0000;font-size:12pt;text-decoration:\">欢迎光临本互动区！ </DIV>"));
        // Only the beginning and the end of the guide are pinned, so the wording between them can
        // change without breaking this test.
        QVERIFY(RoomGuideHtml().startsWith(QStringLiteral("<div style=\"padding:10px;font-size:12px;color:#003399\">")));
        QVERIFY(RoomGuideHtml().endsWith(QStringLiteral("投资有风险，入市须谨慎。 <br/></div>")));
    }

    void imageHtml()
    {
        // The link leads to the full picture under the chat root while the img shows the
        // placeholder passed in. The digest serves as the element's id, and a source that fails to
        // load is replaced by errorimg.gif.
        QCOMPARE(BuildImageHtml(kMd5, QStringLiteral("/opt/k/images/WaitImg.gif")),
                 "<a href=\"" + kRoot + kMd5 + ".jpg\" target=_blank><img id=\"" + kMd5
                     + "\" border=\"0\" src=\"/opt/k/images/WaitImg.gif\" onerror=\"this.src='errorimg.gif'\"></a>");
    }

    void faces_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("out");
        const QString img = QStringLiteral("<img border=\"0\" src=\"/f/%1\" width=\"24\" height=\"24\">");
        // The token says ".gif" but the source is written ".Gif", the spelling FaceFileName()
        // gives. This matters where file names are case-sensitive.
        QTest::newRow("seven") << "a[face:07.gif]b" << "a" + img.arg("07.Gif") + "b";
        QTest::newRow("any case") << "[Face:07.GIF]" << img.arg("07.Gif");
        QTest::newRow("three digits") << "[face:100.gif][face:120.gif]" << img.arg("100.Gif") + img.arg("120.Gif");
        QTest::newRow("one digit is no face") << "[face:7.gif]" << "[face:7.gif]";
        // Faces run from 1 to 120: 01 and 120 are replaced in other rows, while 00 and 121 stay as
        // text.
        QTest::newRow("out of range") << "[face:121.gif][face:00.gif]" << "[face:121.gif][face:00.gif]";
        QTest::newRow("every occurrence") << "[face:01.gif][face:01.gif]" << img.arg("01.Gif") + img.arg("01.Gif");
        // After the failed match at "[face:1" the search must resume early enough to find the
        // token starting right behind it; skipping to the next closing bracket would lose the good
        // one.
        QTest::newRow("broken token then a good one") << "[face:1[face:02.gif]" << "[face:1" + img.arg("02.Gif");
    }
    void faces()
    {
        QFETCH(QString, html);
        QTEST(FacesToHtml(html, QStringLiteral("/f/")), "out");
    }

    void receivedContentCopies()
    {
        // The second file name holds escaped quotes and is no digest; nothing of it may show up in
        // either copy.
        const QString imgData = QStringLiteral("{\"imagelist\":[{\"filename\":\"%1.jpg\"},{\"filename\":\"bad\\\" onerror=\\\"x.jpg\"}]}").arg(kMd5);
        // Four cases in one text: a script removed together with its contents, a face, a listed
        // picture whose token is upper-case, and a picture that is not in the list. The upper-case
        // token counts here, unlike in pictureExpansion(), and the unlisted one stays as text.
        const QString content = QStringLiteral("<script>alert(1)</script>look [face:01.gif][IMG:%1] [img:%2]")
                                    .arg(kMd5.toUpper(), kMd5b);
        const TReceivedContent r = PrepareReceivedContent(content, imgData, QStringLiteral("/f/"),
                                                          QStringLiteral("/w/WaitImg.gif"), QStringLiteral("http://web/img/"));
        const QString face = QStringLiteral("<img border=\"0\" src=\"/f/01.Gif\" width=\"24\" height=\"24\">");
        // The copy for the screen starts with the waiting picture as its source.
        QCOMPARE(r.Display, "look " + face + BuildImageHtml(kMd5, QStringLiteral("/w/WaitImg.gif")) + " [img:" + kMd5b + "]");
        // The stored copy differs only in the picture source, which is the web prefix plus the
        // digest and ".jpg". Its link still uses the chat root.
        QCOMPARE(r.Stored, "look " + face + BuildImageHtml(kMd5, "http://web/img/" + kMd5 + ".jpg") + " [img:" + kMd5b + "]");
        // Without a picture list both copies are the cleaned, faced content.
        const TReceivedContent plain = PrepareReceivedContent(QStringLiteral("<b onclick=x>[face:02.gif]</b>"), QStringLiteral("  "),
                                                              QStringLiteral("/f/"), QString(), QString());
        QCOMPARE(plain.Display, plain.Stored);
        // The onclick attribute is removed but the blank before it stays, hence "<b >".
        QCOMPARE(plain.Display, QStringLiteral("<b ><img border=\"0\" src=\"/f/02.Gif\" width=\"24\" height=\"24\"></b>"));
    }

    void noticeFiles()
    {
        QTemporaryDir tmp;
        // The base path is shared by the whole process, so it is pointed at the temporary folder
        // before any notice is written and reset at the end.
        TPathInfo::SetBinPath(tmp.path());
        QCOMPARE(NoticeFileOf(0, QStringLiteral("u1")), TPathInfo::SysNoticeFile(QStringLiteral("u1")));
        QCOMPARE(NoticeFileOf(1, QStringLiteral("u1")), TPathInfo::DeptNoticeFile(QStringLiteral("u1")));
        QCOMPARE(NoticeFileOf(2, QStringLiteral("u1")), TPathInfo::RoomNoticeFile(QStringLiteral("u1")));
        QVERIFY(NoticeFileOf(2, QStringLiteral("u1")).endsWith(QStringLiteral("/Users/u1/RoomNotice.html")));
        // A kind outside 0 to 2 has no file and yields an empty name.
        QCOMPARE(NoticeFileOf(3, QStringLiteral("u1")), QString());
        // Saved (without a pane) in the code page, replacing the file.
        QVERIFY(ShowNoticeHtml(nullptr, 0, QStringLiteral("<p>old notice</p>"), QStringLiteral("u1")));
        // The second text is shorter than the first, so a file that was overwritten without being
        // truncated would keep a tail of the old notice and fail the comparison below.
        QVERIFY(ShowNoticeHtml(nullptr, 0, QStringLiteral("<p>new</p>"), QStringLiteral("u1")));
        QFile f(TPathInfo::SysNoticeFile(QStringLiteral("u1")));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("<p>new</p>"));
        TPathInfo::SetBinPath(QString());
    }

    // What the writers tell a pane, in order: a flow line is appended, the
    // body styled (the instruction step only for room panes), then scrolled
    // when asked; a blank line tells the pane nothing; a notice is saved and
    // the pane shown the file in the code page.
    void writersTellThePane()
    {
        TRecordingPane pane;
        // The third argument asks for scrolling and the fourth allows the scroll bar: true, false
        // gives "style 0 1" and then "scroll". WritePageHtml() takes them in the same order but
        // leaves the instruction step off.
        QVERIFY(WriteHtml(&pane, QStringLiteral("<p>a</p>"), true, false));
        QVERIFY(WritePageHtml(&pane, QStringLiteral("<p>b</p>"), false, true));
        // Blank text is refused with false even though scrolling was requested; the list below
        // proves that no call reached the pane.
        QVERIFY(!WriteHtml(&pane, QStringLiteral("  \n"), true, true));
        // The extra parentheses keep the commas inside the braces from being read as separate
        // macro arguments.
        QCOMPARE(pane.Calls, (QStringList{QStringLiteral("append <p>a</p>"), QStringLiteral("style 0 1"),
                                          QStringLiteral("scroll"), QStringLiteral("append <p>b</p>"),
                                          QStringLiteral("style 1 0")}));
        QTemporaryDir tmp;
        pane.Calls.clear();
        QVERIFY(ShowNoticeHtmlInFile(&pane, QStringLiteral("<p>notice</p>"), tmp.filePath(QStringLiteral("n.html"))));
        QCOMPARE(pane.Calls, QStringList{QStringLiteral("file n.html ") + QString::fromLatin1(TCodePage::name())});
        // A file that cannot be written leaves the pane alone.
        pane.Calls.clear();
        // The parent folders do not exist and are not created, so the write fails, and the pane
        // must not be sent to a file that is not there.
        QVERIFY(!ShowNoticeHtmlInFile(&pane, QStringLiteral("<p>x</p>"), tmp.filePath(QStringLiteral("no/such/dir/n.html"))));
        QVERIFY(pane.Calls.isEmpty());
    }

    // A received room line is built once with the pane it goes to.
    void roomLines_data()
    {
        // The enums travel as int, a type Qt's meta-type system already knows, and roomLines()
        // casts the kind back.
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<int>("pane");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("absent");
        const int pub = int(TRoomPane::Public), alone = int(TRoomPane::Alone);
        const int instruction = int(TRoomPane::Instruction), notice = int(TRoomPane::Notice);
        QTest::newRow("public message") << int(IT_PubMes) << true << pub << QStringLiteral("ruled name") << QString();
        QTest::newRow("private message") << int(IT_AloneMes) << true << alone << QStringLiteral("ruled name") << QString();
        // An instruction shows no sender.
        QTest::newRow("instruction") << int(IT_ZhiLin) << true << instruction << QStringLiteral("ruled content")
                                     << QStringLiteral("ruled name");
        // The notice content is a page of its own, so no div may be wrapped around it.
        QTest::newRow("notice page as given") << int(IT_Notice) << true << notice << QStringLiteral("ruled content")
                                              << QStringLiteral("<div");
        QTest::newRow("member came in") << int(IT_UserLogin) << true << pub << QStringLiteral("ruled name") << QString();
        // No line is built for a member leaving, yet the kind still maps to the public pane.
        QTest::newRow("member left") << int(IT_UserLogout) << false << pub << QString() << QString();
    }
    void roomLines()
    {
        QFETCH(int, kind);
        QFETCH(bool, shown);
        QFETCH(int, pane);
        QFETCH(QString, expected);
        QFETCH(QString, absent);
        TBaseInfoItem item;
        // The item carries "own" values and the arguments carry "ruled" ones, so the output
        // reveals which source was used.
        item.FromNickName = QStringLiteral("own name");
        item.Content = QStringLiteral("own content");
        item.CreateDate = QStringLiteral("2024-01-02 03:04:05");
        const auto line = RenderRoomLine(TInfoType(kind), item, QStringLiteral("ruled name"), QStringLiteral("ruled content"));
        QCOMPARE(line.has_value(), shown);
        // Checked before the early return, so kinds without a line have their pane tested too.
        QCOMPARE(int(RoomPaneOf(TInfoType(kind))), pane);
        if (!line)
            return;
        QCOMPARE(int(line->Pane), pane);
        QVERIFY2(line->Html.contains(expected), qPrintable(line->Html));
        // Every string contains the empty one, so a row with nothing to exclude has to skip this
        // check.
        if (!absent.isEmpty())
            QVERIFY2(!line->Html.contains(absent), qPrintable(line->Html));
        // The room's rules decide the name and the content; the item's own are not used.
        QVERIFY(!line->Html.contains(QStringLiteral("own name")));
        QVERIFY(!line->Html.contains(QStringLiteral("own content")));
        // The contains() check above would accept extra text around the notice; this one demands
        // the content alone.
        if (kind == IT_Notice)
            QCOMPARE(line->Html, QStringLiteral("ruled content"));
    }

};

// Supplies main() and creates the application object before the slots run. The moc file is
// included after the class because a Q_OBJECT class defined in a .cpp needs its generated code in
// the same source file.
QTEST_MAIN(TstRender)
#include "tst_render.moc"
