/*
 * Supplies the HTML samples for testing the cleaner: dangerous vectors paired with the exact text
 * that must remain, and harmless content that must pass unchanged. The dangerous texts carry
 * placeholders, which XssExpand() fills with the number of the row, in the vector and in the
 * expected text alike. A script that runs can thus be traced to its row by the number it reports.
 * Each table is built on the first call of its function and then shared by reference. A row's
 * position is its number, so inserting or moving rows renumbers those after it.
 */
#pragma once
// Cross-site-scripting vectors of the classic cheat sheets, with what the
// cleaner leaves of each. "$X" stands for the call xss(<number>) and "$P" for
// parent.xss(<number>) (inside frames); the browser test defines xss() on the
// page and records which numbers ran. `live` marks vectors that do run when
// they are appended to a pane NOT cleaned (the test checks that too, to show
// that the harness would notice); some others (svg onload, mutation tricks
// that need a second parse) run only in whole pages or not in this engine.
#include <QList>
#include <QString>

// One vector and its outcome. The pointers refer to string literals, which live as long as the
// program, so nothing is owned or freed and rows can be copied freely.
struct TXssCase {
    // Becomes the name of the test row, so it should be unique to point at one vector when a check
    // fails.
    const char *name;
    // In C++ a hex escape takes in every hex digit that follows it. "\x01javascript" and
    // "\x0bonerror" work because j and o are not hex digits; before a letter from a to f the
    // literal would have to be split.
    const char16_t *vector;
    // Compared character by character, including the blanks a removed attribute leaves behind. An
    // empty text means that nothing of the vector may remain.
    const char16_t *cleaned;
    // Describes the vector before cleaning only. False does not mean that the cleaner may leave it
    // alone: the plain script row is false and must still be removed completely.
    bool live;
};

// Fills in both placeholders for row n: with n = 3, "$X" becomes "xss(3)" and "$P" becomes
// "parent.xss(3)". The order of the two replacements does not matter, since neither inserted text
// contains a dollar sign. Text without placeholders comes back unchanged.
inline QString XssExpand(const char16_t *text, int n)
{
    // Reads up to the terminating zero, so a sample cannot contain a NUL character itself.
    QString s = QString::fromUtf16(text);
    s.replace(QStringLiteral("$X"), QStringLiteral("xss(%1)").arg(n));
    s.replace(QStringLiteral("$P"), QStringLiteral("parent.xss(%1)").arg(n));
    return s;
}

