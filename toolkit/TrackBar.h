// TTrackBar: a horizontal slider whose OnChange fires only for the user's own moves: every step
// of a drag, its release, a click in the channel and every scrolling key, whether or not the
// position changed. Setting Position from the program never raises it.
#pragma once

#include "Control.h"

#include <QSlider>

#include <functional>

namespace toolkit {

class TTrackBar : public TControl<QSlider> {
public:
    TTrackBar(TComponent* owner, QWidget* parent);

    // While the user drags, the position under the thumb.
    int Position() const { return sliderPosition(); }
    // Clamped to [Min, Max]; never raises OnChange.
    void SetPosition(int position);
    void SetRange(int min, int max) { setRange(min, max); }
    int Max() const { return maximum(); }
    void SetLineSize(int n) { setSingleStep(n); }
    void SetPageSize(int n) { setPageStep(n); }

    std::function<void(TObject* Sender)> OnChange;

private:
    void userMoved();
};

} // namespace toolkit
