#include "SpeedButton.h"

#include "Application.h"

#include <QEvent>

namespace toolkit {

TSpeedButton::TSpeedButton(TComponent* owner, QWidget* parent) : TControl<QToolButton>(owner, parent)
{
    setCheckable(true);
    setFocusPolicy(Qt::NoFocus);
    setToolButtonStyle(Qt::ToolButtonTextOnly);
    // The mouse flips the check state before clicked() arrives.
    QObject::connect(this, &QToolButton::clicked, this, [this] { Fire(OnClick, static_cast<TObject*>(this)); });
}

void TSpeedButton::SetCaption(const std::string& caption)
{
    caption_ = caption;
    setText(ToQString(caption));
}

bool TSpeedButton::event(QEvent* e)
{
    if (e->type() == QEvent::Shortcut) {
        // The access key: the click without the flip.
        if (isEnabled())
            Fire(OnClick, static_cast<TObject*>(this));
        return true;
    }
    return QToolButton::event(e);
}

} // namespace toolkit
