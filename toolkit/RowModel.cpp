/*
 * Presents a row store to Qt views as a table and turns changes into the signals views need. A
 * change to the rows announces itself, except between BeginUpdate and EndUpdate, where one model
 * reset covers the whole batch. Selected marks live in the rows and are published through
 * SelectedRole; captions, the note and the icon come from column 0.
 */
#include "RowModel.h"

#include <algorithm>

namespace toolkit {

TRowModel::TRowModel(QObject* parent) : QAbstractTableModel(parent) {}

void TRowModel::SetCaption(int i, std::string caption)
{
    store_.SetCaption(i, std::move(caption));
    if (!Updating())
        emit dataChanged(index(i, 0), index(i, 0));
}

void TRowModel::SetSelected(int i, bool on)
{
    if (store_.SetSelected(i, on) && !Updating())
        marksChanged(i, i);
}

void TRowModel::Add(std::string caption)
{
    Insert(Count(), std::move(caption));
}

void TRowModel::Insert(int i, std::string caption, bool selected)
{
    // Qt requires the begin call before the rows change and the end call after, so that views can
    // move their persistent indexes. An index equal to Count() appends.
    if (!Updating())
        beginInsertRows({}, i, i);
    store_.Insert(i, TRow{std::move(caption), selected});
    if (!Updating())
        endInsertRows();
}

void TRowModel::Delete(int i)
{
    if (!Updating())
        beginRemoveRows({}, i, i);
    store_.Delete(i);
    if (!Updating())
        endRemoveRows();
}

void TRowModel::Clear()
{
    if (!Updating())
        beginResetModel();
    store_.Clear();
    if (!Updating())
        endResetModel();
}

void TRowModel::BeginUpdate()
{
    // Views must not read the rows while they change, so the reset begins with the batch.
    if (updates_++ == 0)
        beginResetModel();
}

void TRowModel::EndUpdate()
{
    // An unmatched call is ignored, which keeps the counter from going below zero.
    if (updates_ == 0)
        return;
    // Batches may nest: after two BeginUpdate calls the first EndUpdate goes from 2 to 1 and stays
    // silent, and the second ends the reset.
    if (--updates_ == 0)
        endResetModel();
}

// Marks first to last inclusive and clears the other rows, then sends one signal for the whole
// list instead of one per row.
void TRowModel::SelectOnly(int first, int last)
{
    const int n = Count();
    for (int i = 0; i < n; ++i)
        store_.SetSelected(i, i >= first && i <= last);
    if (!Updating() && n > 0)
        marksChanged(0, n - 1);
}

void TRowModel::SetAllSelected(bool on)
{
    // Clearing passes the empty range 1 to 0, which no row satisfies; selecting all of three rows
    // passes 0 to 2.
    SelectOnly(on ? 0 : 1, on ? Count() - 1 : 0);
}

void TRowModel::SetNote(int row, const std::string& note)
{
    const int before = noteRow_;
    // With -1 no row matches in data(), so an empty note removes the old one.
    noteRow_ = note.empty() ? -1 : row;
    note_ = QString::fromUtf8(note.data(), qsizetype(note.size()));
    if (Updating())
        return;
    // Both the row that loses the note and the row that gains it are refreshed. The old row may
    // have been deleted since, hence the range check.
    for (int r : {before, noteRow_})
        if (r >= 0 && r < Count())
            emit dataChanged(index(r, 0), index(r, 0), {Qt::AccessibleDescriptionRole});
}

void TRowModel::SetColumns(const QStringList& headers)
{
    beginResetModel();
    headers_ = headers;
    endResetModel();
}

void TRowModel::marksChanged(int first, int last)
{
    emit dataChanged(index(first, 0), index(last, columnCount() - 1), {SelectedRole});
}

int TRowModel::rowCount(const QModelIndex& parent) const
{
    // Rows have no children; a tree view asks with a row as parent and must get 0, or it would
    // nest the list inside itself.
    return parent.isValid() ? 0 : Count();
}

int TRowModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(headers_.size());
}

QVariant TRowModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= Count())
        return {};
    // Answered before the column test, because the mark belongs to the whole row.
    if (role == SelectedRole)
        return Selected(index.row());
    if (index.column() != 0)
        return {};
    if (role == Qt::AccessibleDescriptionRole)
        return index.row() == noteRow_ ? note_ : QString();
    if (role == Qt::DisplayRole || (role == Qt::ToolTipRole && captionTips_)) {
        // Names that are not valid UTF-8 are shown with replacement characters; the row keeps its bytes.
        const std::string& c = Caption(index.row());
        return QString::fromUtf8(c.data(), qsizetype(c.size()));
    }
    if (role == Qt::DecorationRole && !decoration_.isNull())
        return decoration_;
    return {};
}

QVariant TRowModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < headers_.size())
        return headers_[section];
    return {};
}

Qt::ItemFlags TRowModel::flags(const QModelIndex& index) const
{
    // Selectable for Qt's selection model, which mirrors the marks for assistive technology.
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

} // namespace toolkit
