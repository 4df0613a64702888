#pragma once
// Helpers for the notice tests that drive a browser pane: running a script
// and waiting for its answer, and clicking an element as a user does.
#include "platform/web/HtmlPane.h"

#include <QWebEngineView>
#include <QtTest>

#include <memory>

namespace kirune::test {

// A pane that never answers fails the calling test (an empty answer would let
// "nothing ran" checks pass against a dead pane).
inline QVariant RunInPane(THtmlPane *pane, const QString &script)
{
    auto result = std::make_shared<QVariant>();
    auto done = std::make_shared<bool>(false);
    pane->runScript(script, [result, done](const QVariant &v) { *result = v; *done = true; });
    if (!QTest::qWaitFor([&] { return *done; }, 20000)) {
        QTest::qFail(qPrintable(QStringLiteral("the pane did not answer the script: ") + script.left(120)),
                     __FILE__, __LINE__);
        return {};
    }
    return *result;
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
