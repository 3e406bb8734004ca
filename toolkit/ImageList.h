// Image lists: small icons addressed by index, with overlay images that a tree paints over a
// node's icon. A list either holds its own images or shares the images of a source that it does
// not own (the program-wide small-icon list of the shell); destroying it leaves the source alone.
#pragma once

#include <QIcon>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace toolkit {

// Where a list's images come from. Indexes once handed out never change their image.
class TImageSource {
public:
    virtual ~TImageSource() = default;
    virtual int Count() const = 0;
    virtual QIcon Icon(int index) const = 0;              // a null icon outside 0..Count()-1
    virtual int OverlayImage(int overlay) const = 0;      // image index of overlay 0..14, -1 when unset
};

class TImageList {
public:
    static constexpr int MaxOverlays = 15;
    static constexpr int DefaultSize = 16;

    TImageList();
    ~TImageList();
    TImageList(const TImageList&) = delete;
    TImageList& operator=(const TImageList&) = delete;

    int Width() const { return size_; }
    int Height() const { return size_; }

    int Count() const;
    QIcon Icon(int index) const;
    // Adds an image to this list's own images (a sharing list takes none); returns its index or -1.
    int Add(const QIcon& icon);
    // Makes image imageIndex the overlay number overlay (0..14) of this list's own images.
    bool Overlay(int imageIndex, int overlay);
    int OverlayImage(int overlay) const;

    // Shows the images of source, which stays owned elsewhere; nullptr goes back to own images.
    void ShareImages(const TImageSource* source);
    bool SharesImages() const { return shared_ != nullptr; }

    // The icon a tree node shows: image with overlay painted over it, and in the selected mode
    // selectedImage with the same overlay, composed at the scale of the screen it is painted on.
    // Negative indexes show nothing there. Cached.
    QIcon NodeIcon(int image, int selectedImage, int overlay) const;

private:
    class OwnSource;
    const TImageSource& source() const;

    int size_ = DefaultSize;
    std::unique_ptr<OwnSource> own_;
    const TImageSource* shared_ = nullptr;
    mutable std::unordered_map<std::uint64_t, QIcon> cache_;
};

} // namespace toolkit
