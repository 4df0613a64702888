// The cleaner of received HTML, checked for its promise and not only for
// survival: its output, parsed by a real HTML5 parser (gumbo), holds no script
// element, no event-handler attribute and no attribute with a javascript
// address, and cleaning it again changes nothing.
#include "render/clean/HtmlCleaner.h"

#include <gumbo.h>

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace kirune;

namespace {

[[noreturn]] void Broken(const char *what, const QByteArray &out)
{
    fprintf(stderr, "cleaner promise broken: %s\n--- output (%lld bytes) ---\n", what, static_cast<long long>(out.size()));
    fwrite(out.constData(), 1, size_t(out.size()), stderr);
    fputc('\n', stderr);
    abort();
}

void Check(const GumboNode *node, const QByteArray &out)
{
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE)
        return;
    const GumboElement &e = node->v.element;
    if (e.tag == GUMBO_TAG_SCRIPT)
        Broken("script element", out);
    // (gumbo gives an SVG or MathML script element the same tag.)
    for (unsigned i = 0; i < e.attributes.length; ++i) {
        const auto *a = static_cast<const GumboAttribute *>(e.attributes.data[i]);
        const QString name = QString::fromUtf8(a->name).toLower();
        if (name.startsWith(QLatin1String("on")))
            Broken("event-handler attribute", out);
        // The parser has already decoded character references in the value.
        // A browser reads the scheme after dropping blanks and control
        // characters; dropping them everywhere is the stricter reading.
        QString v;
        for (QChar c : QString::fromUtf8(a->value))
            if (c.unicode() > 0x20)
                v.append(c.toLower());
        if (v.startsWith(QLatin1String("javascript:")))
            Broken("javascript address", out);
    }
    for (unsigned i = 0; i < e.children.length; ++i)
        Check(static_cast<const GumboNode *>(e.children.data[i]), out);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString in = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString cleaned = CleanReceivedHtml(in);
    const QByteArray out = cleaned.toUtf8();
    GumboOutput *doc = gumbo_parse_with_options(&kGumboDefaultOptions, out.constData(), out.size());
    Check(doc->root, out);
    gumbo_destroy_output(&kGumboDefaultOptions, doc);
    if (CleanReceivedHtml(cleaned) != cleaned)
        Broken("cleaning again changed the output", out);
    return 0;
}
