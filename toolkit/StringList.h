// A list of texts that a component owns and hands to its users' event handlers.
#pragma once

#include <string>
#include <vector>

namespace toolkit {

class TStrings {
public:
    virtual ~TStrings() = default;

    int Count() const { return int(items_.size()); }
    const std::string& operator[](int index) const { return items_.at(std::size_t(index)); }
    const std::string& Strings(int index) const { return items_.at(std::size_t(index)); }
    int Add(const std::string& s)
    {
        items_.push_back(s);
        return Count() - 1;
    }
    void Clear() { items_.clear(); }
    const std::vector<std::string>& Items() const { return items_; }

private:
    std::vector<std::string> items_;
};

class TStringList : public TStrings {};

} // namespace toolkit
