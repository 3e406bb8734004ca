// The component model that the window, the folder tree and the player component share:
// an owner that destroys what it owns, a component state, and the Loaded step that runs
// once all settings of a stored layout have been applied.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace toolkit {

class TObject {
public:
    virtual ~TObject() = default;
};

enum class TComponentStateFlag : unsigned { Loading = 1, Designing = 2, Destroying = 4 };

class TComponent : public TObject {
public:
    explicit TComponent(TComponent* owner = nullptr);
    ~TComponent() override;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* Owner() const { return owner_; }
    const std::vector<TComponent*>& Components() const { return components_; }

    std::string Name;

    bool HasState(TComponentStateFlag f) const { return (state_ & unsigned(f)) != 0; }
    bool Loading() const { return HasState(TComponentStateFlag::Loading); }
    bool Designing() const { return HasState(TComponentStateFlag::Designing); }
    bool Destroying() const { return HasState(TComponentStateFlag::Destroying); }
    void SetState(TComponentStateFlag f, bool on);

    // Marks this component and everything it owns as loading, before a layout's settings are applied.
    void BeginLoading();
    // Ends loading: clears the flag and runs Loaded for every owned component, then for this one.
    void EndLoading();

    // Runs once the stored settings have been applied; the base clears the loading state.
    virtual void Loaded();

    // Marks this component and everything it owns as being destroyed.
    void Destroy();

private:
    void insertComponent(TComponent* c);
    void removeComponent(TComponent* c);

    TComponent* owner_ = nullptr;
    std::vector<TComponent*> components_;
    unsigned state_ = 0;
};

} // namespace toolkit
