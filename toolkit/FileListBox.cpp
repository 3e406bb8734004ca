#include "FileListBox.h"

#include "DrawnIcon.h"

#include "platform/Collation.h"
#include "platform/CurrentDirectory.h"
#include "platform/FindFile.h"
#include "platform/LastError.h"
#include "platform/Text.h"

#include <QCollator>
#include <QLocale>
#include <QPainter>

#include <algorithm>
#include <stdexcept>

namespace toolkit {

namespace {

// The generic document shown before every name: 16 x 15, a page with a folded corner, drawn for
// the screen's scale. The lines run through pixel centres, so at 1x and 2x they fill whole pixels.
QIcon documentGlyph()
{
    return DrawnIcon([](const QSize& pixels, qreal scale, QIcon::Mode) {
        QImage canvas = PictureCanvas(pixels, scale);
        QPainter p(&canvas);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(qreal(pixels.width()) / scale / 16, qreal(pixels.height()) / scale / 15);
        p.setPen(QPen(Qt::black, 1.0));
        p.setBrush(Qt::white);
        p.drawPolygon(QPolygonF({QPointF(3.5, 0.5), QPointF(9.5, 0.5), QPointF(12.5, 3.5), QPointF(12.5, 14.5),
                                 QPointF(3.5, 14.5)}));
        p.drawPolyline(QPolygonF({QPointF(9.5, 0.5), QPointF(9.5, 3.5), QPointF(12.5, 3.5)}));
        p.setPen(QPen(QColor(128, 128, 128), 1.0));
        for (int y = 6; y <= 12; y += 2)
            p.drawLine(QPointF(5.5, y + 0.5), QPointF(10.5, y + 0.5));
        return canvas;
    });
}

} // namespace

std::vector<std::string> SortedFileNames(const std::string& folder, const std::string& mask)
{
    // Names only: the kinds the folder's listing tells leave out folders without a look at each
    // entry; hidden names are left out as well.
    std::vector<std::string> names = platform::ListFileNames(folder, mask);

    // One collation key per name, then a sort of the keys: n conversions instead of n log n.
    // The C locale's collator keys ignore the case setting, so there the key is the case-folded name.
    QCollator collator(QLocale::system());
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    const bool plainLocale = collator.locale().language() == QLocale::C;
    auto display = [&](size_t i) { return QString::fromUtf8(names[i].data(), qsizetype(names[i].size())); };
    std::vector<size_t> order(names.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    if (plainLocale) {
        std::vector<QString> keys(names.size());
        for (size_t i = 0; i < names.size(); ++i)
            keys[i] = display(i).toCaseFolded();
        std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            const int c = keys[a].compare(keys[b]);
            return c != 0 ? c < 0 : names[a] < names[b];
        });
    } else {
        std::vector<QCollatorSortKey> keys;
        keys.reserve(names.size());
        for (size_t i = 0; i < names.size(); ++i)
            keys.push_back(collator.sortKey(display(i)));
        std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            const int c = keys[a].compare(keys[b]);
            return c != 0 ? c < 0 : names[a] < names[b];
        });
    }
    std::vector<std::string> sorted;
    sorted.reserve(names.size());
    for (size_t i : order)
        sorted.push_back(std::move(names[i]));
    return sorted;
}

TFileListBox::TFileListBox(TComponent* owner, QWidget* parent)
    : TRowView<QListView>(owner, parent, true), directory_(platform::GetCurrentDirectoryA())
{
    setViewMode(QListView::ListMode);
    setFlow(QListView::TopToBottom);
    setUniformItemSizes(true);
    setFocusPolicy(Qt::StrongFocus);
    setIconSize(QSize(16, 15));
    Items().SetDecoration(documentGlyph());
    delegate_->SetRowHeight(itemHeight_);
}

void TFileListBox::SetDirectory(const std::string& folder)
{
    if (platform::lstrcmpiA(folder, directory_) == 0)
        return;
    if (!platform::SetCurrentDirectoryA(folder))
        throw std::runtime_error(platform::ErrorText(platform::GetLastError()) + ".");
    directory_ = folder;
    Update();
}

void TFileListBox::SetMask(const std::string& mask)
{
    if (mask == mask_)
        return;
    mask_ = mask;
    Update();
}

void TFileListBox::SetItemHeight(int pixels)
{
    itemHeight_ = pixels;
    delegate_->SetRowHeight(pixels);
    doItemsLayout();
}

void TFileListBox::Update()
{
    if (Loading())
        return;
    std::vector<std::string> names = SortedFileNames(directory_, mask_);
    TRowModel& rows = Items();
    rows.BeginUpdate();
    rows.Clear();
    rows.Reserve(int(names.size()));
    for (std::string& name : names)
        rows.Add(std::move(name));
    rows.EndUpdate();
    // Another folder's rows: the focus frame starts afresh.
    SetFocusedRow(-1);
}

void TFileListBox::Loaded()
{
    TComponent::Loaded();
    Update();
}

} // namespace toolkit
