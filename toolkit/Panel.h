// TPanel: a plain container with a background colour and a centred caption; TBevel: a single
// etched line along the bottom edge of its box; TImage: a picture centred in its box.
#pragma once

#include "Control.h"

#include <QFrame>
#include <QLabel>
#include <QPixmap>

namespace toolkit {

class TPanel : public TControl<QFrame> {
public:
    TPanel(TComponent* owner, QWidget* parent);

    void SetCaption(const std::string& caption);
    const std::string& Caption() const { return caption_; }
    void SetColor(const QColor& background);

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    std::string caption_;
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

    // Shows the picture centred; with AutoSize the control takes the picture's size.
    void SetPicture(const QPixmap& picture, bool autoSize);
    const QPixmap& Picture() const { return picture_; }

private:
    QPixmap picture_;
};

} // namespace toolkit
