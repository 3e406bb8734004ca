// Menus: the menu bar (TMainMenu), context menus (TPopupMenu) and their entries (TMenuItem).
// An entry shows a plain check mark while Checked is on and nothing while it is off; choosing it
// never changes Checked by itself: only the handler does.
#pragma once

#include "Component.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>

#include <functional>
#include <string>

namespace toolkit {

class TMenuItem : public TComponent {
public:
    // A caption of "-" makes a separator.
    TMenuItem(TComponent* owner, const std::string& name, const std::string& caption);
    ~TMenuItem() override;

    QAction* Action() const { return action_; }
    const std::string& Caption() const { return caption_; }
    void SetEnabled(bool on) { action_->setEnabled(on); }
    bool Enabled() const { return action_->isEnabled(); }
    void SetChecked(bool on);
    bool Checked() const { return checked_; }

    // Makes this entry open a sub-menu holding item, after the entries already there.
    void Add(TMenuItem* item);
    QMenu* SubMenu() const { return submenu_; }

    // Raises OnClick as choosing the entry would.
    void Click();

    std::function<void(TObject* Sender)> OnClick;

private:
    std::string caption_;
    bool checked_ = false;
    QPointer<QAction> action_;
    QPointer<QMenu> submenu_;
};

class TMainMenu : public TComponent {
public:
    TMainMenu(TComponent* owner, QMenuBar* bar);

    void Add(TMenuItem* item);
    QMenuBar* Bar() const { return bar_; }

private:
    QMenuBar* bar_;
};

class TPopupMenu : public TComponent {
public:
    TPopupMenu(TComponent* owner, const std::string& name);
    ~TPopupMenu() override;

    void Add(TMenuItem* item);
    QMenu* Menu() const { return menu_; }
    // Opens the menu at a screen point.
    void Popup(const QPoint& globalPos);
    // A right click in control (its viewport, for a scrolling list) opens this menu.
    void AttachTo(QWidget* control);

private:
    QPointer<QMenu> menu_;
};

} // namespace toolkit
