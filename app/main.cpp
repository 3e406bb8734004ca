// The program's entry: the toolkit, the application title, the main window, the message loop.
#include "Form1.h"
#include "Pictures.h"
#include "toolkit/Application.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    toolkit::Application().SetTitle("Quillo");
    QApplication::setWindowIcon(MakeApplicationIcon());
    auto form = std::make_unique<TForm1>();
    Form1 = form.get();
    form->show();
    // Every argument Qt has not taken is a file to play; its bytes stay as given.
    form->AddAndPlay(std::vector<std::string>(argv + 1, argv + argc));
    const int code = toolkit::Application().Run();
    // Destroying the window runs FormDestroy, then the engine component releases the engine.
    form.reset();
    return code;
}
