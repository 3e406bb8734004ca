#include "ImageList.h"

#include <QPainter>
#include <QPixmap>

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
    cache_.clear();
    return true;
}

int TImageList::OverlayImage(int overlay) const
{
    return source().OverlayImage(overlay);
}

void TImageList::ShareImages(const TImageSource* source)
{
    shared_ = source;
    cache_.clear();
}

QPixmap TImageList::composed(int image, int overlay) const
{
    QPixmap pix(size_, size_);
    pix.fill(Qt::transparent);
    QPainter p(&pix);
    const QIcon base = Icon(image);
    if (!base.isNull())
        base.paint(&p, pix.rect());
    const QIcon mark = Icon(OverlayImage(overlay));
    if (!mark.isNull())
        mark.paint(&p, pix.rect());
    return pix;
}

QIcon TImageList::NodeIcon(int image, int selectedImage, int overlay) const
{
    if (image < 0 && selectedImage < 0)
        return QIcon();
    // Indexes are small; three 21-bit fields make the key, with -1 mapped to 0.
    const auto field = [](int v) { return std::uint64_t(std::uint32_t(v + 1) & 0x1FFFFF); };
    const std::uint64_t key = field(image) | field(selectedImage) << 21 | field(overlay) << 42;
    auto it = cache_.find(key);
    if (it != cache_.end())
        return it->second;
    QIcon icon;
    icon.addPixmap(composed(image, overlay), QIcon::Normal);
    icon.addPixmap(composed(selectedImage, overlay), QIcon::Selected);
    cache_.emplace(key, icon);
    return icon;
}

} // namespace toolkit