// The expected texts follow a few rules. An offending attribute goes with its whole value, but the
// blank before it stays, so "img src=x onerror=$X" leaves "img src=x " with the blank at the end.
// Where a slash or a closing quote stands before the handler, no blank is added. A script element
// goes with its content. A tag, script or comment still open at the end of the input is cut from
// its start, so only "ok" is left of the unterminated tag. Tags and attributes that do no harm
// keep their spelling and case.
inline const QList<TXssCase> &XssCorpus()
{
    // Some rows need a second look. In "joined by removal", taking out the inner script element
    // joins the rest into a new script tag, so the result must be cleaned again. In the breakout
    // rows the outer opening tag goes, which turns the remaining handler into mere text inside a
    // quoted title. "Vertical tab" stays because HTML does not count that character as a blank, so
    // the attribute name does not begin with "on". "Double-encoded scheme" stays because decoding
    // once yields the text "&#106;avascript", not a scheme.
    static const QList<TXssCase> cases = {
        {"script", u"<script>$X</script>", u"", false},
        {"script src", u"<SCRIPT SRC=http://xss.invalid/xss.js></SCRIPT>after", u"after", false},
        {"unclosed script", u"a<script>$X", u"a", false},
        {"nested scripts", u"<script><script>$X</script></script>b", u"</script>b", false},
        {"script end with blank", u"<script >$X</script >b", u"b", false},
        {"broken tag before script", u"<<script>$X//<</script>", u"<", false},
        {"split script name", u"<scr<script>ipt>$X</scr</script>ipt>", u"<scr<script>ipt>$X</scr</script>ipt>", false},
        {"joined by removal", u"<<script></script>script>$X</script>", u"", false},
        {"img onerror", u"<img src=x onerror=$X>", u"<img src=x >", true},
        {"mixed case handler", u"<IMG SRC=x OnErRoR=\"$X\">", u"<IMG SRC=x >", true},
        {"handler with line breaks", u"<img src=x onerror\n=\n'$X'>", u"<img src=x >", true},
        {"slash separators", u"<img/src=\"x\"/onerror=$X>", u"<img/src=\"x\"/>", true},
        {"no blank after quote", u"<img src=\"x\"onerror=\"$X\">", u"<img src=\"x\">", true},
        {"entity in handler", u"<img src=x onerror=\"&#x78;ss(0)||$X\">", u"<img src=x >", true},
        {"svg onload", u"<svg onload=$X>", u"<svg >", false},
        {"svg/onload", u"<svg/onload=$X>", u"<svg/>", false},
        {"body onload", u"<body onload=$X>", u"<body >", false},
        {"iframe onload", u"<iframe onload=$X></iframe>", u"<iframe ></iframe>", true},
        {"autofocus onfocus", u"<input autofocus onfocus=$X>", u"<input autofocus >", true},
        {"details ontoggle", u"<details open ontoggle=$X>", u"<details open >", true},
        {"onmouseover", u"<a onmouseover=$X>hover</a>", u"<a >hover</a>", true},
        {"spaced onclick", u"<a href=\"#\" onclick   =   \"$X\">x</a>", u"<a href=\"#\" >x</a>", true},
        {"div slash handler", u"<div/onmouseover='$X'>x</div>", u"<div/>x</div>", true},
        {"video source onerror", u"<video><source onerror=\"$X\"></video>", u"<video><source ></video>", true},
        {"audio onerror", u"<audio src=x onerror=$X>", u"<audio src=x >", true},
        {"svg animate onbegin", u"<svg><animate onbegin=$X attributeName=x dur=1s>", u"<svg><animate  attributeName=x dur=1s>", true},
        {"unterminated tag at end", u"ok<img src=x onerror=$X", u"ok", false},
        {"javascript href", u"<a href=\"javascript:$X\">x</a>", u"<a >x</a>", true},
        {"leading blank", u"<a href=\" javascript:$X\">x</a>", u"<a >x</a>", true},
        {"leading control", u"<a href=\"\x01javascript:$X\">x</a>", u"<a >x</a>", true},
        {"mixed case scheme", u"<a href=\"JaVaScRiPt:$X\">x</a>", u"<a >x</a>", true},
        {"tab entity", u"<a href=\"jav&#x09;ascript:$X\">x</a>", u"<a >x</a>", true},
        {"real tab", u"<a href=\"jav\tascript:$X\">x</a>", u"<a >x</a>", true},
        {"carriage return entity", u"<a href=\"java&#x0D;script:$X\">x</a>", u"<a >x</a>", true},
        {"named entities", u"<a href=\"jav&NewLine;ascript&colon;$X\">x</a>", u"<a >x</a>", true},
        {"decimal entities", u"<a href=\"&#106;&#97;&#118;&#97;&#115;&#99;&#114;&#105;&#112;&#116;&#58;$X\">x</a>", u"<a >x</a>", true},
        {"padded entity without semicolon", u"<a href=\"&#0000106avascript&#58$X\">x</a>", u"<a >x</a>", true},
        {"unquoted scheme", u"<a href=javascript:$X>x</a>", u"<a >x</a>", true},
        {"svg link", u"<svg><a href=\"javascript:$X\"><rect width=50 height=50 /></a></svg>", u"<svg><a ><rect width=50 height=50 /></a></svg>", true},
        {"svg xlink", u"<svg><a xlink:href=\"javascript:$X\"><rect width=50 height=50 /></a></svg>", u"<svg><a ><rect width=50 height=50 /></a></svg>", true},
        {"svg animate values", u"<svg><a><animate attributeName=href values=javascript:$X /><text x=20 y=20>X</text></a></svg>",
         u"<svg><a><animate attributeName=href  /><text x=20 y=20>X</text></a></svg>", true},
        {"svg set handler", u"<svg><set attributeName=onmouseover to=$X /></svg>", u"<svg><set  to=$X /></svg>", false},
        {"math link", u"<math><a xlink:href=\"javascript:$X\">X</a></math>", u"<math><a >X</a></math>", false},
        {"form action", u"<form action=\"javascript:$X\"><input type=submit></form>", u"<form ><input type=submit></form>", true},
        {"button formaction", u"<form><button formaction=javascript:$X>X</button></form>", u"<form><button >X</button></form>", true},
        {"iframe src", u"<iframe src=\"javascript:$P\"></iframe>", u"<iframe ></iframe>", true},
        {"iframe src entity", u"<iframe src=\"&#x6A;avascript:$P\"></iframe>", u"<iframe ></iframe>", true},
        {"iframe srcdoc escaped", u"<iframe srcdoc=\"&lt;script&gt;$P&lt;/script&gt;\"></iframe>", u"<iframe ></iframe>", true},
        {"iframe srcdoc img", u"<iframe srcdoc=\"<img src=x onerror=$P>\"></iframe>", u"<iframe ></iframe>", true},
        {"object data", u"<object data=\"javascript:$X\"></object>", u"<object ></object>", false},
        {"embed src", u"<embed src=\"javascript:$X\">", u"<embed >", false},
        {"style url", u"<div style=\"background:url(javascript:$X)\">x</div>", u"<div >x</div>", false},
        {"style expression", u"<div style=\"width:expression($X)\">x</div>", u"<div style=\"width:expression($X)\">x</div>", false},
        {"style behavior", u"<div style=\"behavior:url(x.htc);-moz-binding:url(x.xml#xss)\">x</div>",
         u"<div style=\"behavior:url(x.htc);-moz-binding:url(x.xml#xss)\">x</div>", false},
        {"style import", u"<style>@import 'javascript:$X';</style>", u"<style>@import 'javascript:$X';</style>", false},
        {"meta refresh", u"<meta http-equiv=\"refresh\" content=\"0;url=javascript:$X\">", u"<meta http-equiv=\"refresh\" >", false},
        {"base href", u"<base href=\"javascript:$X//\">", u"<base >", false},
        {"link stylesheet", u"<link rel=stylesheet href=\"javascript:$X\">", u"<link rel=stylesheet >", false},
        {"table background", u"<table background=\"javascript:$X\"><tr><td>x</td></tr></table>", u"<table ><tr><td>x</td></tr></table>", false},
        {"comment closed early", u"<!--><img src=x onerror=$X>-->", u"<!--><img src=x >-->", true},
        {"comment bang end", u"<!-- --!><img src=x onerror=$X>-->", u"<!-- --!><img src=x >-->", true},
        {"comment inside attribute", u"<!--<img src=\"--><img src=x onerror=$X//\">", u"<!--<img src=\"--><img src=x >", true},
        {"bogus comment", u"<? ><img src=x onerror=$X>", u"<? ><img src=x >", true},
        {"bogus end tag", u"</ a><img src=x onerror=$X>", u"</ a><img src=x >", true},
        {"unclosed comment at end", u"ok<!-- <img src=x onerror=$X>", u"ok", false},
        {"style breakout", u"<style><img title=\"</style><img src=x onerror=$X>\">", u"<img title=\"</style><img src=x onerror=$X>\">", true},
        {"svg style markup", u"<svg><style><img src=x onerror=$X></style></svg>", u"<svg><style><img src=x ></style></svg>", true},
        {"noscript breakout", u"<noscript><p title=\"</noscript><img src=x onerror=$X>\">", u"<p title=\"</noscript><img src=x onerror=$X>\">", true},
        {"noscript content", u"<noscript><img src=x onerror=$X></noscript>", u"<noscript><img src=x ></noscript>", false},
        {"textarea then img", u"<textarea></textarea><img src=x onerror=$X>", u"<textarea></textarea><img src=x >", true},
        {"title content", u"<title><img src=x onerror=$X></title>", u"<title><img src=x ></title>", false},
        {"xmp breakout", u"<xmp><a title=\"</xmp><img src=x onerror=$X>\">", u"<a title=\"</xmp><img src=x onerror=$X>\">", true},
        {"plaintext", u"<plaintext><img src=x onerror=$X>", u"<img src=x >", false},
        {"cdata split", u"<svg><![CDATA[><img src=x onerror=$X>]]></svg>", u"<svg>><img src=x >]]></svg>", false},
        {"cdata whole", u"<svg><![CDATA[ <a x=\"]]><img src=x onerror=$X>\">", u"<svg><![CDATA[ <a x=\"]]><img src=x >\">", true},
        {"math mglyph style", u"<math><mtext><table><mglyph><style><img src=x onerror=$X>", u"<math><mtext><table><mglyph><img src=x >", false},
        {"svg p style", u"<svg></p><style><a id=\"</style><img src=x onerror=$X>\">", u"<svg></p><a id=\"</style><img src=x onerror=$X>\">", true},
        {"form math style", u"<form><math><mtext></form><form><mglyph><style></math><img src onerror=$X>",
         u"<form><math><mtext></form><form><mglyph></math><img src >", false},
        {"vertical tab is no separator", u"<img src=x \x0bonerror=$X>", u"<img src=x \x0bonerror=$X>", false},
        {"double-encoded scheme", u"<a href=\"&amp;#106;avascript:$X\">x</a>", u"<a href=\"&amp;#106;avascript:$X\">x</a>", false},
    };
    // The list is static, so the reference stays valid until the program ends and every caller
    // sees the same rows under the same numbers.
    return cases;
}

