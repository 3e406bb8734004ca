#include "Menus.h"

#include "Application.h"
#include "Control.h"

#include <QAbstractScrollArea>

namespace toolkit {

TMenuItem::TMenuItem(TComponent* owner, const std::string& name, const std::string& caption)
    : TComponent(owner), caption_(caption), action_(new QAction)
{
    Name = name;
    action_->setObjectName(ToQString(name));
    // A separator is a line: it shows no text, and a screen reader reads none.
    if (caption == "-")
        action_->setSeparator(true);
    else
        action_->setText(ToQString(caption));
    QObject::connect(action_, &QAction::triggered, action_, [this] {
        // Qt flips a checkable action on its own; the mark is the handler's to change.
        action_->setChecked(checked_);
        Fire(OnClick, static_cast<TObject*>(this));
    });
}

TMenuItem::~TMenuItem()
{
    delete submenu_;
    delete action_;
}

void TMenuItem::SetChecked(bool on)
{
    checked_ = on;
    // Only a checked entry is checkable, so an unchecked one shows no empty box.
    action_->setCheckable(on);
    action_->setChecked(on);
}

void TMenuItem::Add(TMenuItem* item)
{
    if (!submenu_) {
        submenu_ = new QMenu(action_->text());
        action_->setMenu(submenu_);
    }
    submenu_->addAction(item->Action());
}

void TMenuItem::Click()
{
    Fire(OnClick, static_cast<TObject*>(this));
}

TMainMenu::TMainMenu(TComponent* owner, QMenuBar* bar) : TComponent(owner), bar_(bar) {}

void TMainMenu::Add(TMenuItem* item)
{
    bar_->addAction(item->Action());
}

TPopupMenu::TPopupMenu(TComponent* owner, const std::string& name) : TComponent(owner), menu_(new QMenu)
{
    Name = name;
    menu_->setObjectName(ToQString(name));
}

TPopupMenu::~TPopupMenu()
{
    delete menu_;
}

void TPopupMenu::Add(TMenuItem* item)
{
    menu_->addAction(item->Action());
}

void TPopupMenu::Popup(const QPoint& globalPos)
{
    menu_->popup(globalPos);
}

void TPopupMenu::AttachTo(QWidget* control)
{
    control->setContextMenuPolicy(Qt::CustomContextMenu);
    QWidget* area = control;
    if (auto* scroll = qobject_cast<QAbstractScrollArea*>(control))
        area = scroll->viewport();
    QObject::connect(control, &QWidget::customContextMenuRequested, menu_,
                     [this, area](const QPoint& pos) { Popup(area->mapToGlobal(pos)); });
}

} // namespace toolkit
