// The cleaner of received HTML: the known cross-site-scripting vectors lose
// exactly their dangerous parts, everything else keeps its form.
#include "XssCorpus.h"
#include "render/clean/HtmlCleaner.h"

#include <QtTest>

using namespace kirune;

// Compares strings only and needs no browser. Each function ending in _data fills the rows for the
// test of the same name, which runs once per row.
class TstHtmlCleaner : public QObject {
    Q_OBJECT
private slots:
    void vectors_data()
    {
        QTest::addColumn<QString>("vector");
        QTest::addColumn<QString>("cleaned");
        const auto &corpus = XssCorpus();
        // The same index goes into both columns, so the placeholders that survive cleaning match
        // the expected text.
        for (int i = 0; i < corpus.size(); ++i)
            QTest::newRow(corpus[i].name) << XssExpand(corpus[i].vector, i) << XssExpand(corpus[i].cleaned, i);
    }
    // Cleaning the output once more must change nothing. This catches pieces that form a new tag
    // or handler only after something between them was removed.
    void vectors()
    {
        QFETCH(QString, vector);
        QFETCH(QString, cleaned);
        const QString out = CleanReceivedHtml(vector);
        QCOMPARE(out, cleaned);
        QCOMPARE(CleanReceivedHtml(out), out); // nothing left to remove
    }

    void benignUnchanged_data()
    {
        QTest::addColumn<QString>("html");
        int i = 0;
        for (const char16_t *c : BenignCorpus())
            QTest::newRow(QByteArray::number(i++).constData()) << QString::fromUtf16(c);
    }
    void benignUnchanged()
    {
        QFETCH(QString, html);
        QCOMPARE(CleanReceivedHtml(html), html);
    }

    // Small cases for the edges of single rules. In the first row the blanks on both sides of the
    // handler stay, hence the two in a row.
    void removals_data()
    {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        QTest::newRow("only the handler goes") << "<b id=1 onclick=x class=c>t</b>" << "<b id=1  class=c>t</b>";
        QTest::newRow("handler without value") << "<b onclick>t</b>" << "<b >t</b>";
        QTest::newRow("handler with empty value before >") << "<b onclick=>t</b>" << "<b >t</b>";
        QTest::newRow("name merely containing on") << "<b data-on=1 button=2>t</b>" << "<b data-on=1 button=2>t</b>";
        QTest::newRow("attributes on end tags") << "<b>t</b onclick=x>" << "<b>t</b >";
        QTest::newRow("script in the middle") << "a<script>x</script>b<SCRIPT>y</SCRIPT>c" << "abc";
        // The bracket inside quotes does not finish the end tag, so the tag reaches to the second
        // one and only "b" remains.
        QTest::newRow("script end tag with attribute") << "<script>x</script a='>'>b" << "b";
        QTest::newRow("not a script end") << "<script>x</scripty>y</script>z" << "z";
        QTest::newRow("unterminated quoted value") << "a<b title=\"x>" << "a";
        QTest::newRow("end tag open at end") << "a</" << "a";
        QTest::newRow("declaration open at end") << "a<!x" << "a";
        // Without an end tag the textarea would swallow the rest as text. Dropping its opening tag
        // makes the content ordinary markup, to be cleaned like any other.
        QTest::newRow("unclosed textarea loses its tag") << "<textarea><b>x</b>" << "<b>x</b>";
        // The value is judged in its decoded form, but what stays keeps its escapes.
        QTest::newRow("srcdoc that is clean stays") << "<iframe srcdoc=\"&lt;b&gt;x&lt;/b&gt;\"></iframe>"
                                                    << "<iframe srcdoc=\"&lt;b&gt;x&lt;/b&gt;\"></iframe>";
        // One script address anywhere in the list removes the whole attribute, not just that
        // entry.
        QTest::newRow("address list") << "<img srcset=\"a.png 1x, javascript:x 2x\">" << "<img >";
        QTest::newRow("non-breaking space is no blank") << "<a href=\"&nbsp;javascript:x\">t</a>" << "<a >t</a>";
    }
    void removals()
    {
        QFETCH(QString, in);
        QTEST(CleanReceivedHtml(in), "out");
    }

    // The values are passed as they stand in the markup, with their entities still encoded.
    void scriptAddresses_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("script");
        QTest::newRow("plain") << "javascript:x" << true;
        QTest::newRow("upper") << "JAVASCRIPT:x" << true;
        QTest::newRow("inner blanks") << "java script:x" << true;
        QTest::newRow("newline entity") << "java&NewLine;script:x" << true;
        // Without a semicolon the number ends at the first character that is no hex digit: 6a
        // gives j, 61 gives a, and "vascript:x" follows.
        QTest::newRow("hex without semicolon") << "&#x6a&#x61vascript:x" << true;
        QTest::newRow("colon entity") << "javascript&colon;x" << true;
        QTest::newRow("in css url") << "x:url( javascript:y )" << true;
        QTest::newRow("http") << "http://a/javascript/x" << false;
        QTest::newRow("word before") << "nojavascript:x" << false;
        QTest::newRow("vbscript not concerned") << "vbscript:x" << false;
        QTest::newRow("empty") << "" << false;
    }
    void scriptAddresses()
    {
        QFETCH(QString, value);
        QTEST(HasScriptAddress(value), "script");
    }

    // Zero, numbers above 10FFFF and surrogates such as 55296 (D800) become the replacement
    // character. Unknown names, "&amp" followed by an equals sign and a number without digits stay
    // as written.
    void decoding()
    {
        QCOMPARE(DecodeAttributeValue(u"a&amp;b&lt;&#65;&#x42;&#0;&Tab;&unknown;&amp=x"),
                 QStringLiteral("a&b<AB\uFFFD\t&unknown;&amp=x"));
        QCOMPARE(DecodeAttributeValue(u"&#x110000;&#55296;&#"), QStringLiteral("\uFFFD\uFFFD&#"));
    }

    void pathologicalInputEnds()
    {
        // Deep nesting and long runs end quickly and leave no live markup.
        QString deep;
        // Leaves 600 elements open, none of which is ever closed, with the handler at the very
        // end.
        for (int i = 0; i < 200; ++i)
            deep += QStringLiteral("<style><svg><xmp>");
        deep += QStringLiteral("<img src=x onerror=y>");
        const QString out = CleanReceivedHtml(deep);
        QVERIFY(!out.contains(QStringLiteral("onerror")));
        // Each tag has a stray less-than sign before it, which must not join with what follows
        // into a new script tag.
        QString many = QString(QStringLiteral("<<script>")).repeated(2000);
        QVERIFY(!CleanReceivedHtml(many).contains(QStringLiteral("script"), Qt::CaseInsensitive));
    }
};

// Only strings are handled, so no GUI application is needed, unlike in the tests of the panes.
QTEST_GUILESS_MAIN(TstHtmlCleaner)
#include "tst_htmlcleaner.moc"
