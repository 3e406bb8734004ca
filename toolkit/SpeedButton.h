// TSpeedButton: a latching button that never takes the focus. Each click of the mouse, and a
// screen reader's Press or Toggle action, flips it between down and up, then raises OnClick. Its
// access key raises OnClick without flipping it, so a handler that reads Down sees the state the
// button already had. SetDown from the program raises nothing.
#pragma once

#include "Control.h"

#include <QToolButton>

#include <functional>

namespace toolkit {

class TSpeedButton : public TControl<QToolButton> {
public:
    TSpeedButton(TComponent* owner, QWidget* parent);

    void SetCaption(const std::string& caption);
    const std::string& Caption() const { return caption_; }
    bool Down() const { return isChecked(); }
    void SetDown(bool down);

    std::function<void(TObject* Sender)> OnClick;

protected:
    bool event(QEvent* e) override;

private:
    std::string caption_;
    bool settingDown_ = false;
};

} // namespace toolkit
