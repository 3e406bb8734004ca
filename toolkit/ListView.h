// TListView in report view: rows under column headers, captions in the first column only.
// Rows and their selected marks live in Items() (see RowModel.h).
#pragma once

#include "RowView.h"

#include <QTreeView>

namespace toolkit {

struct TListColumn {
    std::string Caption;
    int Width;
};

class TListView : public TRowView<QTreeView> {
public:
    TListView(TComponent* owner, QWidget* parent);

    void SetColumns(const std::vector<TListColumn>& columns);
    int ColumnWidth(int i) const { return columnWidth(i); }
};

} // namespace toolkit
