#pragma once
// Small helpers for the notice tests: answering message boxes that a dialog
// opens modally, and waiting for a browser pane.
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <vector>

namespace kirune::test {

struct TSeenBox {
    QString Title;
    QString Text;
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
};

// Closes every message box that opens while it lives and records what it said.
class TBoxAnswerer : public QObject {
public:
    TBoxAnswerer()
    {
        FTimer.setInterval(10);
        QObject::connect(&FTimer, &QTimer::timeout, this, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || FHandled.contains(box))
                return;
            FHandled.append(box);
            Seen.push_back({box->windowTitle(), box->text(), box->icon()});
            QTimer::singleShot(0, box, [b = QPointer<QMessageBox>(box)] {
                if (b)
                    b->done(QMessageBox::Ok);
            });
        });
        FTimer.start();
    }
    std::vector<TSeenBox> Seen;

private:
    QTimer FTimer;
    QList<QPointer<QMessageBox>> FHandled;
};

} // namespace kirune::test
