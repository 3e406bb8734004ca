#include "TrackBar.h"

#include "Application.h"

#include <QSignalBlocker>

namespace toolkit {

TTrackBar::TTrackBar(TComponent* owner, QWidget* parent) : TControl<QSlider>(owner, parent)
{
    setOrientation(Qt::Horizontal);
    setTickPosition(QSlider::NoTicks);
    setFocusPolicy(Qt::StrongFocus);
    // actionTriggered comes only from the user's input (mouse, keys, wheel), never from setValue.
    QObject::connect(this, &QAbstractSlider::actionTriggered, this, [this](int) { userMoved(); });
    QObject::connect(this, &QAbstractSlider::sliderReleased, this, [this] { userMoved(); });
}

void TTrackBar::SetPosition(int position)
{
    setValue(position);
}

void TTrackBar::userMoved()
{
    Fire(OnChange, static_cast<TObject*>(this));
}

} // namespace toolkit
