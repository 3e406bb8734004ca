#include "TrackBar.h"

#include "Application.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QStyle>
#include <QStyleOptionSlider>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace toolkit {

namespace {

// What a screen reader sees of the bar: a slider with a value it reads and sets.
class TrackBarAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit TrackBarAccessible(TTrackBar* bar) : QAccessibleWidget(bar, QAccessible::Slider) {}

    TTrackBar* bar() const { return static_cast<TTrackBar*>(widget()); }

    // A quiet change of the program's is no event: Qt drops events of an invalid interface.
    bool isValid() const override { return QAccessibleWidget::isValid() && !bar()->Quiet(); }

    void* interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return bar()->ValueText ? ToQString(bar()->ValueText()) : QString::number(bar()->Position());
        return QAccessibleWidget::text(t);
    }

    QVariant currentValue() const override { return bar()->Position(); }
    void setCurrentValue(const QVariant& value) override { bar()->MoveByUser(value.toInt()); }
    QVariant maximumValue() const override { return bar()->maximum(); }
    QVariant minimumValue() const override { return bar()->minimum(); }
    QVariant minimumStepSize() const override { return 1; }
};

// Beyond the thumb's box a style may draw its shadow or the focus frame.
constexpr int kThumbMargin = 3;

QAccessibleInterface* trackBarAccessible(const QString&, QObject* object)
{
    auto* bar = dynamic_cast<TTrackBar*>(object);
    return bar ? new TrackBarAccessible(bar) : nullptr;
}

} // namespace

TTrackBar::TTrackBar(TComponent* owner, QWidget* parent) : TControl<QSlider>(owner, parent)
{
    static std::once_flag factory;
    std::call_once(factory, [] { QAccessible::installFactory(trackBarAccessible); });
    setOrientation(Qt::Horizontal);
    setTickPosition(QSlider::NoTicks);
    setFocusPolicy(Qt::StrongFocus);
    // actionTriggered comes only from the user's input (mouse, keys, wheel), never from setValue;
    // the position it carries is not yet the value, so a step can still be put right.
    QObject::connect(this, &QAbstractSlider::actionTriggered, this, [this](int action) { actionTaken(action); });
    QObject::connect(this, &QAbstractSlider::sliderReleased, this, [this] { userMoved(); });
}

void TTrackBar::SetPosition(int position)
{
    const auto now = Now();
    quiet_ = valueSent_ && now - valueSentAt_ < kValueEventInterval;
    if (!quiet_ && position != value()) {
        valueSent_ = true;
        valueSentAt_ = now;
    }
    setValue(position);
    quiet_ = false;
}

QRect TTrackBar::ThumbRect() const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    return style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
}

void TTrackBar::sliderChange(SliderChange change)
{
    if (change != SliderValueChange || paintedThumb_.isNull()) {
        QSlider::sliderChange(change);
        return;
    }
    // The groove is drawn up to the thumb, so the strip from where the thumb was to where it is
    // holds all that changes. Every move since the last paint has marked its own strip, so the
    // thumb on screen is always the one last painted.
    const QRect thumb = ThumbRect();
    if (thumb == paintedThumb_)
        return;
    const QRect span = thumb.united(paintedThumb_);
    update(QRect(span.left() - kThumbMargin, 0, span.width() + 2 * kThumbMargin, height()));
}

void TTrackBar::paintEvent(QPaintEvent* e)
{
    paintedThumb_ = ThumbRect();
    QSlider::paintEvent(e);
}

void TTrackBar::MoveByUser(int position)
{
    setValue(position);
    userMoved();
}

void TTrackBar::actionTaken(int action)
{
    int step = 0;
    switch (action) {
    case SliderSingleStepAdd:
        step = singleStep();
        break;
    case SliderSingleStepSub:
        step = -singleStep();
        break;
    case SliderPageStepAdd:
        step = pageStep();
        break;
    case SliderPageStepSub:
        step = -pageStep();
        break;
    default:
        userMoved();
        return;
    }
    if (step == 0) {
        setSliderPosition(value());
        return;
    }
    const double origin = (Origin ? Origin() : std::nullopt).value_or(double(value()));
    setSliderPosition(int(std::clamp(std::lround(origin + step), long(minimum()), long(maximum()))));
    userMoved();
}

void TTrackBar::userMoved()
{
    Fire(OnChange, static_cast<TObject*>(this));
}

} // namespace toolkit
