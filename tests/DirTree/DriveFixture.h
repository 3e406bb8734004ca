// What the drive, navigation, drop and loading tests share: the control with its inner operations
// opened up, an owner widget that counts the device notices it sees, and real temporary folders
// mapped as drive letters through QUILLO_DRIVES (kinds, labels and serials included).
#pragma once

#include "DirTree/DirTree.h"
#include "tests/TempFolder.h"

#include "platform/DeviceMonitor.h"
#include "platform/Drives.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTreeWidget>
#include <QWidget>
#include <QTest>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

class OpenTree : public TDirTree {
public:
    using TDirTree::TDirTree;

    using TDirTree::ApplyShareOverlay;
    using TDirTree::CheckMedia;
    using TDirTree::Click;
    using TDirTree::CreateWnd;
    using TDirTree::DestroyWnd;
    using TDirTree::DriveCaption;
    using TDirTree::DriveSerial;
    using TDirTree::DropTargetPath;
    using TDirTree::EntryOf;
    using TDirTree::FindChildNode;
    using TDirTree::FindNode;
    using TDirTree::FindTopNode;
    using TDirTree::GetShownDrives;
    using TDirTree::HasEntry;
    using TDirTree::IsScanned;
    using TDirTree::KeyShiftState;
    using TDirTree::ProbeChildren;
    using TDirTree::ReadChildren;
    using TDirTree::ReadDrives;
    using TDirTree::RefreshTree;
    using TDirTree::ResetNode;
    using TDirTree::ShareOverlayIndex;
    using TDirTree::UpdateDrives;
    using TDirTree::WMDropFiles;
    using TDirTree::WndProc;

    using TDirTree::FChangeLock;
    using TDirTree::FDriveDirs;
    using TDirTree::FDriveMask;
    using TDirTree::FDriveSerials;
    using TDirTree::FDropFiles;
    using TDirTree::FOwnerHandle;
    using TDirTree::FRecreating;
    using TDirTree::FSavedPath;

    std::int32_t SerialOf(char letter) const { return FDriveSerials[std::size_t(letter - 'A')]; }
};

// A window that owns the tree, as a form does; it counts the device notices that reach it.
class OwnerWindow : public QWidget, public toolkit::TComponent {
public:
    OwnerWindow() { resize(300, 400); }
    int deviceNotices = 0;
    int otherEvents = 0;

protected:
    bool event(QEvent* e) override
    {
        if (e->type() == platform::DeviceChangeEventType())
            ++deviceNotices;
        else if (e->type() == QEvent::User)
            ++otherEvents;
        return QWidget::event(e);
    }
};

// The events a test listens to, in order of arrival.
struct EventLog {
    std::vector<std::string> changes;   // OnChange: the node's Path, "nil" for none
    std::vector<std::string> deletions; // OnDeleteItem: the node's caption ("" for a placeholder)
    int clicks = 0;

    void Listen(TDirTree& tree)
    {
        tree.OnChange = [this](TObject*, TTreeNode* node) {
            changes.push_back(node ? TDirTree::NodePath(node) : std::string("nil"));
        };
        tree.OnDeleteItem = [this](TObject*, TTreeNode* node) { deletions.push_back(node->Text()); };
        tree.OnClick = [this](TObject*) { ++clicks; };
    }
    void Clear()
    {
        changes.clear();
        deletions.clear();
        clicks = 0;
    }
};

// Temporary folders mapped as drive letters. Each drive is a line of QUILLO_DRIVES
// (LETTER=ROOT:kind:label=..:serial=..); Publish makes the platform read the table again.
class MappedDrives {
public:
    MappedDrives() : previousDir_(QDir::currentPath()) {}
    ~MappedDrives()
    {
        QDir::setCurrent(previousDir_);
        unsetenv("QUILLO_DRIVES");
        platform::ReloadDrives();
    }
    MappedDrives(const MappedDrives&) = delete;
    MappedDrives& operator=(const MappedDrives&) = delete;

    // Maps letter to a new empty folder with the given fields ("fixed", "cdrom:label=ONE:serial=1").
    QString Add(char letter, const QString& fields = "fixed")
    {
        const QString root = base_.filePath(QString("%1%2").arg(QChar(letter)).arg(++made_));
        QDir().mkpath(root);
        drives_[letter] = {root, fields};
        Publish();
        return root;
    }
    // Maps letter to root (empty: a drive without a medium) with the given fields.
    void Map(char letter, const QString& root, const QString& fields)
    {
        drives_[letter] = {root, fields};
        Publish();
    }
    void Remove(char letter)
    {
        drives_.erase(letter);
        Publish();
    }
    QString Root(char letter) const { return drives_.at(letter).first; }
    QString Posix(char letter, const QString& rel) const { return Root(letter) + '/' + rel; }

    void Dirs(char letter, const QStringList& rels) const
    {
        for (const QString& rel : rels)
            QVERIFY(QDir().mkpath(Posix(letter, rel)));
    }
    void File(char letter, const QString& rel) const
    {
        QFile f(Posix(letter, rel));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    // Makes a folder of a drive the process's current directory.
    void SetCurrent(char letter, const QString& rel = QString()) const
    {
        QVERIFY(QDir::setCurrent(rel.isEmpty() ? Root(letter) : Posix(letter, rel)));
    }
    QString Base() const { return base_.path(); }

private:
    void Publish()
    {
        QStringList entries;
        for (const auto& [letter, drive] : drives_)
            entries << QString("%1=%2:%3").arg(QChar(letter), drive.first, drive.second);
        setenv("QUILLO_DRIVES", entries.join(',').toUtf8().constData(), 1);
        platform::ReloadDrives();
    }

    TempFolder base_;
    QString previousDir_;
    int made_ = 0;
    std::map<char, std::pair<QString, QString>> drives_;
};

// The Paths of the top-level nodes, in order.
inline QStringList drivePaths(const TDirTree& tree)
{
    QStringList out;
    for (const TTreeNode* n = tree.Items()->GetFirstNode(); n; n = n->GetNextSibling())
        out << QString::fromStdString(TDirTree::NodePath(n));
    return out;
}

// The captions of a node's children; a placeholder shows as "<>".
inline QStringList childTexts(const TTreeNode* node)
{
    QStringList out;
    for (const TTreeNode* c = node->GetFirstChild(); c; c = c->GetNextSibling())
        out << (c->Data() ? QString::fromStdString(c->Text()) : QStringLiteral("<>"));
    return out;
}

// The number of nodes in the sub-tree of node, node included.
inline int subtreeSize(const TTreeNode* node)
{
    int n = 1;
    for (const TTreeNode* c = node->GetFirstChild(); c; c = c->GetNextSibling())
        n += subtreeSize(c);
    return n;
}

// A tree owned by a shown window, with its window inside it: what a form gives its tree.
struct TreeHost {
    EventLog log;   // outlives the tree, whose last deletions it still hears
    OwnerWindow owner;
    OpenTree* tree;

    TreeHost() : tree(new OpenTree(&owner))
    {
        tree->SetParentWidget(&owner);
        tree->SetBounds(0, 0, 300, 400);
        log.Listen(*tree);
        owner.show();
    }
    // Sends one device notice to the owner, as the platform's monitor posts it.
    void DeviceNotice()
    {
        platform::DeviceChangeEvent notice;
        QCoreApplication::sendEvent(&owner, &notice);
    }
};
