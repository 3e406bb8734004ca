// Shell information: the image list, icon indexes, display names, and the share attribute.
#include "TempDrives.h"

#include "platform/ShareInfo.h"
#include "platform/ShellInfo.h"

#include <QTest>

using namespace platform;

// Checks the icon indexes, display names and share attribute that shell queries report for drives,
// folders, files and symbolic links. Qt Test runs init before every test function and every data
// row, and cleanup after it, so a test may add files without touching the next one. The tests
// reach that folder tree in two ways: through drive paths in upper-case spelling, and through the
// real paths that drives_ hands out. What they expect depends on the folders, share files and
// drive map set up in init, so a change there can alter rows far below.
class TestShell : public QObject {
    Q_OBJECT

    TempDrives* drives_ = nullptr;

private slots:
    void init()
    {
        drives_ = new TempDrives;
        drives_->mkdir("Data");
        drives_->mkdir("Data/Music");
        drives_->file("Data/Music/Song.mp3");
        // Link targets are relative, so they resolve from the link's own folder: Data/ToMusic
        // leads to Data/Music, while Data/Nowhere leads to Data/Gone, which is not created.
        for (const auto& [link, target] : {std::pair{"Data/ToMusic", "Music"}, std::pair{"Data/ToSong", "Music/Song.mp3"},
                                           std::pair{"Data/Nowhere", "Gone"}})
            QVERIFY(symlink(target, drives_->path(link).c_str()) == 0);
        drives_->mkdir("Shared");
        drives_->mkdir("Exported");
        drives_->mkdir("Conf");
        drives_->mkdir("etc");
        drives_->mkdir("etc/usershares");
        drives_->file("etc/usershares/music", "#VERSION 2\npath=" + drives_->path("Shared") + "\ncomment=\nusershare_acl=S-1-1-0:F\nguest_ok=n\n");
        // One export is written bare and the other in quotes, so both spellings have a row in
        // shareAttribute_data.
        drives_->file("etc/exports", "# comment\n" + drives_->path("Exported") + "  192.168.1.0/24(ro,sync)\n\"" + drives_->path("Data") + "\" *(ro)\n");
        // The path under [global] is the folder behind T:, which must not count as shared. The key
        // is spelled "path" there and "Path" under [music], which must count.
        drives_->file("etc/smb.conf", "[global]\n   path = " + drives_->path() + "\n[music]\n   Path = " + drives_->path("Conf") + "\n");
        SetShareSources({drives_->path("etc/exports"), drives_->path("etc/usershares"), drives_->path("etc/smb.conf")});
        // T, U and N show the same folder with different types or labels, and R and F both start
        // at Data. E has no folder behind it and Q is left unmapped, which the failure checks rely
        // on.
        drives_->map("T=@:removable,U=@:label=TUNES,N=@:remote,E=:cdrom,R=@/Data:ramdisk,F=@/Data");
    }
    void cleanup()
    {
        // The sources are set by a free function and not through drives_, so they are reset
        // separately.
        SetShareSources({});
        delete drives_;
        drives_ = nullptr;
    }

    void imageList()
    {
        const auto& list = SystemImageList::Instance();
        QCOMPARE(list.Count(), kImageCount);
        for (int i = 0; i < list.Count(); ++i)
            QVERIFY2(!list.Icon(i).isNull(), qPrintable(QString::number(i)));
        // Indexes just outside the range, -1 and the count itself, give a null icon.
        QVERIFY(list.Icon(-1).isNull());
        QVERIFY(list.Icon(kImageCount).isNull());
        QCOMPARE(list.OverlayImage(0), kImageShareOverlay);
        QCOMPARE(list.OverlayImage(1), -1);
    }

