// TForm: a fixed-size main window with a menu bar above a client area in which the controls sit
// at absolute pixel places. Height is the window's outer height in the stored layout's terms:
// the client height plus the non-client height that layout was made with (title bar, menu bar
// and borders), so a layout's heights keep their meaning whatever frame the window manager draws.
#pragma once

#include "Component.h"
#include "Control.h"

#include <QMainWindow>

#include <functional>

namespace toolkit {

class TForm : public QMainWindow, public TComponent {
public:
    // nonClientHeight: the outer height minus the client height in the stored layout.
    TForm(int clientWidth, int clientHeight, int nonClientHeight);
    ~TForm() override;

    QWidget* Client() const { return client_; }
    int ClientWidth() const { return client_->width(); }
    int ClientHeight() const { return client_->height(); }

    void SetCaption(const std::string& caption);
    int Height() const { return ClientHeight() + nonClientHeight_; }
    // Changes only the outer height; width and place stay.
    void SetHeight(int height);

    // Keeps control docked to the bottom edge of the client area, full width, above its siblings.
    void DockBottom(QWidget* control);

    // Runs OnDestroy once; a derived window calls it from its destructor, while its fields exist.
    void DoDestroy();

    // Closes the window. Its open boxes and dialogs (its children) are closed first, as cancelled,
    // so their modal loops end and closing the main window ends the program.
    void Close();

    std::function<void(TObject* Sender)> OnDestroy;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fixSize();
    void placeDocked();

    QWidget* client_;
    QWidget* docked_ = nullptr;
    int nonClientHeight_;
    bool destroyed_ = false;
};

} // namespace toolkit
