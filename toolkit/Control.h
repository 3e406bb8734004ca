// What every visual control shares: it is a Qt widget and a component of its form, sits at a
// place and size in its parent's client pixels, and may carry a hint shown as a tooltip. A screen
// reader names it by its text, its label (TLabel::SetFocusControl) or its accessible name, and
// reads its hint as its description.
#pragma once

#include "Component.h"

#include <QString>
#include <QWidget>

#include <string>

namespace toolkit {

inline QString ToQString(const std::string& s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

inline std::string ToStdString(const QString& s)
{
    const QByteArray b = s.toUtf8();
    return std::string(b.constData(), size_t(b.size()));
}

template <class Widget>
class TControl : public Widget, public TComponent {
public:
    TControl(TComponent* owner, QWidget* parent) : Widget(parent), TComponent(owner) {}

    void SetBounds(int left, int top, int width, int height) { this->setGeometry(left, top, width, height); }
    int Left() const { return this->x(); }
    int Top() const { return this->y(); }
    int Width() const { return this->width(); }
    int Height() const { return this->height(); }

    // The hint is shown as a tooltip while the pointer rests on the control; empty shows none.
    void SetHint(const std::string& hint)
    {
        hint_ = hint;
        this->setToolTip(ToQString(hint));
    }
    const std::string& Hint() const { return hint_; }

    // The name a screen reader gives a control that shows no text of its own, such as a picture.
    void SetAccessibleName(const std::string& name) { this->setAccessibleName(ToQString(name)); }

    void SetName(const std::string& name)
    {
        Name = name;
        this->setObjectName(ToQString(name));
    }

private:
    std::string hint_;
};

} // namespace toolkit
