// The program's entry: the command line, the claim on the player's bus name (or the hand-over to
// the program that holds it), then the window system, the application title, the main window,
// its place on the session bus and the message loop. Everything before the window system works
// without a display.
//
// Exit status: 0 after the window closed, after --help or --version, when a running Quillo took
// the files, or raised its window for a start that named nothing; 1 when there is no display for
// the window, when nothing playable was named for a running Quillo, or when the running Quillo
// does not take the files (or does not answer); 2 for an unknown option.
#include "CommandLine.h"
#include "Form1.h"
#include "HandOver.h"
#include "MprisService.h"
#include "Pictures.h"
#include "RemoteControl.h"
#include "WindowSystem.h"
#include "platform/Text.h"
#include "toolkit/Application.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>

namespace {

void say(const std::string& line)
{
    std::fprintf(stderr, "quillo: %s\n", line.c_str());
}

// A start that ends without a window ends at once: the bus library's own thread may still be
// taking in what the bus sends while the program's statics would go (it then complained about
// types it no longer knew). The kernel closes the connection.
[[noreturn]] void endSecondStart(int code)
{
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

} // namespace

int main(int argc, char** argv)
{
    // As the toolkit does when it starts, and before any text is made: messages and the order of
    // a folder's files follow the user's locale.
    std::setlocale(LC_ALL, "");
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (const auto text = InformationRequest(args)) {
        std::fputs(text->c_str(), stdout);
        return 0;
    }
    const TCommandLine line = ReadCommandLine(args);
    for (const std::string& message : line.Messages)
        std::fprintf(stderr, "%s\n", message.c_str());
    if (!line.Valid)
        return 2;

    // The name first: of any number of starts at once, one gets it and builds the window; the
    // others find it and hand over. A player that ends meanwhile leaves the name free again.
    constexpr int kClaims = 5;
    TNameClaim claim = TNameClaim::Taken;
    for (int i = 0; i < kClaims; ++i) {
        claim = ClaimPlayerName();
        if (claim != TNameClaim::Taken)
            break;
        if (line.Files.empty() && line.Named) {
            say("nothing playable to hand to the running Quillo");
            endSecondStart(1);
        }
        const THandOverResult handOver = line.Files.empty() ? RaiseRunningWindow() : HandOverFiles(line.Files);
        switch (handOver.Outcome) {
        case THandOver::Taken: endSecondStart(0);
        case THandOver::NoProgram: continue;
        case THandOver::NoAnswer:
            say(line.Files.empty() ? "the running Quillo does not answer"
                                   : "the running Quillo does not answer; the files were not handed over");
            endSecondStart(1);
        case THandOver::Refused:
            say((line.Files.empty() ? "the running Quillo did not raise its window: "
                                    : "the running Quillo did not take the files: ")
                + platform::TerminalSafe(handOver.Error));
            endSecondStart(1);
        }
    }
    if (claim == TNameClaim::Taken) {
        say("the running Quillo does not answer");
        endSecondStart(1);
    }

    QCoreApplication::setApplicationName(QStringLiteral("quillo"));
    const std::unique_ptr<QApplication> app = StartWindowSystem(argv[0], line.ToolkitArgs);
    toolkit::Application().SetTitle("Quillo");
    QApplication::setWindowIcon(MakeApplicationIcon());
    // The desktop entry the window belongs to (data/), for the desktop's window list and docks.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.quillo.Quillo"));
    auto form = std::make_unique<TForm1>();
    Form1 = form.get();
    auto remote = std::make_unique<TRemoteControl>(form.get());
    auto mpris = claim == TNameClaim::Ours ? TMprisService::Start(*remote, ProgramBus()) : nullptr;
    form->show();
    form->AddAndPlay(line.Files);
    const int code = toolkit::Application().Run();
    mpris.reset();
    remote.reset();
    // Destroying the window runs FormDestroy, then the engine component releases the engine.
    form.reset();
    EndProgramBus();
    return code;
}
