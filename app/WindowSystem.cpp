#include "WindowSystem.h"

#include <QByteArray>
#include <QList>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>

namespace {

// What the toolkit says while it starts, held back: a start that fails says only its one line.
struct THeldMessage {
    QtMsgType Type;
    QByteArray Category;
    QString Text;
};
QList<THeldMessage>* held = nullptr;
std::string forcedPlatform;   // -platform NAME or QT_QPA_PLATFORM, where given

std::string displayReason()
{
    if (!forcedPlatform.empty())
        return "platform " + forcedPlatform + " does not start";
    const QByteArray x11 = qgetenv("DISPLAY");
    const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
    if (x11.isEmpty() && wayland.isEmpty())
        return "DISPLAY and WAYLAND_DISPLAY are not set";
    std::string tried;
    if (!wayland.isEmpty())
        tried = "WAYLAND_DISPLAY=" + wayland.toStdString();
    if (!x11.isEmpty())
        tried += (tried.empty() ? "" : ", ") + std::string("DISPLAY=") + x11.toStdString();
    return tried + " does not answer";
}

void holdMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtFatalMsg) {
        // The toolkit found no display it could open and would abort now.
        std::fprintf(stderr, "quillo: cannot open a display for the window (%s)\n", displayReason().c_str());
        std::fflush(stderr);
        std::_Exit(1);
    }
    held->append({type, QByteArray(context.category), text});
}

} // namespace

std::unique_ptr<QApplication> StartWindowSystem(const char* program, const std::vector<std::string>& toolkitArgs)
{
    // The application object keeps argc and argv for its whole life.
    static std::vector<std::string> args;
    static std::vector<char*> argv;
    static int argc = 0;
    args.assign(1, program);
    args.insert(args.end(), toolkitArgs.begin(), toolkitArgs.end());
    argv.clear();
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    argc = int(args.size());
    forcedPlatform = qgetenv("QT_QPA_PLATFORM").toStdString();
    for (size_t i = 0; i + 1 < toolkitArgs.size(); ++i)
        if (toolkitArgs[i] == "-platform" || toolkitArgs[i] == "--platform")
            forcedPlatform = toolkitArgs[i + 1];

    QList<THeldMessage> messages;
    held = &messages;
    const QtMessageHandler previous = qInstallMessageHandler(holdMessage);
    auto app = std::make_unique<QApplication>(argc, argv.data());
    qInstallMessageHandler(previous);
    held = nullptr;
    for (const THeldMessage& m : messages) {
        const QMessageLogContext context(nullptr, 0, nullptr, m.Category.isEmpty() ? nullptr : m.Category.constData());
        qt_message_output(m.Type, context, m.Text);
    }
    return app;
}
