// The shell namespace: which mounts are volumes, path helpers, folder
// listings and the kernel's change notifications.

#include "Shell.h"
#include "ShellNotifier.h"
#include "TestUtil.h"
#include "TreeTest.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace treetest;

namespace {

// Folder predicate for SelectVolumes that accepts every path, so no mount is dropped by the folder
// check and only the mount rules decide.
bool AnyFolder(const std::string&)
{
    return true;
}

// Rejects only /etc/hosts, the one entry in the first test that is mounted on a file; every real
// folder passes.
bool NoSlashFiles(const std::string& path)
{
    return path != "/etc/hosts";
}

} // namespace

TEST(ShellVolumes, KeepsWhatAUserBrowsesInOrder)
{
    // The table mixes pseudo filesystems, tmpfs mounts, the EFI partition, a snap image, a
    // labelled data disk, removable media under /media and /run/media, an NFS share, a repeated
    // /data row and a mount on a file; the assertions below expect five local entries.
    const std::vector<TMountEntry> mounts = {
        {"/", "ext4", "/dev/sda1", ""},
        {"/proc", "proc", "proc", ""},
        {"/sys/fs/cgroup", "cgroup2", "cgroup", ""},
        {"/dev/shm", "tmpfs", "tmpfs", ""},
        {"/tmp", "tmpfs", "tmpfs", ""},
        {"/run/user/1000", "tmpfs", "tmpfs", ""},
        {"/boot/efi", "vfat", "/dev/sda2", ""},
        {"/snap/core/1", "squashfs", "/dev/loop0", ""},
        {"/data", "ext4", "/dev/sdb1", "Donnees"},
        {"/media/jean/USB PHOTOS", "vfat", "/dev/sdc1", "USB PHOTOS"},
        {"/run/media/jean/CARTE", "exfat", "/dev/sdd1", ""},
        {"/mnt/nas", "nfs4", "nas:/photos", ""},
        {"/data", "ext4", "/dev/sdb1", "Donnees"},
        {"/etc/hosts", "ext4", "/dev/vda", ""},
    };
    // Expected result: root first under its display name, the home folder second even though it is
    // not a mount, /data once despite the repeated row, then the two removable mounts, while every
    // other row is left out.
    const std::vector<TVolume> v = SelectVolumes(mounts, "/home/jean", false, NoSlashFiles);
    ASSERT_EQ(v.size(), 5u);
    EXPECT_EQ(v[0].Path, "/");
    EXPECT_EQ(v[0].DisplayName, "Système de fichiers");
    EXPECT_EQ(v[1].Path, "/home/jean/");
    EXPECT_EQ(v[1].DisplayName, "Dossier personnel");
    EXPECT_EQ(v[2].Path, "/data/");
    EXPECT_EQ(v[2].DisplayName, "Donnees");
    EXPECT_FALSE(v[2].Removable);
    EXPECT_EQ(v[3].Path, "/media/jean/USB PHOTOS/");
    EXPECT_TRUE(v[3].Removable);
    EXPECT_EQ(v[4].Path, "/run/media/jean/CARTE/");
    EXPECT_EQ(v[4].DisplayName, "CARTE");
    // Every returned path ends with a slash, including the home folder, which is passed in without
    // one.
    for (const TVolume& vol : v)
        EXPECT_EQ(vol.Path.back(), '/');

    // With the network flag set, only the NFS share comes back, marked Network.
    const std::vector<TVolume> net = SelectVolumes(mounts, "/home/jean", true, AnyFolder);
    ASSERT_EQ(net.size(), 1u);
    EXPECT_EQ(net[0].Path, "/mnt/nas/");
    EXPECT_TRUE(net[0].Network);
}

TEST(ShellVolumes, HomeOnItsOwnMountIsListedOnce)
{
    // Home is itself a mount point here, so it must appear once under the home display name rather
    // than twice.
    const std::vector<TMountEntry> mounts = {{"/", "ext4", "/dev/sda1", ""}, {"/home", "ext4", "/dev/sda3", ""}};
    const std::vector<TVolume> v = SelectVolumes(mounts, "/home", false, AnyFolder);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[1].Path, "/home/");
    EXPECT_EQ(v[1].DisplayName, "Dossier personnel");
}

