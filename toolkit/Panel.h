// TPanel: a plain container with a background colour and a centred caption, unless ShowCaption
// is off; TBevel: a single etched line along the bottom edge of its box; TImage: a picture centred
// in its box, drawn for the scale of the screen it is on.
#pragma once

#include "Control.h"

#include <QFrame>
#include <QLabel>
#include <QIcon>

namespace toolkit {

class TPanel : public TControl<QFrame> {
public:
    TPanel(TComponent* owner, QWidget* parent);

    void SetCaption(const std::string& caption);
    const std::string& Caption() const { return caption_; }
    // Off: the caption stays the panel's property but is never painted.
    void SetShowCaption(bool on);
    bool ShowCaption() const { return showCaption_; }
    void SetColor(const QColor& background);

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    std::string caption_;
    bool showCaption_ = true;
};

class TBevel : public TControl<QWidget> {
public:
    TBevel(TComponent* owner, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* e) override;
};

class TImage : public TControl<QLabel> {
public:
    TImage(TComponent* owner, QWidget* parent);

    // Shows the picture centred at size (logical pixels); with AutoSize the control takes that size.
    void SetPicture(const QIcon& picture, const QSize& size, bool autoSize);
    const QIcon& Picture() const { return picture_; }
    QSize PictureSize() const { return size_; }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QIcon picture_;
    QSize size_;
};

} // namespace toolkit
