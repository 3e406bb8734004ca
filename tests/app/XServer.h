// A private X server for one test (Xvfb, which picks a free display itself), and the test's own
// connection to it, through which the test plays the parts of the desktop: it takes the keyboard
// from a window, says which requests its "window manager" takes, and hears the requests sent to
// that window manager. ok() is false, with the reason in error, when it cannot start.
#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>

#include <xcb/xcb.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

class XServer {
public:
    XServer()
    {
        if (QStandardPaths::findExecutable("Xvfb").isEmpty()) {
            error = "Xvfb is not installed (scripts/install-deps installs it)";
            return;
        }
        server_.start("Xvfb", {"-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten", "tcp"});
        if (!server_.waitForStarted(5000)) {
            error = "Xvfb does not start: " + server_.errorString();
            return;
        }
        QElapsedTimer t;
        t.start();
        QByteArray line;
        while (!line.contains('\n') && t.elapsed() < 10000 && server_.state() == QProcess::Running)
            if (server_.waitForReadyRead(500))
                line += server_.readAllStandardOutput();
        const QString number = QString::fromUtf8(line).trimmed();
        if (number.isEmpty()) {
            error = "Xvfb gave no display: " + QString::fromUtf8(server_.readAllStandardError());
            return;
        }
        display = ":" + number;
        c_ = xcb_connect(display.toUtf8().constData(), nullptr);
        if (xcb_connection_has_error(c_)) {
            error = "cannot connect to Xvfb on " + display;
            return;
        }
        root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    }

    ~XServer()
    {
        if (c_)
            xcb_disconnect(c_);
        server_.terminate();
        if (!server_.waitForFinished(3000)) {
            server_.kill();
            server_.waitForFinished(3000);
        }
    }

    bool ok() const { return error.isEmpty(); }

    xcb_atom_t Atom(const char* name) const
    {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return atom;
    }

    // The window that has the keyboard (XCB_NONE, or 1 for "the pointer's window").
    xcb_window_t Focus() const
    {
        xcb_get_input_focus_reply_t* reply = xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr);
        const xcb_window_t focus = reply ? reply->focus : XCB_NONE;
        std::free(reply);
        return focus;
    }

    void TakeFocus() const
    {
        xcb_set_input_focus(c_, XCB_INPUT_FOCUS_NONE, XCB_NONE, XCB_CURRENT_TIME);
        xcb_flush(c_);
    }

    // The process that made window, as its _NET_WM_PID says.
    std::optional<uint32_t> PidOf(xcb_window_t window) const
    {
        xcb_get_property_reply_t* reply =
            xcb_get_property_reply(c_, xcb_get_property(c_, 0, window, Atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 0, 1), nullptr);
        std::optional<uint32_t> pid;
        if (reply && reply->format == 32 && xcb_get_property_value_length(reply) == 4)
            pid = *static_cast<const uint32_t*>(xcb_get_property_value(reply));
        std::free(reply);
        return pid;
    }

    // Plays a window manager that takes the requests named (in the root's _NET_SUPPORTED) and
    // hears what is sent to it (SubstructureNotify on the root).
    void ActAsWindowManager(const std::vector<const char*>& supported) const
    {
        std::vector<xcb_atom_t> atoms;
        for (const char* name : supported)
            atoms.push_back(Atom(name));
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, root, Atom("_NET_SUPPORTED"), XCB_ATOM_ATOM, 32,
                            uint32_t(atoms.size()), atoms.data());
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(c_, root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(c_);
    }

    // The client messages of type heard so far: (window, data32[0..2]).
    struct Message {
        xcb_window_t Window;
        uint32_t Data[3];
    };
    std::vector<Message> Heard(xcb_atom_t type)
    {
        while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
            if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                const auto* m = reinterpret_cast<const xcb_client_message_event_t*>(event);
                heard_.push_back({m->type, {m->window, m->data.data32[0], m->data.data32[1], m->data.data32[2]}});
            }
            std::free(event);
        }
        std::vector<Message> out;
        for (const auto& [t, m] : heard_)
            if (t == type)
                out.push_back({m[0], {m[1], m[2], m[3]}});
        return out;
    }

    QString display;
    xcb_window_t root = XCB_NONE;
    QString error;

private:
    QProcess server_;
    xcb_connection_t* c_ = nullptr;
    std::vector<std::pair<xcb_atom_t, std::array<uint32_t, 4>>> heard_;
};