    void iconsAndNames_data()
    {
        // Qt Test stores a string literal streamed into a row as a QString, so the text columns
        // have that type and are converted at the call.
        QTest::addColumn<QString>("path");
        QTest::addColumn<uint>("flags");
        QTest::addColumn<int>("icon");
        QTest::addColumn<QString>("name");
        const uint icon = SHGFI_SYSICONINDEX | SHGFI_SMALLICON | SHGFI_DISPLAYNAME;
        QTest::newRow("removable") << "T:\\" << icon << kImageDriveRemovable << "Removable Disk (T:)";
        QTest::newRow("labelled fixed") << "U:\\" << icon << kImageDriveFixed << "TUNES (U:)";
        QTest::newRow("fixed without label") << "F:" << icon << kImageDriveFixed << "Local Disk (F:)";
        QTest::newRow("remote") << "N:\\" << icon << kImageDriveRemote << "Network Drive (N:)";
        QTest::newRow("cd without disc") << "E:\\" << icon << kImageDriveCdrom << "CD Drive (E:)";
        QTest::newRow("ram disk") << "r:\\" << icon << kImageDriveRamdisk << "RAM Disk (R:)";
        // The name comes back as spelled on disk: MUSIC is asked for and Music returned.
        QTest::newRow("folder") << "T:\\DATA\\MUSIC\\" << icon << kImageFolder << "Music";
        QTest::newRow("open folder") << "T:\\DATA\\MUSIC" << (icon | SHGFI_OPENICON) << kImageFolderOpen << "Music";
        QTest::newRow("file") << "T:\\DATA\\MUSIC\\SONG.MP3" << icon << kImageFile << "Song.mp3";
        // A link takes its icon from its target but keeps its own name.
        QTest::newRow("link to a folder") << "T:\\DATA\\TOMUSIC\\" << icon << kImageFolder << "ToMusic";
        QTest::newRow("link to a file") << "T:\\DATA\\TOSONG" << icon << kImageFile << "ToSong";
    }
    void iconsAndNames()
    {
        QFETCH(QString, path);
        QFETCH(uint, flags);
        QFETCH(int, icon);
        QFETCH(QString, name);
        SHFILEINFOA info;
        const uintptr_t r = SHGetFileInfoA(path.toStdString(), 0, &info, sizeof info, flags);
        // When an icon index is asked for, the result is the address of the image list.
        QCOMPARE(r, reinterpret_cast<uintptr_t>(&SystemImageList::Instance()));
        QCOMPARE(info.iIcon, icon);
        QCOMPARE(QString::fromStdString(info.szDisplayName), name);
    }

    void failures()
    {
        SHFILEINFOA info;
        // Old values go in first, to show that a failed call clears both fields and does not leave
        // them as they were.
        info.iIcon = 5;
        info.szDisplayName = "old";
        QCOMPARE(SHGetFileInfoA("T:\\NOPE", 0, &info, sizeof info, SHGFI_SYSICONINDEX | SHGFI_DISPLAYNAME), uintptr_t(0));
        QCOMPARE(info.iIcon, 0);
        QCOMPARE(info.szDisplayName, std::string());
        info.iIcon = 5;
        QCOMPARE(SHGetFileInfoA("T:\\DATA\\NOWHERE", 0, &info, sizeof info, SHGFI_SYSICONINDEX), uintptr_t(0));
        QCOMPARE(info.iIcon, 0);
        QCOMPARE(SHGetFileInfoA("Q:\\", 0, &info, sizeof info, SHGFI_SYSICONINDEX), uintptr_t(0));
        QCOMPARE(SHGetFileInfoA("", 0, &info, sizeof info, SHGFI_DISPLAYNAME), uintptr_t(0));
        // With no icon index asked for, success is a plain 1, even without a structure to fill.
        QCOMPARE(SHGetFileInfoA("T:\\DATA", 0, nullptr, 0, SHGFI_DISPLAYNAME), uintptr_t(1));
    }

