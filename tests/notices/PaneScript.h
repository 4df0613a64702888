#pragma once
// Helpers for the notice tests that drive a browser pane: running a script
// and waiting for its answer, and clicking an element as a user does.
#include "platform/web/HtmlPane.h"

#include <QWebEngineView>
#include <QtTest>

namespace kirune::test {

inline QVariant RunInPane(THtmlPane *pane, const QString &script)
{
    QVariant result;
    bool done = false;
    pane->runScript(script, [&](const QVariant &v) { result = v; done = true; });
    if (!QTest::qWaitFor([&] { return done; }, 10000))
        qWarning() << "script did not answer";
    return result;
}

// Clicks the middle of the element with this id; false when it is not there.
inline bool ClickElement(THtmlPane *pane, const QString &id)
{
    const QVariantList r = RunInPane(pane, QStringLiteral(
        "(function(){var e=document.getElementById('%1');if(!e)return [];"
        "var b=e.getBoundingClientRect();return [b.left+b.width/2,b.top+b.height/2];})()").arg(id)).toList();
    QWidget *target = pane->view()->focusProxy();
    if (r.size() != 2 || !target)
        return false;
    QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(int(r[0].toDouble()), int(r[1].toDouble())));
    return true;
}

} // namespace kirune::test