// Content that must come out exactly as it went in.
inline const QList<const char16_t *> &BenignCorpus()
{
    // Each entry holds something a careless cleaner would touch: a less-than sign that opens no
    // tag ("5 < 6", "<3"), "onerror" within a file name, "javascript:" in running text or in a
    // title, and a bracket inside a style sheet. Others guard the form: CR LF line ends,
    // upper-case tags, doubled semicolons, unquoted values, a needless closing img tag and
    // entities, which must not come out decoded. The last entry checks that empty input gives
    // empty output.
    static const QList<const char16_t *> cases = {
        u"plain text, 中文 and &nbsp; entities &amp; a < b > c",
        u"line\r\nbreaks\nstay",
        u"<a href=\"http://a.cn/p?x=1&amp;y=2\" target=\"_blank\"><font color=\"#0000ff\">http://a.cn/p?x=1&amp;y=2</font></a>",
        u"<DIV style=\"line-height:100%;padding-left:10px; padding-bottom:0px;padding-top:2px;;font-family:宋体;color:#FF0000\">x</DIV>",
        u"<img border=\"0\" src=\"/opt/k/images/face/07.Gif\" width=\"24\" height=\"24\">",
        u"<a href=http://pics/chat/images/0123.jpg target=_blank><img border=0 src=http://pics/chat/images/0123.jpg></img></a>",
        u"<p>online only</p><img src=\"http://a/onerror.jpg\" alt='on'>",
        u"text about javascript: is only text",
        u"<a title=\"learn javascript: today\">t</a>",
        u"<!-- a comment --><br/><hr><BR>",
        u"<style>p > b { color: red }</style><b>x</b>",
        u"<textarea>a &lt; b</textarea>",
        u"<svg width=10 height=10><rect width=10 height=10 /></svg>",
        u"<svg><![CDATA[x]]></svg>",
        u"<table><tr><td>1</td></tr></table>",
        u"5 < 6 and <3 and a lone <",
        u"<span style=\"line-height:130%;\">[face:07.gif][img:0123456789abcdef0123456789abcdef]</span>",
        u"</>",
        u"<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body>x</body></html>",
        u"",
    };
    // The entries have no names; the cleaner test labels its rows by position, so a new entry at
    // the end leaves the existing labels as they are.
    return cases;
}
