/*
 * Builds a fixed-size window around a client area whose size leads: the window's size follows from
 * it and the menu bar, and the docked control's place follows from it alone. An event filter on
 * the client area and the menu bar repeats the matching step when either is resized. A form built
 * while there is no main form becomes it.
 */
#include "Form.h"

#include "Application.h"

#include <QDialog>
#include <QEvent>
#include <QMenuBar>

#include <algorithm>

namespace toolkit {

TForm::TForm(int clientWidth, int clientHeight, int nonClientHeight)
    : QMainWindow(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                               | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      TComponent(nullptr), client_(new QWidget(this)), nonClientHeight_(nonClientHeight)
{
    setCentralWidget(client_);
    client_->setFixedSize(clientWidth, clientHeight);
    client_->installEventFilter(this);
    menuBar()->installEventFilter(this);
    fixSize();
    if (!Application().MainForm())
        Application().SetMainForm(this);
}

TForm::~TForm()
{
    if (Application().MainForm() == this)
        Application().SetMainForm(nullptr);
}

void TForm::Close()
{
    // Rejecting an open dialog makes its exec report a cancel, so a file dialog's Execute returns
    // false.
    for (QDialog* dialog : findChildren<QDialog*>())
        if (dialog->isVisible())
            dialog->reject();
    close();
}

void TForm::SetCaption(const std::string& caption)
{
    setWindowTitle(ToQString(caption));
}

void TForm::SetHeight(int height)
{
    // With a non-client height of 40, a height of 300 leaves 260 for the client area; anything
    // below 40 leaves 0.
    client_->setFixedHeight(std::max(0, height - nonClientHeight_));
    fixSize();
    placeDocked();
}

void TForm::DockBottom(QWidget* control)
{
    docked_ = control;
    placeDocked();
}

void TForm::DoDestroy()
{
    if (destroyed_)
        return;
    // Set before the handler runs, so a handler that leads back here does not fire OnDestroy
    // twice.
    destroyed_ = true;
    Fire(OnDestroy, static_cast<TObject*>(this));
}

bool TForm::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize) {
        if (watched == client_)
            placeDocked();
        else
            fixSize();
    }
    return QMainWindow::eventFilter(watched, event);
}

void TForm::fixSize()
{
    // The menu bar's own height comes from the style; the client area's is the layout's.
    setFixedSize(client_->width(), client_->height() + menuBar()->sizeHint().height());
}

void TForm::placeDocked()
{
    if (!docked_)
        return;
    // The control keeps its own height: one of 20 in a client area of 260 starts at 240.
    docked_->setGeometry(0, client_->height() - docked_->height(), client_->width(), docked_->height());
    // Above the controls it moves across when the window shrinks, so it stays whole.
    docked_->raise();
}

} // namespace toolkit
