/*
 * Shows a local page of face pictures in a small frameless window and turns a click on one into a
 * token in a message input. The page subclass refuses the link navigation and hands its address to
 * the form, which checks the file name, inserts the token, announces it and closes. Losing
 * activation closes the window too, after a deferred check. Both ways of closing share one flag,
 * so a choice and a deactivation arriving together act once. The page is loaded on the first show,
 * not on construction.
 */
#include "widgets/FaceChooser.h"

#include "platform/web/PageTrust.h"
#include "render/Render.h"
#include "settings/PathInfo.h"
#include "widgets/Pictures.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineView>

Q_LOGGING_CATEGORY(lcFace, "kirune.widgets.face")

namespace kirune {

int FaceNumberOf(const QString &fileName)
{
    bool ok = false;
    if (!fileName.endsWith(QLatin1String(".gif"), Qt::CaseInsensitive))
        return 0;
    // Drops the four characters of ".gif"; what remains must be a plain number.
    const QString digits = fileName.left(fileName.size() - 4);
    const int n = digits.toInt(&ok);
    // The range test comes first, so FaceFileName is asked only for 1 to 120. "7.gif" parses as 7
    // but differs from the "07" form, so it yields 0.
    if (!ok || n < 1 || n > 120)
        return 0;
    // Exactly the file name of that face ("07", not "7" or "007").
    return FaceFileName(n).compare(fileName, Qt::CaseInsensitive) == 0 ? n : 0;
}

// The face page: a navigation away from it is a face click.
class TFacePage : public QWebEnginePage {
public:
    explicit TFacePage(TfrmFace *form) : QWebEnginePage(form), m_form(form) {}

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override
    {
        if (!isMainFrame)
            return false;
        // Refusing the navigation keeps the face page in place. The form is the timer's context
        // object, so a queued choice is dropped if the form is destroyed first.
        if (type == NavigationTypeLinkClicked) {
            // Chosen after the click has been handled.
            QTimer::singleShot(0, m_form, [form = m_form, url] { form->ChooseFace(url); });
            return false;
        }
        // Only the face page itself is shown here.
        return url.isLocalFile() || url.scheme() == QLatin1String("about");
    }
    // Script dialogs are answered silently, since a message box would take activation from the
    // chooser and thereby close it.
    void javaScriptAlert(const QUrl &, const QString &) override {}
    bool javaScriptConfirm(const QUrl &, const QString &) override { return false; }
    bool javaScriptPrompt(const QUrl &, const QString &, const QString &, QString *) override { return false; }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString &, int, const QString &) override {}

private:
    TfrmFace *m_form;
};

TfrmFace::TfrmFace(QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(kWidth, kHeight);
    setObjectName(QStringLiteral("TfrmFace"));
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    m_view = new QWebEngineView(this);
    m_page = new TFacePage(this);
    m_view->setPage(m_page);
    WatchPageCertificates(m_page);
    m_view->setContextMenuPolicy(Qt::NoContextMenu);
    lay->addWidget(m_view);
    QWebEngineSettings *s = m_page->settings();
    // This switches off the page's own scripts only. The styling script below still runs, because
    // it is injected into ApplicationWorld rather than the page's main world.
    s->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    s->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    s->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, false);
    m_faceFile = TPathInfo::FaceHtmlFile();

    // The script is issued after a failed load as well. m_loaded and pageLoaded wait for its
    // callback, so they follow the styling step, not just the load.
    connect(m_page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        if (!ok)
            qCDebug(lcFace) << "face page did not load" << m_faceFile;
        // No scroll bars, no border, no margin on the face page.
        m_page->runJavaScript(QStringLiteral("try{var b=document.body;b.setAttribute('scroll','no');"
                                             "b.style.overflow='hidden';b.style.border='none';"
                                             "b.style.margin='0px';}catch(e){}"),
                              QWebEngineScript::ApplicationWorld, [this](const QVariant &) {
                                  m_loaded = true;
                                  emit pageLoaded();
                              });
    });
}

