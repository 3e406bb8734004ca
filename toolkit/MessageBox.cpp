/*
 * Shows a modal box, or hands its record to a responder when one is installed. Both kinds of box
 * run through showBox, which reads the program-wide title at that moment.
 */
#include "MessageBox.h"

#include "Application.h"

#include <QApplication>
#include <QMessageBox>
#include <QScreen>

namespace toolkit {

namespace {

// A local static is built on first use, so the title is ready even for calls made during static
// initialisation.
std::string& titleStorage()
{
    static std::string title;
    return title;
}

std::function<void(const TBoxRecord&)>& responder()
{
    static std::function<void(const TBoxRecord&)> r;
    return r;
}

void showBox(TBoxKind kind, const std::string& text)
{
    TBoxRecord rec{kind, ApplicationTitle(), text};
    if (responder()) {
        responder()(rec);
        return;
    }
    // A carriage return starts a new line; Qt breaks lines on line feeds.
    QString shown = QString::fromUtf8(text.data(), qsizetype(text.size()));
    // Only the displayed copy changes; the record given to a responder keeps its carriage returns.
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QMessageBox box(kind == TBoxKind::Error ? QMessageBox::Critical : QMessageBox::NoIcon,
                    QString::fromStdString(rec.Caption), shown, QMessageBox::Ok, Application().MainForm());
    // The box needs its final size before its centre can be placed on the screen's centre.
    box.adjustSize();
    if (QScreen* screen = QGuiApplication::primaryScreen())
        box.move(screen->geometry().center() - box.rect().center());
    box.exec();
}

} // namespace

const std::string& ApplicationTitle()
{
    return titleStorage();
}

void SetApplicationTitle(const std::string& title)
{
    titleStorage() = title;
    // Without an application object only the stored title changes, and later boxes still read it.
    if (qApp)
        QApplication::setApplicationDisplayName(QString::fromStdString(title));
}

void ShowMessage(const std::string& text)
{
    showBox(TBoxKind::Message, text);
}

void ShowErrorBox(const std::string& text)
{
    showBox(TBoxKind::Error, text);
}

void SetBoxResponder(std::function<void(const TBoxRecord&)> r)
{
    responder() = std::move(r);
}

} // namespace toolkit
