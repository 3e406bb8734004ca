// TLabel: static text. With AutoSize it takes the width of its text; right-aligned, it keeps its
// right edge where it is as the text grows or shrinks. A label may name a control (its focus
// control): a screen reader then calls that control by the label's text.
#pragma once

#include "Control.h"

#include <QLabel>

namespace toolkit {

class TLabel : public TControl<QLabel> {
public:
    TLabel(TComponent* owner, QWidget* parent);

    void SetCaption(const std::string& caption);
    const std::string& Caption() const { return caption_; }

    void SetAutoSize(bool on);
    bool AutoSize() const { return autoSize_; }
    // Right alignment: text drawn against the right edge, and AutoSize keeps that edge fixed.
    void SetRightAligned(bool on);

    // Text and background colours, and the font by family and character height in pixels.
    void SetColors(const QColor& text, const QColor& background);
    void SetFontSpec(const QString& family, int pixelHeight, bool bold = false);

    // The control this label names, nullptr for none: a screen reader calls it by the caption
    // and finds the label as its label.
    void SetFocusControl(QWidget* control);
    QWidget* FocusControl() const { return buddy(); }

    // For a label whose text alone says nothing ("00:04:05"): a screen reader reads the title
    // before the text ("Duration 00:04:05"). Empty: the text alone.
    void SetTitle(const std::string& title);

private:
    void adjust();
    void nameForReaders();

    std::string caption_;
    std::string title_;
    bool autoSize_ = false;
    bool right_ = false;
};

} // namespace toolkit
