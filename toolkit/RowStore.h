// The rows of a list control: caption bytes and the selected mark, in a gap buffer.
// The list operations work along the rows in one direction (Move up inserts at i-1 and deletes
// at i+1 for rising i; Delete and Move down walk downward), so the gap follows them and a whole
// pass costs O(rows) instead of O(rows) per insert or delete.
#pragma once

#include <string>
#include <vector>

namespace toolkit {

struct TRow {
    std::string Caption;   // exact bytes; only the display converts them
    bool Selected = false;
};

class TRowStore {
public:
    int Count() const { return int(buf_.size() - gapLen()); }
    int SelCount() const { return selCount_; }

    const TRow& At(int i) const { return buf_[physical(i)]; }
    void SetCaption(int i, std::string caption) { buf_[physical(i)].Caption = std::move(caption); }
    // Returns whether the mark changed.
    bool SetSelected(int i, bool on);

    // Inserts before index i; i == Count() appends.
    void Insert(int i, TRow row);
    void Append(TRow row) { Insert(Count(), std::move(row)); }
    void Delete(int i);
    void Clear();
    void Reserve(int n);

private:
    size_t gapLen() const { return gapEnd_ - gapStart_; }
    size_t physical(int i) const { return size_t(i) < gapStart_ ? size_t(i) : size_t(i) + gapLen(); }
    void moveGapTo(size_t i);

    // buf_[gapStart_, gapEnd_) is the gap: rows there are empty and not counted.
    std::vector<TRow> buf_;
    size_t gapStart_ = 0;
    size_t gapEnd_ = 0;
    int selCount_ = 0;
};

} // namespace toolkit
