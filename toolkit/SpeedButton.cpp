#include "SpeedButton.h"

#include "Application.h"

#include <QEvent>

namespace toolkit {

TSpeedButton::TSpeedButton(TComponent* owner, QWidget* parent) : TControl<QToolButton>(owner, parent)
{
    setCheckable(true);
    setFocusPolicy(Qt::NoFocus);
    setToolButtonStyle(Qt::ToolButtonTextOnly);
    // Every flip by the user comes as toggled(): a click, and the accessibility actions (Toggle
    // flips the button without a click), so all of them reach the one handler.
    QObject::connect(this, &QToolButton::toggled, this, [this] {
        if (!settingDown_)
            Fire(OnClick, static_cast<TObject*>(this));
    });
}

void TSpeedButton::SetDown(bool down)
{
    settingDown_ = true;
    setChecked(down);
    settingDown_ = false;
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
