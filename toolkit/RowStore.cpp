#include "RowStore.h"

#include <algorithm>
#include <utility>

namespace toolkit {

bool TRowStore::SetSelected(int i, bool on)
{
    TRow& r = buf_[physical(i)];
    if (r.Selected == on)
        return false;
    r.Selected = on;
    selCount_ += on ? 1 : -1;
    return true;
}

void TRowStore::moveGapTo(size_t i)
{
    // Without a gap nothing moves (and a row must never be moved onto itself).
    if (gapLen() == 0) {
        gapStart_ = gapEnd_ = i;
        return;
    }
    if (i < gapStart_) {
        // Rows [i, gapStart_) move to the end of the gap.
        std::move_backward(buf_.begin() + std::ptrdiff_t(i), buf_.begin() + std::ptrdiff_t(gapStart_),
                           buf_.begin() + std::ptrdiff_t(gapEnd_));
        gapEnd_ -= gapStart_ - i;
        gapStart_ = i;
    } else if (i > gapStart_) {
        // Rows after the gap up to logical i move to its start.
        const size_t n = i - gapStart_;
        std::move(buf_.begin() + std::ptrdiff_t(gapEnd_), buf_.begin() + std::ptrdiff_t(gapEnd_ + n),
                  buf_.begin() + std::ptrdiff_t(gapStart_));
        gapStart_ += n;
        gapEnd_ += n;
    }
}

void TRowStore::Reserve(int n)
{
    if (buf_.size() >= size_t(n))
        return;
    moveGapTo(size_t(Count()));
    buf_.resize(size_t(n));
    gapEnd_ = buf_.size();
}

void TRowStore::Insert(int i, TRow row)
{
    if (gapLen() == 0) {
        // Grow the gap at the end, then bring it to i.
        moveGapTo(buf_.size());
        const size_t extra = std::max<size_t>(16, buf_.size() / 2);
        buf_.resize(buf_.size() + extra);
        gapEnd_ = buf_.size();
    }
    moveGapTo(size_t(i));
    if (row.Selected)
        ++selCount_;
    buf_[gapStart_++] = std::move(row);
}

void TRowStore::Delete(int i)
{
    moveGapTo(size_t(i));
    TRow& r = buf_[gapEnd_];
    if (r.Selected)
        --selCount_;
    r = TRow{};
    ++gapEnd_;
}

void TRowStore::Clear()
{
    buf_.clear();
    gapStart_ = gapEnd_ = 0;
    selCount_ = 0;
}

} // namespace toolkit
