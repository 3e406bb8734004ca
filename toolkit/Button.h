// Push buttons. TButton: a caption with an access key ("&Add >>": Alt+A clicks it). TBitBtn: a
// button showing a glyph, a 32 x 16 bitmap of two 16 x 16 images side by side (enabled, then
// greyed for disabled) whose bottom-left pixel's colour is transparent.
#pragma once

#include "Control.h"

#include <QImage>
#include <QPixmap>
#include <QPushButton>

#include <functional>

namespace toolkit {

class TButton : public TControl<QPushButton> {
public:
    TButton(TComponent* owner, QWidget* parent);

    void SetCaption(const std::string& caption);
    const std::string& Caption() const { return caption_; }
    void SetEnabled(bool on) { setEnabled(on); }
    bool Enabled() const { return isEnabled(); }
    // Raises OnClick as a click by the user would.
    void Click();

    std::function<void(TObject* Sender)> OnClick;

private:
    std::string caption_;
};

class TBitBtn : public TButton {
public:
    TBitBtn(TComponent* owner, QWidget* parent);

    void SetGlyph(const QImage& glyph);
    // The image that is drawn now: the first half when enabled, the second when disabled.
    const QPixmap& CurrentGlyph() const { return isEnabled() ? enabled_ : disabled_; }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QPixmap enabled_;
    QPixmap disabled_;
};

} // namespace toolkit
