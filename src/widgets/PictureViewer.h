#pragma once
// TfrmPicture ("Zentavo-图片查看器"): shows a picture of a message in its
// own window, the browser filling the window.
//
// It opens only http(s) addresses under the service's picture roots
// (ChatImageRoot() and the picture root sent at login): the address and
// every later navigation of the page must lie under one of them. Page
// scripts are off, script boxes are swallowed (silent), there is no context
// menu, and a page's request to close the window is refused.
//
//   ShowPictureViewer(this, url, FClient->ImageWebRoot());
#include <QDialog>
#include <QStringList>
#include <QUrl>

class QWebEngineView;

namespace kirune {

class TPicturePage;

// True when `address` is an http or https address under one of `roots`:
// the same scheme, host and port as the root, no user name or password, and
// a path (after resolving "." and "..") inside the root's path. Empty roots
// are ignored.
bool IsPictureRootAddress(const QUrl &address, const QStringList &roots);

// ChatImageRoot() and `imageWebRoot` (when not empty).
QStringList PictureRoots(const QString &imageWebRoot);

class TfrmPicture : public QDialog {
    Q_OBJECT
public:
    explicit TfrmPicture(QWidget *parent = nullptr);
    ~TfrmPicture() override;

    // The address to show; read when the window is shown.
    QString Surl;
    // The roots the address must lie under (default PictureRoots("")).
    QStringList Roots;

    // Navigates to Surl when it is a picture-root address; false (and the
    // page stays empty) when it is not.
    bool Open();
    bool Refused() const { return m_refused; }

    QWebEngineView *View() const { return m_view; }

signals:
    void pageLoaded(bool ok);

protected:
    void showEvent(QShowEvent *event) override;

private:
    QWebEngineView *m_view = nullptr;
    TPicturePage *m_page = nullptr;
    bool m_opened = false;
    bool m_refused = false;
};

// Opens the viewer for `url` modally over `owner` (without a nested event
// loop) and returns it; it frees itself when closed. Returns nullptr and
// opens nothing when the address is not under the picture roots.
TfrmPicture *ShowPictureViewer(QWidget *owner, const QString &url, const QString &imageWebRoot);

} // namespace kirune
