/*
 * Wraps Qt's application-wide services in one shared object. Handlers raised through Fire run
 * inside Guard, so their exceptions end in an error box instead of unwinding into Qt's event loop.
 */
#include "Application.h"

#include "MessageBox.h"

#include <QApplication>
#include <QCursor>

namespace toolkit {

TApplication& Application()
{
    static TApplication app;
    return app;
}

void TApplication::SetTitle(const std::string& title)
{
    SetApplicationTitle(title);
}

const std::string& TApplication::Title() const
{
    return ApplicationTitle();
}

void TApplication::SetCursor(TCursor cursor)
{
    if (cursor == cursor_)
        return;
    cursor_ = cursor;
    // One override at most, so setting the arrow twice never pops someone else's cursor.
    if (cursor == TCursor::HourGlass)
        QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    else
        QGuiApplication::restoreOverrideCursor();
}

void TApplication::ProcessMessages()
{
    // Handlers of waiting events run before this returns, so the calling code can be re-entered.
    QCoreApplication::processEvents();
}

void TApplication::Guard(const std::function<void()>& handler)
{
    try {
        handler();
    } catch (const std::exception& e) {
        ShowException(e);
    } catch (...) {
        // Reached by throws not derived from std::exception, such as an int, which have no what()
        // to show.
        ShowErrorBox("Unknown error.");
    }
}

void TApplication::ShowException(const std::exception& e)
{
    ShowErrorBox(e.what());
}

int TApplication::Run()
{
    // Static call: a QApplication must already exist.
    return QApplication::exec();
}

} // namespace toolkit
