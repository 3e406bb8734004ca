// quillo_minimal_window: the minimal Qt window of bench/MinimalWindow.h as a program of its own,
// shown until it is ended, so that its memory can be compared with Quillo's (bench/peak-memory.sh).
#include "MinimalWindow.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const auto window = MakeMinimalWindow();
    window->show();
    return QApplication::exec();
}