TEST(ShellPaths, JoinSplitAndContain)
{
    // JoinPath puts exactly one separator between the parts, whether the base is the root, ends in
    // a slash or does not.
    EXPECT_EQ(JoinPath("/", "home"), "/home");
    EXPECT_EQ(JoinPath("/media/usb/", "photos"), "/media/usb/photos");
    EXPECT_EQ(JoinPath("/a/b", "c"), "/a/b/c");
    // ParentPath ignores a trailing slash, and the parent of a top-level folder is the root.
    EXPECT_EQ(ParentPath("/a/b"), "/a");
    EXPECT_EQ(ParentPath("/a"), "/");
    EXPECT_EQ(ParentPath("/media/usb/"), "/media");
    EXPECT_EQ(BaseName("/a/b/"), "b");
    EXPECT_EQ(StripSlash("/"), "/");
    // PathIsWithin compares whole components and is case-sensitive: /ab is not inside /a and /A/b
    // is not inside /a, a path counts as within itself despite a trailing slash, and everything is
    // within the root.
    EXPECT_TRUE(PathIsWithin("/a/b", "/a"));
    EXPECT_TRUE(PathIsWithin("/a", "/a/"));
    EXPECT_TRUE(PathIsWithin("/anything", "/"));
    EXPECT_FALSE(PathIsWithin("/ab", "/a"));
    EXPECT_FALSE(PathIsWithin("/A/b", "/a"));
}

TEST(ShellNamespaceTest, ListsFoldersWithHiddenOnesAndLinks)
{
    // The folder holds two plain folders, a hidden one, a file and a symlink to a folder; four
    // entries are expected, so the file is left out and the hidden folder kept.
    testutil::TempDir tmp;
    MakeDirs(tmp.File("top/sub"));
    MakeDirs(tmp.File("empty"));
    MakeDirs(tmp.File(".cache"));
    testutil::WriteFile(tmp.File("file.jpg"), {1, 2, 3});
    std::filesystem::create_directory_symlink(tmp.File("top"), tmp.File("link"));
    TShellNamespace ns;
    std::vector<TFolderItem> items;
    ASSERT_TRUE(ns.ListFolders(tmp.Path(), items));
    std::map<std::string, TFolderItem> byName;
    for (const TFolderItem& i : items)
        byName[i.Name] = i;
    ASSERT_EQ(byName.size(), 4u);
    EXPECT_TRUE(byName["top"].HasSubfolders);
    EXPECT_FALSE(byName["empty"].HasSubfolders);
    EXPECT_TRUE(byName.count(".cache"));
    EXPECT_TRUE(byName["link"].Link);
    // The link reports subfolders because it leads to top, which holds sub.
    EXPECT_TRUE(byName["link"].HasSubfolders);
    EXPECT_EQ(byName["top"].Path, tmp.File("top"));
    // A folder that does not exist makes ListFolders return false.
    EXPECT_FALSE(ns.ListFolders(tmp.File("missing"), items));
}

TEST(ShellNamespaceTest, DesktopFallsBackToHome)
{
    testutil::TempDir tmp;
    // Both guards restore the variables when the test ends; the config directory points at a
    // folder that is never created.
    const testutil::EnvGuard homeVariable("HOME", tmp.Path().c_str());
    const testutil::EnvGuard configVariable("XDG_CONFIG_HOME", tmp.File("config").c_str());
    TShellNamespace ns;
    // Without a Desktop folder the desktop is the home itself; once the folder exists it is used
    // instead.
    EXPECT_EQ(ns.DesktopPath(), tmp.Path());
    MakeDirs(tmp.File("Desktop"));
    EXPECT_EQ(ns.DesktopPath(), tmp.File("Desktop"));
    // XDG_DATA_HOME is not overridden here, so the expected trash path follows whatever the
    // environment sets.
    EXPECT_EQ(ns.TrashPath(), qEnvironmentVariableIsSet("XDG_DATA_HOME")
                                  ? JoinPath(qgetenv("XDG_DATA_HOME").toStdString(), "Trash")
                                  : tmp.File(".local/share/Trash"));
}

// A home folder whose name is not UTF-8 (a Latin-1 "andr\xE9"): the tree
// starts in it, and in its desktop, under their own bytes.
TEST(ShellNamespaceTest, AHomeNamedInLatin1KeepsItsBytes)
{
    testutil::TempDir tmp;
    // The home name carries a raw non-UTF-8 byte; std::string equality checks that the paths come
    // back byte for byte.
    const std::string home = tmp.File("andr\xE9");
    MakeDirs(home);
    const testutil::EnvGuard homeVariable("HOME", home.c_str());
    const testutil::EnvGuard configVariable("XDG_CONFIG_HOME", tmp.File("config").c_str());
    TShellNamespace ns;
    EXPECT_EQ(ns.HomePath(), home);
    EXPECT_EQ(ns.DesktopPath(), home);
    MakeDirs(home + "/Desktop");
    EXPECT_EQ(ns.DesktopPath(), home + "/Desktop");
}

