// TNotice: what a screen reader announces without the focus moving. It never shows on screen; to
// assistive technology it is a notification, named by the last text said, and each text said
// shows it anew: AT-SPI carries that as the notification's showing state, which Orca speaks
// ("notification PAUSED"). A name change alone is spoken only for the object with the focus.
#pragma once

#include "Control.h"

#include <string>

namespace toolkit {

class TNotice : public TControl<QWidget> {
public:
    TNotice(TComponent* owner, QWidget* parent);

    // Announces text; an empty one says nothing.
    void Say(const std::string& text);
    // The text said last, or the one set before anything was said.
    const std::string& Text() const { return text_; }
    // Sets the text without announcing it.
    void SetText(const std::string& text) { text_ = text; }

private:
    std::string text_;
};

} // namespace toolkit
