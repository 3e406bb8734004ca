/*
 * Keeps the ownership tree: a component enters its owner's list when built and leaves it when
 * destroyed, and the state bits spread down that tree. BeginLoading marks an owner before what it
 * owns, while EndLoading finishes the owned components first, so an owner's Loaded can rely on
 * theirs having run.
 */
#include "Component.h"

#include <algorithm>

namespace toolkit {

TComponent::TComponent(TComponent* owner) : owner_(owner)
{
    if (owner_)
        owner_->insertComponent(this);
}

TComponent::~TComponent()
{
    // Marks the whole subtree before any of it is freed, so the destructors of owned components
    // already see Destroying.
    Destroy();
    // Owned components go in reverse order of creation, as a form tears down its controls.
    while (!components_.empty()) {
        TComponent* c = components_.back();
        components_.pop_back();
        // Cut the link first, or the child's destructor would call removeComponent on the list
        // being emptied here.
        c->owner_ = nullptr;
        delete c;
    }
    if (owner_)
        owner_->removeComponent(this);
}

void TComponent::SetState(TComponentStateFlag f, bool on)
{
    if (on)
        state_ |= unsigned(f);
    else
        state_ &= ~unsigned(f);
}

void TComponent::BeginLoading()
{
    SetState(TComponentStateFlag::Loading, true);
    for (TComponent* c : components_)
        c->BeginLoading();
}

void TComponent::EndLoading()
{
    // Copy: Loaded may create or free components.
    const auto owned = components_;
    for (TComponent* c : owned)
        if (c->Loading())
            c->EndLoading();
    if (Loading())
        Loaded();
}

void TComponent::Loaded()
{
    // An override has to call this, or Loading stays set after EndLoading.
    SetState(TComponentStateFlag::Loading, false);
}

void TComponent::Destroy()
{
    if (Destroying())
        return;
    SetState(TComponentStateFlag::Destroying, true);
    for (TComponent* c : components_)
        c->Destroy();
}

void TComponent::insertComponent(TComponent* c)
{
    components_.push_back(c);
}

void TComponent::removeComponent(TComponent* c)
{
    components_.erase(std::remove(components_.begin(), components_.end(), c), components_.end());
}

} // namespace toolkit
