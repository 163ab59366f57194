/*
 * Lists the regular files of one folder whose names match a mask, keeping each name's bytes in
 * FNames next to the items that show them as text. A new folder, a new mask and Update all go
 * through ReadFolder, which reads the folder again, sorts, rebuilds the items, selects again the
 * names it was given and then calls OnChange. Items, FilePath and FileName read FNames by row, so
 * FNames and the rows must stay in step.
 */
#include "FileListBox.h"

#include "FileDialogs.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

namespace {

// Matches pattern from p against name from n: "?" takes any one character, a run of "*" tries each
// remaining tail by recursion, any other character must be equal. "*.jpg" against "img.jpg" tries
// k = 0, 1, 2 and matches at k = 3.
bool WildMatch(const QString& name, int n, const QString& pattern, int p)
{
    while (p < pattern.size()) {
        const QChar c = pattern[p];
        if (c == u'*') {
            while (p < pattern.size() && pattern[p] == u'*')
                ++p;
            if (p == pattern.size())
                return true;
            // k goes up to name.size(), so a star may also match nothing at the end.
            for (int k = n; k <= name.size(); ++k)
                if (WildMatch(name, k, pattern, p))
                    return true;
            return false;
        }
        if (n >= name.size())
            return false;
        if (c != u'?' && c != name[n])
            return false;
        ++n;
        ++p;
    }
    // The pattern is used up; it matches only if the name is too.
    return n == name.size();
}

bool IsFile(const std::string& path)
{
    struct stat st{};
    // stat follows links, so a link to a file counts as a file.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsFolder(const std::string& path)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string Join(const std::string& dir, const std::string& name)
{
    if (dir.empty())
        return name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// The current directory's bytes ("" when it cannot be told).
std::string CurrentDirectory()
{
    std::vector<char> buffer(4096);
    // On ERANGE the buffer doubles from 4096 up to 1 MiB; any other error, or failing at 1 MiB,
    // gives "".
    while (!::getcwd(buffer.data(), buffer.size())) {
        if (errno != ERANGE || buffer.size() >= (std::size_t{1} << 20))
            return std::string();
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

} // namespace

TFileListBox::TFileListBox(QWidget* parent) : QListWidget(parent), FDirectory(CurrentDirectory())
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformItemSizes(true);
    // Reads the current directory at once with the mask "*.*"; OnChange is still empty then.
    ReadFolder({});
}

bool TFileListBox::MatchesMask(const std::string& name, const std::string& mask)
{
    const QString n = ShownFileName(name).toCaseFolded();
    // Empty parts are skipped, so an empty mask matches nothing.
    const QStringList patterns = QString::fromStdString(mask).split(u';', Qt::SkipEmptyParts);
    for (const QString& raw : patterns) {
        const QString pattern = raw.trimmed().toCaseFolded();
        // "*.*" is taken apart so that names without a dot match too, which WildMatch alone would
        // refuse.
        if (pattern == u"*.*" || pattern == u"*")
            return true;
        if (WildMatch(n, 0, pattern, 0))
            return true;
    }
    return false;
}

void TFileListBox::SetMask(const std::string& mask)
{
    // The same mask again neither reads the folder nor calls OnChange.
    if (mask == FMask)
        return;
    FMask = mask;
    ReadFolder({});
}

void TFileListBox::SetDirectory(const std::string& directory)
{
    std::string dir = directory;
    // Trailing slashes go, but a lone "/" stays: "/a//" becomes "/a". The folder is read again
    // even when it did not change.
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    FDirectory = dir;
    ReadFolder({});
}

void TFileListBox::ApplyFilePath(const std::string& path)
{
    if (path.empty())
        return;
    if (IsFolder(path)) {
        SetDirectory(path);
        return;
    }
    const std::size_t slash = path.find_last_of('/');
    // "/x.jpg" gives the folder "/", while "x.jpg" has no folder part and keeps the Directory.
    const std::string dirPart = slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
    const std::string filePart = slash == std::string::npos ? path : path.substr(slash + 1);
    if (!dirPart.empty())
        SetDirectory(dirPart);
    if (filePart.find_first_of("*?") != std::string::npos) {
        SetMask(filePart);
        return;
    }
    // Compares bytes and takes the first match; a name not listed leaves the current item as it
    // was.
    for (int i = 0; i < count(); ++i)
        if (Items(i) == filePart) {
            SetItemIndex(i);
            break;
        }
}

void TFileListBox::Update()
{
    // Selection is kept by name, not by row, since reading the folder again may move rows.
    std::vector<std::string> keep;
    for (int i = 0; i < count(); ++i)
        if (Selected(i))
            keep.push_back(Items(i));
    ReadFolder(keep);
}

void TFileListBox::ReadFolder(const std::vector<std::string>& keepSelected)
{
    std::vector<std::string> names;
    // A folder that cannot be opened gives an empty list, which still clears the items and calls
    // OnChange.
    if (DIR* dir = ::opendir(FDirectory.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            // Names starting with "." are left out, "." and ".." among them.
            if (name.empty() || name[0] == '.')
                continue;
            // When the entry does not say it is a regular file, stat decides, so links and entries
            // of unknown type are checked.
            if (entry->d_type != DT_REG && !IsFile(Join(FDirectory, name)))
                continue;
            if (MatchesMask(name, FMask))
                names.push_back(name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        // Sorts by shown text without regard to case, then by bytes where the texts compare equal.
        const int c = QString::compare(ShownFileName(a), ShownFileName(b), Qt::CaseInsensitive);
        // Names that show alike ("caf\xE9" and "caf\uFFFD") stay apart, in
        // the order of their bytes.
        return c != 0 ? c < 0 : a < b;
    });
    const std::set<std::string> keep(keepSelected.begin(), keepSelected.end());
    clear();
    FNames = std::move(names);
    QStringList list;
    list.reserve(static_cast<qsizetype>(FNames.size()));
    for (const std::string& name : FNames)
        list.append(ShownFileName(name));
    addItems(list);
    // Reselects by bytes, so a kept name that is no longer listed is simply dropped.
    for (int i = 0; i < count(); ++i)
        if (keep.count(FNames[static_cast<std::size_t>(i)]))
            item(i)->setSelected(true);
    if (OnChange)
        OnChange(*this);
}

bool TFileListBox::MultiSelect() const
{
    return selectionMode() == QAbstractItemView::ExtendedSelection;
}

void TFileListBox::SetMultiSelect(bool value)
{
    setSelectionMode(value ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
}

std::string TFileListBox::Items(int i) const
{
    // The items are the list's own: one per name, in the same order.
    if (i < 0 || i >= count() || static_cast<std::size_t>(i) >= FNames.size())
        return std::string();
    return FNames[static_cast<std::size_t>(i)];
}

std::string TFileListBox::FilePath(int i) const
{
    return Join(FDirectory, Items(i));
}

bool TFileListBox::Selected(int i) const
{
    const QListWidgetItem* it = item(i);
    return it && it->isSelected();
}

void TFileListBox::SetSelected(int i, bool value)
{
    if (QListWidgetItem* it = item(i))
        it->setSelected(value);
}

int TFileListBox::SelCount() const
{
    int n = 0;
    for (int i = 0; i < count(); ++i)
        if (item(i)->isSelected())
            ++n;
    return n;
}

std::string TFileListBox::FileName() const
{
    // The current item, which need not be a selected one.
    const int i = currentRow();
    return i >= 0 ? FilePath(i) : std::string();
}