    void shareAttribute_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("shared");
        QTest::newRow("samba user share") << "T:\\SHARED" << true;
        QTest::newRow("nfs export") << "T:\\EXPORTED\\" << true;
        QTest::newRow("quoted nfs export") << "T:\\DATA" << true;
        QTest::newRow("smb.conf share") << "T:\\CONF" << true;
        QTest::newRow("global section is no share") << "T:\\" << false;
        // Sharing is not inherited: Data is exported, yet Data/Music below it is not shared.
        QTest::newRow("below a share") << "T:\\DATA\\MUSIC" << false;
        // F: starts at Data, so its root is shared through the folder behind it, while the root of
        // T: is not.
        QTest::newRow("drive on a shared folder") << "F:\\" << true;
    }
    void shareAttribute()
    {
        QFETCH(QString, path);
        QFETCH(bool, shared);
        SHFILEINFOA info;
        QVERIFY(SHGetFileInfoA(path.toStdString(), 0, &info, sizeof info, SHGFI_ATTRIBUTES));
        QCOMPARE(bool(info.dwAttributes & SFGAO_SHARE), shared);
        QVERIFY(info.dwAttributes & SFGAO_FOLDER);
    }

    void shareListFollowsItsFiles()
    {
        QVERIFY(!IsSharedFolder(drives_->path("Data/Music")));
        // The second query must see the new file with no call to SetShareSources in between.
        drives_->file("etc/usershares/more", "path=" + drives_->path("Data/Music") + "\n");
        QVERIFY(IsSharedFolder(drives_->path("Data/Music")));
        QVERIFY(IsSharedFolder(drives_->path("Data/Music/")));
    }

    void shellFolders()
    {
        const auto drives = ShellFolder::Drives();
        ItemIdList drive;
        QCOMPARE(drives->ParseDisplayName("t:\\", &drive), S_OK);
        QCOMPARE(drive.path, std::string("T:\\"));
        QCOMPARE(drives->ParseDisplayName("Q:\\", &drive), E_FAIL);
        QCOMPARE(drives->ParseDisplayName("DATA", &drive), E_FAIL);

        std::shared_ptr<ShellFolder> root;
        QVERIFY(drives->ParseDisplayName("T:\\", &drive) == S_OK);
        QCOMPARE(drives->BindToObject(drive, &root), S_OK);
        QCOMPARE(root->Path(), std::string("T:\\"));

        ItemIdList item;
        QCOMPARE(root->ParseDisplayName("SHARED", &item), S_OK);
        // The mask goes in with the bits asked about and comes back with those that hold. Further
        // down, SFGAO_SHARE alone comes back as 0 for Data/Music.
        uint32_t attributes = SFGAO_SHARE | SFGAO_FOLDER;
        QCOMPARE(root->GetAttributesOf(item, &attributes), S_OK);
        QCOMPARE(attributes, SFGAO_SHARE | SFGAO_FOLDER);

        QCOMPARE(root->ParseDisplayName("DATA", &item), S_OK);
        std::shared_ptr<ShellFolder> data;
        QCOMPARE(root->BindToObject(item, &data), S_OK);
        QCOMPARE(data->ParseDisplayName("music", &item), S_OK);
        attributes = SFGAO_SHARE;
        QCOMPARE(data->GetAttributesOf(item, &attributes), S_OK);
        QCOMPARE(attributes, 0u);
        // A name may span one level only, so Music\Song.mp3 fails from Data, though Music and then
        // SONG.MP3 succeed step by step.
        QCOMPARE(data->ParseDisplayName("Music\\Song.mp3", &item), E_FAIL);
        QCOMPARE(data->ParseDisplayName("Music", &item), S_OK);
        std::shared_ptr<ShellFolder> music;
        QCOMPARE(data->BindToObject(item, &music), S_OK);
        QCOMPARE(music->ParseDisplayName("SONG.MP3", &item), S_OK);
        // A file can be parsed to an item but not bound as a folder.
        QCOMPARE(music->BindToObject(item, &music), E_FAIL);
        QCOMPARE(data->ParseDisplayName("NOPE", &item), E_FAIL);

        // A mapped drive without a folder still parses, unlike the unmapped Q:, but binding to it
        // and reading its attributes fail.
        QCOMPARE(drives->ParseDisplayName("E:\\", &drive), S_OK);
        QCOMPARE(drives->BindToObject(drive, &root), E_FAIL);
        QCOMPARE(drives->GetAttributesOf(drive, &attributes), E_FAIL);
    }
};

QTEST_MAIN(TestShell)
#include "tst_shell.moc"
