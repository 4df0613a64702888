#pragma once
// The shared frame of the screenshot programs (scripts/screenshots):
//   NAME_screenshots --service PATH/kirune-service --out DIR [--user ID]
// ScreenshotMain makes the application (shared GL contexts for the browser
// panes; closing a window does not quit), reads the options, makes the
// output folder and runs the program's own steps, whose result is the exit
// code. SaveScreenshot writes one picture and says so on standard output.
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include <cstdio>
#include <functional>

namespace kirune::test {

struct TScreenshotArgs {
    QString Service; // --service: the kirune-service program
    QString Out;     // --out: the folder for the pictures (made)
    QString User;    // --user: the demo account (when the program takes one)
};

inline bool SavePixmap(const QPixmap &shot, const QString &file)
{
    const bool ok = shot.save(file);
    std::printf("%s %s\n", ok ? "wrote" : "could not write", qPrintable(file));
    return ok;
}

// The picture of a window, or of the whole screen for null.
inline bool SaveScreenshot(QWidget *w, const QString &file)
{
    QScreen *screen = w ? w->screen() : QGuiApplication::primaryScreen();
    return SavePixmap(w ? screen->grabWindow(w->winId()) : screen->grabWindow(0), file);
}

// The picture of an area of the screen.
inline bool SaveScreenshotArea(const QRect &area, const QString &file)
{
    return SavePixmap(QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()),
                      file);
}

// defaultUser: the default of --user; empty for a program without the option.
inline int ScreenshotMain(int argc, char **argv, const QString &defaultUser,
                          const std::function<int(const TScreenshotArgs &)> &run)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Zentavo Kirune"));
    app.setQuitOnLastWindowClosed(false);
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("service"), QStringLiteral("kirune-service program"), QStringLiteral("PATH")});
    parser.addOption({QStringLiteral("out"), QStringLiteral("folder for the pictures"), QStringLiteral("DIR"),
                      QStringLiteral("screenshots")});
    if (!defaultUser.isEmpty())
        parser.addOption({QStringLiteral("user"), QStringLiteral("demo account"), QStringLiteral("ID"), defaultUser});
    parser.process(app);
    TScreenshotArgs args;
    args.Service = parser.value(QStringLiteral("service"));
    args.Out = parser.value(QStringLiteral("out"));
    if (!defaultUser.isEmpty()) args.User = parser.value(QStringLiteral("user"));
    QDir().mkpath(args.Out);
    return run(args);
}

} // namespace kirune::test
