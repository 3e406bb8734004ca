// The program's entry: the command line, the hand-over to a program already running, the
// toolkit, the application title, the main window, its place on the session bus, the message loop.
#include "CommandLine.h"
#include "Form1.h"
#include "HandOver.h"
#include "MprisService.h"
#include "Pictures.h"
#include "RemoteControl.h"
#include "toolkit/Application.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    if (const auto text = InformationRequest(std::vector<std::string>(argv + 1, argv + argc))) {
        std::fputs(text->c_str(), stdout);
        return 0;
    }
    QApplication app(argc, argv);
    // The arguments Qt has not taken; their bytes stay as given.
    const TCommandLine line = ReadCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    for (const std::string& message : line.Messages)
        std::fprintf(stderr, "%s\n", message.c_str());
    if (!line.Valid)
        return 2;
    if (!line.Files.empty() && HandOverFiles(line.Files))
        return 0;

    toolkit::Application().SetTitle("Quillo");
    QApplication::setWindowIcon(MakeApplicationIcon());
    // The desktop entry the window belongs to (data/), for the desktop's window list and docks.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.quillo.Quillo"));
    auto form = std::make_unique<TForm1>();
    Form1 = form.get();
    auto remote = std::make_unique<TRemoteControl>(form.get());
    auto mpris = TMprisService::Start(*remote);
    form->show();
    form->AddAndPlay(line.Files);
    const int code = toolkit::Application().Run();
    mpris.reset();
    remote.reset();
    // Destroying the window runs FormDestroy, then the engine component releases the engine.
    form.reset();
    return code;
}
