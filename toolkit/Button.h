// Push buttons. TButton: a caption with an access key ("&Add >>": Alt+A clicks it). TBitBtn: a
// button showing a glyph, a symbol drawn by code in a 16 x 16 box: in an ink that stands on the
// button's face when enabled, greyed when disabled, at the scale of the screen it is on.
#pragma once

#include "Control.h"

#include <QColor>
#include <QPainter>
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

// Draws a symbol in ink on an image of 16 x 16 logical pixels at scale device pixels each; the
// painter works in device pixels, so the symbol can put its edges on whole pixels at every scale.
using TGlyph = std::function<void(QPainter& painter, qreal scale, const QColor& ink)>;

class TBitBtn : public TButton {
public:
    static constexpr int GlyphSize = 16;

    TBitBtn(TComponent* owner, QWidget* parent);

    void SetGlyph(TGlyph glyph);
    // The glyph as it is drawn now, for the button's state, face and screen scale.
    QPixmap CurrentGlyph() const;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QPixmap drawGlyph(qreal scale, bool enabled, const QColor& face) const;

    TGlyph glyph_;
    // The last drawing, kept while scale, state and face stay the same.
    mutable QPixmap kept_;
    mutable qreal keptScale_ = 0;
    mutable bool keptEnabled_ = false;
    mutable QRgb keptFace_ = 0;
};

} // namespace toolkit