TEST(ShellNotifierTest, ReportsFolderChangesInOneBatchPerBurst)
{
    App();
    testutil::TempDir tmp;
    MakeDirs(tmp.File("a"));
    MakeDirs(tmp.File("b"));
    TShellNotifier notifier;
    // A quiet time long enough that a slow machine still makes one burst.
    notifier.QuietMs = 1000;
    notifier.MaxDelayMs = 5000;
    std::vector<std::vector<TShellChange>> batches;
    // Each delivery is appended as one vector, so batches.size() counts deliveries and each inner
    // size counts changes.
    notifier.OnChanges = [&](const std::vector<TShellChange>& b) { batches.push_back(b); };
    ASSERT_TRUE(notifier.Watch(tmp.File("a")));
    ASSERT_TRUE(notifier.Watch(tmp.File("b")));
    // The trailing-slash form is the same folder, so WatchCount stays at two, and a now needs two
    // Unwatch calls to stop being watched.
    ASSERT_TRUE(notifier.Watch(tmp.File("a") + "/")); // counted, same folder
    EXPECT_EQ(notifier.WatchCount(), 2u);

    // Ten mkdirs in a row fall within one quiet time, so they must arrive as a single batch of ten
    // seMkDir changes in creation order.
    for (int i = 0; i < 10; ++i)
        MakeDirs(tmp.File("a/n" + std::to_string(i)));
    testutil::WriteFile(tmp.File("a/file.txt"), {1}); // files are not reported
    ASSERT_TRUE(WaitFor([&] { return !batches.empty(); }, 8000));
    // Pumping after the first batch arrives makes sure no second batch follows it.
    Pump(300);
    ASSERT_EQ(batches.size(), 1u);
    ASSERT_EQ(batches[0].size(), 10u);
    EXPECT_EQ(batches[0][0].Event, TShellEvent::seMkDir);
    EXPECT_EQ(batches[0][0].Path, tmp.File("a/n0"));

    // A rename inside a watched folder, a move between two watched
    // folders, a move out to a folder nobody watches, and a removal.
    batches.clear();
    std::filesystem::rename(tmp.File("a/n0"), tmp.File("a/m0"));
    std::filesystem::rename(tmp.File("a/n1"), tmp.File("b/n1"));
    std::filesystem::rename(tmp.File("a/n2"), tmp.File("n2"));
    std::filesystem::remove(tmp.File("a/n3"));
    ASSERT_TRUE(WaitFor([&] { return !batches.empty(); }, 8000));
    // A rename inside a and a move from a to b both come as seRenameFolder with old and new paths,
    // a move out to the unwatched parent comes as a removal, and a removal has an empty second
    // path.
    const std::vector<TShellChange> expected = {
        {TShellEvent::seRenameFolder, tmp.File("a/n0"), tmp.File("a/m0")},
        {TShellEvent::seRenameFolder, tmp.File("a/n1"), tmp.File("b/n1")},
        {TShellEvent::seRmDir, tmp.File("a/n2"), ""},
        {TShellEvent::seRmDir, tmp.File("a/n3"), ""},
    };
    EXPECT_EQ(batches[0], expected);

    // One Unwatch of the doubly watched folder keeps it watched.
    notifier.Unwatch(tmp.File("a"));
    EXPECT_TRUE(notifier.IsWatched(tmp.File("a")));
    notifier.Unwatch(tmp.File("a"));
    EXPECT_FALSE(notifier.IsWatched(tmp.File("a")));
    batches.clear();
    // A short quiet time means any batch for a/later would arrive within the 300 ms pump if a were
    // still watched.
    notifier.QuietMs = 50;
    MakeDirs(tmp.File("a/later"));
    Pump(300);
    EXPECT_TRUE(batches.empty());
}

TEST(ShellNotifierTest, MountTableChangesAreMediaChanges)
{
    App();
    testutil::TempDir tmp;
    // WatchMounts reads this file's contents, and CheckMounts compares the file against them.
    testutil::WriteFile(tmp.File("mounts"), {'a', '\n'});
    TShellNotifier notifier;
    std::vector<TShellChange> seen;
    notifier.OnChanges = [&](const std::vector<TShellChange>& b) { seen.insert(seen.end(), b.begin(), b.end()); };
    notifier.WatchMounts(tmp.File("mounts"));
    notifier.CheckMounts(); // unchanged: nothing
    // Flush delivers pending changes at once, so the callback has run before the check without
    // waiting out the quiet time.
    notifier.Flush();
    EXPECT_TRUE(seen.empty());
    // Changed contents yield exactly one seMediaChange.
    testutil::WriteFile(tmp.File("mounts"), {'a', '\n', 'b', '\n'});
    notifier.CheckMounts();
    notifier.Flush();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Event, TShellEvent::seMediaChange);
}
