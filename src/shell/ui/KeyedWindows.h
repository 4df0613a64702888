#pragma once
// Open windows of one kind, each kept under a key (a user ID for talk,
// shared-file and phone-message windows; a page name for page windows).
// Keys are compared without regard to letter case; among windows with equal
// keys the one added last is found. A window is held by a QPointer: once it
// is destroyed it is never handed out again, even when it forgot to say it
// closed. Main thread only (windows live there), so there is no lock.
//
//   TKeyedWindows<ITalkForm> talks;
//   ITalkForm *t = talks.Find(userId);
//   if (!t) t = talks.Add(userId, factory(userId));   // Add returns its argument
#include <QApplication>
#include <QList>
#include <QPointer>
#include <QString>
#include <QThread>
#include <QWidget>

#include <type_traits>

namespace kirune {

// TForm is a window interface with `QWidget *Form()` (ITalkForm,
// IFileShareForm ...) or a QWidget itself.
template <class TForm>
class TKeyedWindows {
public:
    // The window kept under `key`, or null.
    TForm *Find(const QString &key) const
    {
        checkThread();
        for (int i = m_entries.size() - 1; i >= 0; --i) {
            const TEntry &e = m_entries[i];
            if (e.Widget && e.Key.compare(key, Qt::CaseInsensitive) == 0) return e.Form;
        }
        return nullptr;
    }

    // Keeps `form` under `key`; a null form or one without a widget is not kept.
    TForm *Add(const QString &key, TForm *form)
    {
        checkThread();
        prune();
        QWidget *w = form ? widgetOf(form) : nullptr;
        if (!w) return nullptr;
        m_entries.append(TEntry{key, QPointer<QWidget>(w), form});
        return form;
    }

    // Forgets `form` (the window closes); it stays open if it is still shown.
    void Remove(const TForm *form)
    {
        checkThread();
        for (int i = m_entries.size() - 1; i >= 0; --i)
            if (m_entries[i].Form == form || !m_entries[i].Widget) m_entries.removeAt(i);
    }

    // Every open window, oldest first.
    QList<TForm *> All() const
    {
        checkThread();
        QList<TForm *> out;
        for (const TEntry &e : m_entries)
            if (e.Widget) out.append(e.Form);
        return out;
    }

    int Count() const { return All().size(); }
    void Clear() { m_entries.clear(); }

private:
    struct TEntry {
        QString Key;
        QPointer<QWidget> Widget;
        TForm *Form;
    };

    static QWidget *widgetOf(TForm *form)
    {
        if constexpr (std::is_base_of_v<QWidget, TForm>)
            return form;
        else
            return form->Form();
    }

    static void checkThread()
    {
        Q_ASSERT_X(!QCoreApplication::instance() || QThread::currentThread() == QCoreApplication::instance()->thread(),
                   "TKeyedWindows", "windows are kept on the main thread only");
    }

    void prune()
    {
        for (int i = m_entries.size() - 1; i >= 0; --i)
            if (!m_entries[i].Widget) m_entries.removeAt(i);
    }

    QList<TEntry> m_entries;
};

} // namespace kirune
