// TTrackBar: a horizontal slider whose OnChange fires only for the user's own moves: every step
// of a drag, its release, a click in the channel, every key that moves it, and a value set
// through a screen reader. Setting Position from the program never raises it.
// A step (a key, a click in the channel) counts from Origin, where what the slider shows really
// is (the slider's position lags it); a step of size 0 is no move and raises nothing.
// For a screen reader it is a slider whose value reads as ValueText; the program's moves reach it
// as value changes at most once every kValueEventInterval, the user's own at once.
// A new position repaints only where the thumb was and where it is, and nothing while the thumb
// stays on the same pixels: a track's position moves it a pixel every second or so.
#pragma once

#include "Control.h"

#include <QSlider>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace toolkit {

class TTrackBar : public TControl<QSlider> {
public:
    static constexpr std::chrono::seconds kValueEventInterval{5};

    TTrackBar(TComponent* owner, QWidget* parent);

    // While the user drags, the position under the thumb.
    int Position() const { return sliderPosition(); }
    // Clamped to [Min, Max]; never raises OnChange.
    void SetPosition(int position);
    void SetRange(int min, int max) { setRange(min, max); }
    int Max() const { return maximum(); }
    void SetLineSize(int n) { setSingleStep(n); }
    void SetPageSize(int n) { setPageStep(n); }

    // The user moves the slider to position (clamped), as a screen reader sets its value.
    void MoveByUser(int position);

    std::function<void(TObject* Sender)> OnChange;
    // Where steps count from, in positions with their fraction; unassigned or nullopt: the
    // position shown.
    std::function<std::optional<double>()> Origin;
    // The value as a screen reader reads it; unassigned: the position's number.
    std::function<std::string()> ValueText;
    // The clock that paces the program's value changes; tests set their own.
    std::function<std::chrono::steady_clock::time_point()> Now = [] { return std::chrono::steady_clock::now(); };

    // While the program sets the position quietly: its value change is not sent.
    bool Quiet() const { return quiet_; }

    // Where the thumb is drawn for the position shown.
    QRect ThumbRect() const;

protected:
    void sliderChange(SliderChange change) override;
    void paintEvent(QPaintEvent* e) override;

private:
    // Decides whether the action Qt has just applied to the slider's position is a move.
    void actionTaken(int action);
    void userMoved();

    // Where the thumb was last painted; empty before the first paint.
    QRect paintedThumb_;
    bool quiet_ = false;
    bool valueSent_ = false;
    std::chrono::steady_clock::time_point valueSentAt_;
};

} // namespace toolkit
