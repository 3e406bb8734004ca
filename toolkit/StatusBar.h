// TStatusBar with one simple panel: a sunken strip showing SimpleText, no size grip.
// The form keeps it docked to the bottom edge of its client area. A screen reader finds it as a
// status bar named by its text, and hears each new text as it comes, through the notice it is
// given (a name change alone is spoken only for the object with the focus).
#pragma once

#include "Control.h"
#include "Notice.h"

#include <QFrame>

#include <functional>

namespace toolkit {

class TStatusBar : public TControl<QFrame> {
public:
    TStatusBar(TComponent* owner, QWidget* parent);

    void SetSimpleText(const std::string& text);
    const std::string& SimpleText() const { return text_; }

    // Says every new text; nullptr: none.
    void SetNotice(TNotice* notice) { notice_ = notice; }

    // Raised after SimpleText changes to another text.
    std::function<void(TObject* Sender)> OnChange;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    std::string text_;
    TNotice* notice_ = nullptr;
};

} // namespace toolkit
