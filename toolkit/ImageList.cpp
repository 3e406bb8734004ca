/*
 * Supplies icons by index and composes a tree node's normal and selected looks with an overlay on
 * top. Lookups go through source(), which picks the shared source while one is set and the list's
 * own store otherwise. New images and overlay settings go to the own store alone and are refused
 * while sharing. NodeIcon caches what it composes, and the cache is dropped when an overlay or the
 * source changes.
 */
#include "ImageList.h"

#include "DrawnIcon.h"

#include <QPainter>

namespace toolkit {

class TImageList::OwnSource : public TImageSource {
public:
    int Count() const override { return int(icons.size()); }
    QIcon Icon(int index) const override
    {
        return index >= 0 && index < Count() ? icons[std::size_t(index)] : QIcon();
    }
    int OverlayImage(int overlay) const override
    {
        return overlay >= 0 && overlay < MaxOverlays ? overlays[std::size_t(overlay)] : -1;
    }

    std::vector<QIcon> icons;
    // Slots start at -1 for "unset", since 0 is a valid image index.
    std::vector<int> overlays = std::vector<int>(MaxOverlays, -1);
};

TImageList::TImageList() : own_(std::make_unique<OwnSource>()) {}

TImageList::~TImageList() = default;

const TImageSource& TImageList::source() const
{
    return shared_ ? *shared_ : static_cast<const TImageSource&>(*own_);
}

int TImageList::Count() const
{
    return source().Count();
}

QIcon TImageList::Icon(int index) const
{
    return source().Icon(index);
}

int TImageList::Add(const QIcon& icon)
{
    if (shared_)
        return -1;
    own_->icons.push_back(icon);
    return own_->Count() - 1;
}

bool TImageList::Overlay(int imageIndex, int overlay)
{
    if (shared_ || overlay < 0 || overlay >= MaxOverlays || imageIndex < 0 || imageIndex >= own_->Count())
        return false;
    own_->overlays[std::size_t(overlay)] = imageIndex;
    // Composed icons hold a copy of the old mark, so they must be built again.
    cache_.clear();
    return true;
}

int TImageList::OverlayImage(int overlay) const
{
    return source().OverlayImage(overlay);
}

void TImageList::ShareImages(const TImageSource* source)
{
    // Only the pointer is kept, so the source must outlive its use here. Own images stay stored
    // meanwhile.
    shared_ = source;
    cache_.clear();
}

QIcon TImageList::NodeIcon(int image, int selectedImage, int overlay) const
{
    if (image < 0 && selectedImage < 0)
        return QIcon();
    // Indexes are small; three 21-bit fields make the key, with -1 mapped to 0.
    const auto field = [](int v) { return std::uint64_t(std::uint32_t(v + 1) & 0x1FFFFF); };
    // Image 2, selected image 3 and overlay -1 give the fields 3, 4 and 0, so the key is 3 + (4 <<
    // 21) = 8388611.
    const std::uint64_t key = field(image) | field(selectedImage) << 21 | field(overlay) << 42;
    auto it = cache_.find(key);
    if (it != cache_.end())
        return it->second;
    // Composed when painted, from the images themselves at the screen's scale: a theme's icon
    // keeps the detail it has for that scale.
    const int size = size_;
    const QIcon normal = Icon(image);
    const QIcon selected = Icon(selectedImage);
    const QIcon mark = Icon(OverlayImage(overlay));
    // Painting happens later, so the icons and the size are captured by value and the lambda does
    // not depend on this list.
    QIcon icon = DrawnIcon([=](const QSize& pixels, qreal scale, QIcon::Mode mode) {
        QImage canvas = PictureCanvas(pixels, scale);
        QPainter p(&canvas);
        const QRect box(0, 0, size, size);
        // The selected look comes from choosing another base image, so that image is painted in
        // normal mode without a further selection tint.
        const QIcon::Mode shown = mode == QIcon::Disabled ? QIcon::Disabled : QIcon::Normal;
        const QIcon& base = mode == QIcon::Selected ? selected : normal;
        if (!base.isNull())
            base.paint(&p, box, Qt::AlignCenter, shown);
        if (!mark.isNull())
            mark.paint(&p, box, Qt::AlignCenter, shown);
        return canvas;
    });
    cache_.emplace(key, icon);
    return icon;
}

} // namespace toolkit