TfrmFace::~TfrmFace()
{
    // The page must go before the view and its profile.
    m_view->setPage(nullptr);
    // The page is a child of this form; deleting it here also takes it off the child list, so
    // QObject's cleanup does not meet it again.
    delete m_page;
    m_page = nullptr;
}

void TfrmFace::SetMemoInput(QWidget *input)
{
    // Without this, destroying a former input would still close the chooser. The QPointer is
    // already null if that input has gone.
    if (m_memoInput)
        disconnect(m_memoInput, nullptr, this, nullptr);
    m_memoInput = input;
    if (input)
        connect(input, &QObject::destroyed, this, &QWidget::close);
}

TfrmFace *TfrmFace::ShowFor(QWidget *faceButton, QWidget *memoInput)
{
    QWidget *owner = faceButton ? faceButton->window() : (memoInput ? memoInput->window() : nullptr);
    auto *form = new TfrmFace(owner);
    form->SetMemoInput(memoInput);
    if (faceButton) {
        // Just above the button, kept inside the button's screen.
        QPoint pos = faceButton->mapToGlobal(QPoint(0, -kHeight));
        if (QScreen *screen = faceButton->screen()) {
            const QRect area = screen->availableGeometry();
            // On a screen spanning x 0 to 1919 the largest left edge is 1919 - 465 + 1 = 1455, so
            // a button at 1800 gives 1455. The inner qMax keeps the upper bound from falling below
            // the lower one on a screen narrower than the window.
            pos.setX(qBound(area.left(), pos.x(), qMax(area.left(), area.right() - kWidth + 1)));
            pos.setY(qBound(area.top(), pos.y(), qMax(area.top(), area.bottom() - kHeight + 1)));
        }
        form->move(pos);
    }
    form->show();
    form->raise();
    form->activateWindow();
    return form;
}

void TfrmFace::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Later shows keep the page that is already loaded.
    if (!m_navigated) {
        m_navigated = true;
        m_page->load(QUrl::fromLocalFile(m_faceFile));
    }
}

bool TfrmFace::ChooseFace(const QUrl &address)
{
    // A second click may already be queued when the first one closes the window; it must not
    // insert another token.
    if (m_closing)
        return false;
    const QString name = address.fileName();
    if (FaceNumberOf(name) == 0)
        return false;
    const QString token = MakeFaceTag(name);
    if (m_memoInput) {
        // The caret is used before focus moves. Activating the input's window deactivates this
        // one, but the resulting check is queued and finds m_closing set by then.
        InsertAtCaret(m_memoInput, token);
        // Typing goes on where the face was put.
        if (QWidget *w = m_memoInput->window())
            w->activateWindow();
        m_memoInput->setFocus(Qt::OtherFocusReason);
    }
    emit faceChosen(token);
    m_closing = true;
    close();
    return true;
}

void TfrmFace::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && !isActiveWindow())
        // Decided once the activation has settled: a focus change into the
        // browser view of this window leaves it active.
        QTimer::singleShot(0, this, &TfrmFace::checkStillActive);
}

bool TfrmFace::event(QEvent *event)
{
    // Deactivation is watched here as well as in changeEvent. Both may queue a check for the same
    // change; after the first one closes the window, m_closing makes the next return at once.
    if (event->type() == QEvent::WindowDeactivate)
        QTimer::singleShot(0, this, &TfrmFace::checkStillActive);
    return QWidget::event(event);
}

void TfrmFace::checkStillActive()
{
    if (m_closing || !isVisible())
        return;
    // This is null when no window of the application is active, so switching to another program
    // also closes the chooser.
    QWidget *active = QApplication::activeWindow();
    // Still ours when the active window is this one or one of its own
    // (a window opened by the browser view).
    for (QWidget *w = active; w; w = w->parentWidget())
        if (w == this)
            return;
    m_closing = true;
    close();
}

} // namespace kirune
