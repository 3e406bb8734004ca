// The item model behind TListView and TFileListBox: the rows live in a TRowStore of our own,
// and Qt's views only read them. Outside a batch every change is published as it happens; a batch
// (BeginUpdate/EndUpdate, nesting) changes only the store and publishes one model reset when the
// outermost batch closes, so the view is laid out and redrawn once.
#pragma once

#include "RowStore.h"

#include <QAbstractTableModel>
#include <QIcon>
#include <QStringList>

#include <string>

namespace toolkit {

class TRowModel : public QAbstractTableModel {
public:
    // The selected mark of a row, as a bool, for the views' painting.
    static constexpr int SelectedRole = Qt::UserRole + 1;

    explicit TRowModel(QObject* parent = nullptr);

    int Count() const { return store_.Count(); }
    int SelCount() const { return store_.SelCount(); }
    const std::string& Caption(int i) const { return store_.At(i).Caption; }
    void SetCaption(int i, std::string caption);
    bool Selected(int i) const { return store_.At(i).Selected; }
    void SetSelected(int i, bool on);

    void Add(std::string caption);
    // Inserts before index i; i == Count() appends.
    void Insert(int i, std::string caption, bool selected = false);
    void Delete(int i);
    void Clear();
    void Reserve(int n) { store_.Reserve(n); }

    void BeginUpdate();
    void EndUpdate();
    bool Updating() const { return updates_ > 0; }

    // Marks every row in [first, last] selected and all others unselected, as one change.
    void SelectOnly(int first, int last);
    // Sets or clears every row's mark as one change.
    void SetAllSelected(bool on);

    void SetColumns(const QStringList& headers);
    void SetDecoration(const QIcon& icon) { decoration_ = icon; }
    // One row's note for assistive technology, read as its description ("playing"); row -1 or
    // an empty note: none. The row is an index: who moves rows sets it anew.
    void SetNote(int row, const std::string& note);
    int NoteRow() const { return noteRow_; }

    // Shows each row's whole caption as its tooltip, for captions that the view elides.
    void SetCaptionTips(bool on) { captionTips_ = on; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    void marksChanged(int first, int last);

    TRowStore store_;
    QStringList headers_{QString()};
    QIcon decoration_;
    bool captionTips_ = false;
    int noteRow_ = -1;
    QString note_;
    int updates_ = 0;
};

// Holds a batch change of rows open for its life, also when the scope ends by an exception.
class TBatch {
public:
    explicit TBatch(TRowModel& rows) : rows_(rows) { rows_.BeginUpdate(); }
    ~TBatch() { rows_.EndUpdate(); }
    TBatch(const TBatch&) = delete;
    TBatch& operator=(const TBatch&) = delete;

private:
    TRowModel& rows_;
};

} // namespace toolkit
