// What the folder-tree tests share: the control with its inner operations opened up, and a
// temporary folder tree mapped as a drive letter through QUILLO_DRIVES.
#pragma once

#include "DirTree/DirTree.h"
#include "tests/TempFolder.h"

#include "platform/Drives.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTest>

#include <cstdlib>
#include <string>

class TestTree : public TDirTree {
public:
    using TDirTree::TDirTree;

    using TDirTree::AddFolderNode;
    using TDirTree::AttachEntry;
    using TDirTree::CanAddDir;
    using TDirTree::ClearNodes;
    using TDirTree::EntryOf;
    using TDirTree::FindNode;
    using TDirTree::HasEntry;
    using TDirTree::IsScanned;
    using TDirTree::LockChange;
    using TDirTree::MatchesDirTypes;
    using TDirTree::NodeDeleted;
    using TDirTree::ProbeChildren;
    using TDirTree::ProbeNode;
    using TDirTree::ReadChildren;
    using TDirTree::ResetNode;
    using TDirTree::SetNodeIcons;
    using TDirTree::UnlockChange;

    using TDirTree::FChangeLock;
    using TDirTree::FClosedFolderIcon;
    using TDirTree::FDriveDirs;
    using TDirTree::FDriveMask;
    using TDirTree::FDriveSerials;
    using TDirTree::FDropFiles;
    using TDirTree::FOpenFolderIcon;
    using TDirTree::FRecreating;
    using TDirTree::FSysImages;
    using TDirTree::FWindowsDir;

    // A top-level node for a drive root, carrying its entry as a drive node does.
    TTreeNode* AddDrive(const std::string& root)
    {
        TTreeNode* node = Items()->Add(nullptr, root);
        AttachEntry(node, root, false, nullptr);
        return node;
    }

    // Reads the folders along path (drive path, below the drive node) and returns the last one.
    TTreeNode* Walk(TTreeNode* drive, const std::string& path)
    {
        TTreeNode* node = drive;
        const int n = CountBackslashes(AddBackslash(path));
        for (int i = 2; node && i <= n; ++i) {
            ReadChildren(node);
            const std::string part = PathPrefix(AddBackslash(path), i);
            TTreeNode* c = node->GetFirstChild();
            while (c && NodePath(c) != part)
                c = c->GetNextSibling();
            node = c;
        }
        return node;
    }
};

// The captions of a node's children; a placeholder shows as "<>".
inline QStringList childCaptions(const TTreeNode* node)
{
    QStringList out;
    for (const TTreeNode* c = node->GetFirstChild(); c; c = c->GetNextSibling())
        out << (c->Data() ? QString::fromStdString(c->Text()) : QStringLiteral("<>"));
    return out;
}

// A fresh temporary folder mapped as drive T: for as long as it lives; more adds entries to the
// drive table ("C=/").
class TempDrive {
public:
    explicit TempDrive(const std::string& more = {})
    {
        root_ = dir_.path().toStdString();
        const std::string table = "T=" + root_ + ":fixed" + (more.empty() ? "" : "," + more);
        setenv("QUILLO_DRIVES", table.c_str(), 1);
        platform::ReloadDrives();
    }
    ~TempDrive()
    {
        unsetenv("QUILLO_DRIVES");
        platform::ReloadDrives();
    }
    TempDrive(const TempDrive&) = delete;
    TempDrive& operator=(const TempDrive&) = delete;

    // POSIX path of a path relative to the root, '/'-separated.
    QString posix(const QString& rel) const { return dir_.path() + '/' + rel; }

    void folders(const QStringList& rels) const
    {
        for (const QString& rel : rels)
            QVERIFY(QDir().mkpath(posix(rel)));
    }
    void file(const QString& rel) const
    {
        QFile f(posix(rel));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }

private:
    TempFolder dir_;
    std::string root_;
};
