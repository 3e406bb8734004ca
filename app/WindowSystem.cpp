#include "WindowSystem.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QList>
#include <QWidget>
#include <QtGlobal>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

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

    // While a track plays the window repaints a few small pieces every second. Through X11's
    // shared memory each such paint first waits for the server to answer a round trip (the
    // toolkit must know the server has read the image before it draws into it again), which
    // wakes the program's two X threads every second; sending those few kilobytes over the
    // connection needs no answer. A person's own choice stands.
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM"))
        qputenv("QT_XCB_NO_MITSHM", "1");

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

namespace {

// The moment of the person's click that a startup identifier carries ("..._TIME<number>");
// nothing when it carries none.
std::optional<xcb_timestamp_t> launchTime(const std::string& id)
{
    const size_t at = id.rfind("_TIME");
    if (at == std::string::npos)
        return std::nullopt;
    char* end = nullptr;
    const unsigned long time = std::strtoul(id.c_str() + at + 5, &end, 10);
    if (end == id.c_str() + at + 5 || time == 0 || time > UINT32_MAX)
        return std::nullopt;
    return xcb_timestamp_t(time);
}

xcb_atom_t atomOf(xcb_connection_t* c, const char* name)
{
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// Whether the window manager says (in the root's _NET_SUPPORTED) that it takes what.
bool managerTakes(xcb_connection_t* c, xcb_window_t root, xcb_atom_t what)
{
    const xcb_atom_t supported = atomOf(c, "_NET_SUPPORTED");
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, root, supported, XCB_ATOM_ATOM, 0, 4096), nullptr);
    bool takes = false;
    if (reply && reply->format == 32) {
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        const int n = xcb_get_property_value_length(reply) / 4;
        takes = std::find(atoms, atoms + n, what) != atoms + n;
    }
    std::free(reply);
    return takes;
}

// On X11: with a window manager that takes _NET_ACTIVE_WINDOW, asks it, with the launch's time
// where the launch carries one, so that its focus-stealing rule sees the person's click and not
// the running program's last event; without a window manager, gives the window the keyboard
// itself, at the launch's time or now (the toolkit would use its last event's time, which the
// server refuses once another window took the keyboard since). False when not on X11.
bool activateOnX11(QWidget& window, const std::string& startupId)
{
    // The offscreen platform answers as X11 too, with no connection.
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 && QGuiApplication::platformName() == QLatin1String("xcb") ? x11->connection() : nullptr;
    if (!c)
        return false;
    const auto time = launchTime(startupId);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_atom_t active = atomOf(c, "_NET_ACTIVE_WINDOW");
    if (!screen || active == XCB_ATOM_NONE)
        return false;
    const auto id = xcb_window_t(window.winId());
    if (!managerTakes(c, screen->root, active)) {
        xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, id, time.value_or(XCB_CURRENT_TIME));
        xcb_flush(c);
        return true;
    }
    if (time) {
        // The launch this answers, as a new window names it; the time of the person's last deed.
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, atomOf(c, "_NET_STARTUP_ID"), atomOf(c, "UTF8_STRING"), 8,
                            uint32_t(startupId.size()), startupId.data());
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, atomOf(c, "_NET_WM_USER_TIME"), XCB_ATOM_CARDINAL, 32, 1, &*time);
    }
    xcb_client_message_event_t event {};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = id;
    event.type = active;
    event.data.data32[0] = 1;   // from an application
    event.data.data32[1] = time.value_or(XCB_CURRENT_TIME);
    event.data.data32[2] = XCB_WINDOW_NONE;
    xcb_send_event(c, 0, screen->root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(c);
    return true;
}

} // namespace

void ActivateWindow(QWidget& window, const std::string& token)
{
    if (activateOnX11(window, token))
        return;
    // Qt's Wayland shell hands the compositor the token it finds here when the window asks to be
    // activated (xdg_activation_v1), and takes it out again: the token of the start that asked.
    if (QGuiApplication::platformName() == QLatin1String("wayland") && !token.empty())
        qputenv("XDG_ACTIVATION_TOKEN", QByteArray::fromStdString(token));
    window.activateWindow();
}
