/*
 * Finds the folders and volumes a folder browser shows: it reads the kernel mount table and the
 * udev disk labels, filters the mounts into local or network volumes with display names, and lists
 * the subfolders of a folder, marking those that have subfolders of their own. The path helpers
 * work on plain strings with trailing slashes ignored and serve both the volume filter and the
 * listing. TShellNamespace takes the home, desktop and trash folders from the environment first
 * and from Qt second, keeping paths in the file system's own bytes.
 */
#include "Shell.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

const char* const DesktopText = "Bureau";
const char* const MyComputerText = "Poste de travail";
const char* const NetworkText = "Voisinage réseau";
const char* const RecycleBinText = "Corbeille";
const char* const RootVolumeText = "Système de fichiers";
const char* const HomeVolumeText = "Dossier personnel";

namespace {

// compare stops at the end of s, so an s shorter than prefix never matches.
bool StartsWith(const std::string& s, const std::string& prefix)
{
    return s.compare(0, prefix.size(), prefix) == 0;
}

// stat follows symbolic links, so a link to a folder counts as a folder; a missing path answers
// false.
bool IsDirectory(const std::string& path)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The mount table escapes blanks, tabs, new lines and backslashes as \ooo.
std::string Unescape(const std::string& s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // An escape needs three more characters, all octal digits. Example: /mnt/My\040Disk
        // becomes /mnt/My Disk. Anything else is copied as it stands.
        if (s[i] == '\\' && i + 3 < s.size()) {
            const std::string digits = s.substr(i + 1, 3);
            if (digits.size() == 3 && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
                out += static_cast<char>(std::stoi(digits, nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

// The labels of /dev/disk/by-label, by the device they point to. udev
// escapes unusual characters of a label as \xHH.
std::map<std::string, std::string> DeviceLabels()
{
    std::map<std::string, std::string> labels;
    const QDir dir(QStringLiteral("/dev/disk/by-label"));
    const QFileInfoList entries = dir.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        const std::string target = entry.canonicalFilePath().toStdString();
        const std::string raw = entry.fileName().toStdString();
        std::string label;
        // A \x escape needs two characters after the x. Example: the link name Data\x20Disk gives
        // the label Data Disk.
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '\\' && i + 3 < raw.size() && raw[i + 1] == 'x') {
                label += static_cast<char>(std::stoi(raw.substr(i + 2, 2), nullptr, 16));
                i += 3;
            } else {
                label += raw[i];
            }
        }
        // The key is the canonical path of the link's target, so a device must be canonicalised
        // before lookup; an entry whose target does not resolve is dropped.
        if (!target.empty())
            labels[target] = label;
    }
    return labels;
}

std::string WithSlash(const std::string& path)
{
    // Adds one trailing slash unless there is one; an empty path becomes /.
    return !path.empty() && path.back() == '/' ? path : path + "/";
}

} // namespace

bool IsPseudoFileSystem(const std::string& fsType)
{
    // Mount types left out of the local volume list; the match is exact, so any type not named
    // here counts as an ordinary file system.
    static const std::set<std::string> pseudo = {
        "proc", "sysfs", "devtmpfs", "devpts", "tmpfs", "ramfs", "cgroup", "cgroup2", "securityfs",
        "pstore", "efivarfs", "bpf", "debugfs", "tracefs", "configfs", "fusectl", "hugetlbfs", "mqueue",
        "autofs", "binfmt_misc", "rpc_pipefs", "nsfs", "selinuxfs", "overlay", "squashfs", "nfsd",
        "fuse.gvfsd-fuse", "fuse.portal", "fuse.snapfuse", "fuse.lxcfs", "none", "rootfs"};
    return pseudo.count(fsType) != 0;
}

bool IsNetworkFileSystem(const std::string& fsType)
{
    // Mount types taken as network volumes, matched exactly: SelectVolumes shows them only in
    // network mode and leaves them out of the local list.
    static const std::set<std::string> network = {
        "nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs", "ceph", "glusterfs", "9p",
        "fuse.sshfs", "sshfs", "fuse.rclone", "davfs", "fuse.davfs2", "fuse.glusterfs", "fuse.cephfs"};
    return network.count(fsType) != 0;
}

std::vector<TVolume> SelectVolumes(const std::vector<TMountEntry>& mounts, const std::string& homePath,
                                   bool network, bool (*isFolder)(const std::string&))
{
    // A caller may pass its own folder test; null falls back to stat, which follows links.
    if (!isFolder)
        isFolder = [](const std::string& path) { return IsDirectory(path); };
    const std::string home = StripSlash(homePath);
    std::vector<TVolume> volumes;
    std::set<std::string> seen;
    // Volumes are told apart by their path with one trailing slash, so the first entry for a path
    // wins and a later mount there is dropped. Removable is judged by where the mount point lies,
    // not by the device.
    auto add = [&](const std::string& mountPoint, std::string name, bool net) {
        TVolume v;
        v.Path = WithSlash(mountPoint);
        if (!seen.insert(v.Path).second)
            return;
        const std::string dir = StripSlash(v.Path);
        v.Removable = StartsWith(dir, "/media/") || StartsWith(dir, "/run/media/") || StartsWith(dir, "/mnt/");
        v.Network = net;
        v.DisplayName = std::move(name);
        volumes.push_back(std::move(v));
    };
    // The device label when udev gives one, else the last part of the mount point; for / that part
    // is empty and the mount point itself is the name.
    auto nameOf = [](const TMountEntry& m) {
        if (!m.Label.empty())
            return m.Label;
        const std::string base = BaseName(StripSlash(m.MountPoint));
        return base.empty() ? m.MountPoint : base;
    };

    // Network mode answers only network mounts whose mount point is a folder, adding the device
    // when it differs from the name. Example: /mnt/share of host:/data without a label is named
    // share (host:/data).
    if (network) {
        for (const TMountEntry& m : mounts)
            if (IsNetworkFileSystem(m.FsType) && isFolder(m.MountPoint)) {
                std::string name = nameOf(m);
                if (!m.Device.empty() && m.Device != name)
                    name += " (" + m.Device + ")";
                add(m.MountPoint, name, true);
            }
        return volumes;
    }

    // Root and home are added before any mount, so their fixed names win over a mount at the same
    // path.
    add("/", RootVolumeText, false);
    if (!home.empty() && home != "/" && isFolder(home))
        add(home, HomeVolumeText, false);
    // Mounts within these folders are skipped, except those within /run/media, where removable
    // media appear although /run is listed.
    static const char* const systemFolders[] = {"/proc", "/sys", "/dev", "/run", "/boot", "/snap", "/var/lib"};
    for (const TMountEntry& m : mounts) {
        const std::string dir = StripSlash(m.MountPoint);
        // / is skipped here because root was already added with its own name.
        if (dir.empty() || dir == "/" || IsPseudoFileSystem(m.FsType) || IsNetworkFileSystem(m.FsType))
            continue;
        const bool system = std::any_of(std::begin(systemFolders), std::end(systemFolders), [&](const char* s) {
            return PathIsWithin(dir, s);
        });
        if (system && !PathIsWithin(dir, "/run/media"))
            continue;
        if (!isFolder(dir))
            continue;
        add(dir, nameOf(m), false);
    }
    return volumes;
}

std::vector<TMountEntry> ReadMountTable()
{
    std::vector<TMountEntry> mounts;
    // Without /proc the answer is an empty list, not an error.
    std::ifstream in("/proc/self/mounts");
    if (!in)
        return mounts;
    const std::map<std::string, std::string> labels = DeviceLabels();
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        TMountEntry m;
        // A line begins with device, mount point and type separated by blanks, which is why blanks
        // inside them come escaped; a line with fewer fields is skipped.
        if (!(fields >> m.Device >> m.MountPoint >> m.FsType))
            continue;
        m.Device = Unescape(m.Device);
        m.MountPoint = Unescape(m.MountPoint);
        // Only a device given as a path can have a label; it is canonicalised because the label
        // links are keyed by their resolved target.
        if (StartsWith(m.Device, "/")) {
            const std::string real = QFileInfo(QString::fromStdString(m.Device)).canonicalFilePath().toStdString();
            const auto it = labels.find(real.empty() ? m.Device : real);
            if (it != labels.end())
                m.Label = it->second;
        }
        mounts.push_back(std::move(m));
    }
    return mounts;
}

std::string JoinPath(const std::string& base, const std::string& name)
{
    // An empty base leaves name alone, so a relative name stays relative; otherwise exactly one
    // slash joins the two.
    if (base.empty())
        return name;
    return base.back() == '/' ? base + name : base + "/" + name;
}

std::string StripSlash(const std::string& path)
{
    std::string s = path;
    // Stops at one character, so / stays / instead of becoming empty.
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

std::string ParentPath(const std::string& path)
{
    const std::string s = StripSlash(path);
    const std::size_t slash = s.find_last_of('/');
    // A path without a slash has no parent and answers empty; one level below root answers /.
    // Example: /home/user/ gives /home.
    if (slash == std::string::npos)
        return std::string();
    return slash == 0 ? std::string("/") : s.substr(0, slash);
}

std::string BaseName(const std::string& path)
{
    const std::string s = StripSlash(path);
    const std::size_t slash = s.find_last_of('/');
    // The root has no name and answers empty; a name without slashes is its own base.
    if (s == "/")
        return std::string();
    return slash == std::string::npos ? s : s.substr(slash + 1);
}

bool PathIsWithin(const std::string& path, const std::string& folder)
{
    const std::string p = StripSlash(path);
    const std::string f = StripSlash(folder);
    // A path counts as within itself, and every absolute path is within /. Otherwise the character
    // after the folder must be a slash. Example: /run/media/x is within /run, /runner is not.
    if (f.empty() || p.empty())
        return false;
    if (p == f || f == "/")
        return p.front() == '/' || p == f;
    return p.size() > f.size() && StartsWith(p, f) && p[f.size()] == '/';
}

std::string TShellNamespace::HomePath() const
{
    // The bytes of the environment: Qt gives the folder as text, and a name
    // that is not UTF-8 comes back from text as other bytes.
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return StripSlash(home);
    // When HOME is unset or not absolute, Qt's home folder is turned back into bytes by
    // encodeName.
    return StripSlash(QFile::encodeName(QDir::homePath()).toStdString());
}

std::string TShellNamespace::DesktopPath() const
{
    const std::string home = HomePath();
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    // Below the home folder, its own bytes stand for the part Qt read as text.
    const QString shownHome = QString::fromUtf8(home.data(), static_cast<qsizetype>(home.size()));
    std::string path;
    // The text must match a whole path segment, ending there or followed by a slash, so /home/user
    // does not match /home/username. Example: home /home/user and desktop /home/user/Bureau give
    // /home/user plus the encoded /Bureau. A home of / takes the plain branch.
    if (home != "/" && desktop.startsWith(shownHome) &&
        (desktop.size() == shownHome.size() || desktop[shownHome.size()] == u'/'))
        path = home + QFile::encodeName(desktop.mid(shownHome.size())).toStdString();
    else
        path = QFile::encodeName(desktop).toStdString();
    path = StripSlash(path);
    // A desktop that is not an existing folder falls back to home.
    if (!path.empty() && IsDirectory(path))
        return path;
    return home;
}

std::string TShellNamespace::TrashPath() const
{
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    // An empty XDG_DATA_HOME counts as unset.
    const std::string base = dataHome && *dataHome ? std::string(dataHome) : JoinPath(HomePath(), ".local/share");
    return JoinPath(base, "Trash");
}

std::vector<TVolume> TShellNamespace::Volumes() const
{
    return SelectVolumes(ReadMountTable(), HomePath(), false);
}

std::vector<TVolume> TShellNamespace::NetworkVolumes() const
{
    return SelectVolumes(ReadMountTable(), HomePath(), true);
}

namespace {

// True for an entry of a folder listing that is a folder, following links.
bool EntryIsFolder(const std::string& dir, const dirent& entry, bool& link)
{
    link = false;
    // d_type spares a stat for most entries; only links and file systems that report DT_UNKNOWN
    // need lstat.
    if (entry.d_type == DT_DIR)
        return true;
    if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN)
        return false;
    const std::string path = JoinPath(dir, entry.d_name);
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0)
        return false;
    if (S_ISDIR(st.st_mode))
        return true;
    if (!S_ISLNK(st.st_mode))
        return false;
    // link is set for every symbolic link, even one whose target is no folder and which answers
    // false.
    link = true;
    return IsDirectory(path);
}

bool IsDotOrDotDot(const char* name)
{
    // d_name ends with a NUL, so index 2 is read only after index 1 was a dot.
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

} // namespace

bool TShellNamespace::ListFolders(const std::string& path, std::vector<TFolderItem>& items) const
{
    items.clear();
    DIR* dir = ::opendir(path.c_str());
    if (!dir)
        return false;
    while (const dirent* entry = ::readdir(dir)) {
        if (IsDotOrDotDot(entry->d_name))
            continue;
        bool link = false;
        if (!EntryIsFolder(path, *entry, link))
            continue;
        TFolderItem item;
        item.Name = entry->d_name;
        item.Path = JoinPath(path, item.Name);
        item.Link = link;
        items.push_back(std::move(item));
    }
    ::closedir(dir);
    // The subfolder checks run after closedir, so at most two folder streams are open at a time,
    // however many entries there are.
    for (TFolderItem& item : items)
        item.HasSubfolders = HasSubfolders(item.Path);
    return true;
}

bool TShellNamespace::HasSubfolders(const std::string& path) const
{
    DIR* dir = ::opendir(path.c_str());
    if (!dir)
        return false;
    bool found = false;
    // Stops at the first folder found; a folder that can not be opened answers false.
    while (const dirent* entry = ::readdir(dir)) {
        if (IsDotOrDotDot(entry->d_name))
            continue;
        bool link = false;
        if (EntryIsFolder(path, *entry, link)) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

bool TShellNamespace::ReadFolder(const std::string& path, TFolderItem& item) const
{
    const std::string folder = StripSlash(path);
    // IsDirectory follows links, so a link to a folder is accepted and then marked as a link
    // through lstat.
    if (!IsDirectory(folder))
        return false;
    struct stat st{};
    // For / the name is empty, since BaseName gives none.
    item.Name = BaseName(folder);
    item.Path = folder;
    item.Link = ::lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    item.HasSubfolders = HasSubfolders(folder);
    return true;
}

bool TShellNamespace::FolderExists(const std::string& path) const
{
    return IsDirectory(path);
}
