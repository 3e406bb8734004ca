// The application object: title, the program-wide cursor, waiting-message processing, and the
// guard that turns an exception escaping an event handler into an error box so the program goes on.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <utility>

class QWidget;

namespace toolkit {

enum class TCursor { Default, HourGlass };

class TApplication {
public:
    // Sets the program title ("Quillo"): caption of every box and the taskbar text.
    void SetTitle(const std::string& title);
    const std::string& Title() const;

    // The program-wide mouse cursor; HourGlass shows the busy cursor over every window.
    void SetCursor(TCursor cursor);
    TCursor Cursor() const { return cursor_; }

    // Handles the events waiting in the queue, then returns.
    void ProcessMessages();

    // Runs one event handler. An exception that escapes it ends the handler; its text is shown
    // in the error box (caption = title, stop icon, one OK) and the program carries on.
    void Guard(const std::function<void()>& handler);
    void ShowException(const std::exception& e);

    // Runs the message loop until the last window closes; returns the exit code.
    int Run();

    // The program's main window: the first form made, while it lives. Boxes and dialogs are its
    // children, so the window system keeps them above it (Wayland does so only for children).
    QWidget* MainForm() const { return mainForm_; }
    void SetMainForm(QWidget* form) { mainForm_ = form; }

private:
    TCursor cursor_ = TCursor::Default;
    QWidget* mainForm_ = nullptr;
};

// The one application object of the program.
TApplication& Application();

// Shows the busy cursor for the life of the guard, also when the scope ends by an exception.
class TBusyCursor {
public:
    TBusyCursor() { Application().SetCursor(TCursor::HourGlass); }
    ~TBusyCursor() { Application().SetCursor(TCursor::Default); }
    TBusyCursor(const TBusyCursor&) = delete;
    TBusyCursor& operator=(const TBusyCursor&) = delete;
};

// Raises an event: an unassigned (empty) event is skipped; the handler runs under the guard.
template <class Event, class... Args>
void Fire(const Event& event, Args&&... args)
{
    if (!event)
        return;
    Application().Guard([&] { event(std::forward<Args>(args)...); });
}

} // namespace toolkit
