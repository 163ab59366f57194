/*
 * Converts filters of the "description|patterns" form into Qt name filters, checks whether a
 * path's bytes survive the trip through Qt's text, and runs open and save dialogs on top of both.
 * ShownFileName and DialogAnswerPath are the two directions of that trip, and DialogShowsPath
 * compares a path with the bytes it comes back as. ExecuteSaveDialog checks the start folder and
 * the proposed name before the dialog opens, and asks through the message boxes when either would
 * change. The scripted dialog takes its answers from a queue, through TakeScriptedAnswer.
 */
#include "FileDialogs.h"

#include "MessageBoxes.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>

#include <sys/stat.h>

namespace {

// Every separator starts a new part, so empty parts stay: "a||b" gives "a", "", "b", and an empty
// string gives one empty part.
std::vector<std::string> Split(const std::string& s, char separator)
{
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    for (;;) {
        const auto end = s.find(separator, start);
        // When no separator is left, the rest of the string is the last part; otherwise the part
        // is the end - start bytes before the separator.
        parts.push_back(s.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

std::string Trim(const std::string& s)
{
    // Only spaces and tabs count as blanks; a string made only of them trims to an empty string.
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos)
        return std::string();
    const auto last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
}

// The description without a trailing group of patterns such as "(*.a;*.b)";
// a trailing group of words stays part of the description.
std::string DescriptionWithoutPatterns(const std::string& description)
{
    std::string d = Trim(description);
    if (d.empty() || d.back() != ')')
        return d;
    // The last "(" is taken, so "Images (JPEG) (*.jpg)" loses only "(*.jpg)".
    const auto open = d.rfind('(');
    if (open == std::string::npos)
        return d;
    // The text inside the parentheses: for "Bitmaps (*.bmp)", open is 8 and the size is 15, so 15
    // - 8 - 2 = 5 characters, "*.bmp".
    const std::string group = d.substr(open + 1, d.size() - open - 2);
    if (group.find_first_of("*?") == std::string::npos)
        return d;
    return Trim(d.substr(0, open));
}

} // namespace

QStringList QtNameFilters(const std::string& filter)
{
    QStringList result;
    if (filter.empty())
        return result;
    const std::vector<std::string> items = Split(filter, '|');
    // Items go in pairs of description and patterns; a last description without patterns is
    // dropped, so "A|*.a|B" gives a single filter.
    for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
        std::string patterns;
        // The ";" separated patterns are joined by single spaces with blank ones dropped: "*.a;
        // ;*.b" becomes "*.a *.b".
        for (const std::string& p : Split(items[i + 1], ';')) {
            const std::string pattern = Trim(p);
            if (pattern.empty())
                continue;
            if (!patterns.empty())
                patterns += ' ';
            patterns += pattern;
        }
        if (patterns.empty())
            continue;
        // The pattern group is always rebuilt from the pair's own patterns, so "Tous
        // (*.bmp;*.jpg)|*.bmp;*.jpg" becomes "Tous (*.bmp *.jpg)".
        std::string description = DescriptionWithoutPatterns(items[i]);
        // An empty description gives just "(*.a)", with no space in front.
        if (!description.empty())
            description += ' ';
        result << QString::fromStdString(description + "(" + patterns + ")");
    }
    return result;
}

QString ShownFileName(const std::string& path)
{
    // The size is passed, so bytes after an embedded NUL are kept too.
    return QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size()));
}

bool DialogShowsPath(const std::string& path)
{
    // An empty path comes back as itself, so it counts as shown.
    return DialogAnswerPath(ShownFileName(path)) == path;
}

std::string DialogAnswerPath(const QString& answer)
{
    return QFile::encodeName(answer).toStdString();
}

namespace {

// A "/" is added only when the folder does not end in one; an empty folder leaves the name
// relative.
std::string InFolder(const std::string& folder, const std::string& name)
{
    if (folder.empty())
        return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The box before a save dialog that cannot show the folder or the name.
// Answers mrYes, mrNo or mrCancel.
int AskUnshownTarget(IMessageBoxes& boxes, const std::string& folder, const std::string& proposed,
                     bool folderShown)
{
    const std::string path = InFolder(folder, proposed);
    struct stat st{};
    // Whether the file exists only chooses the wording about replacing it.
    const bool exists = ::stat(path.c_str(), &st) == 0;
    const std::string name = ShownFileName(proposed).toStdString();
    const std::string where = ShownFileName(folder).toStdString();
    // When both the folder and the name cannot be shown, the folder is the one named.
    std::string text = folderShown ? "La boîte d'enregistrement ne peut pas afficher le nom « " + name + " »"
                                   : "La boîte d'enregistrement ne peut pas afficher le dossier « " + where + " »";
    text += " : il n'est pas écrit en UTF-8.\n\n";
    text += "Oui : enregistrer sous le nom « " + name + " » dans le dossier « " + where + " »";
    text += exists ? ", en remplaçant le fichier qui porte ce nom.\n" : ".\n";
    text += folderShown ? "Non : choisir un autre nom.\n" : "Non : choisir un autre dossier.\n";
    text += "Annuler : ne rien enregistrer.";
    return boxes.MessageDlg(text, mtWarning, mbYesNoCancel);
}

} // namespace

bool ExecuteSaveDialog(QFileDialog& dialog, IMessageBoxes& boxes, const std::string& folder,
                       const std::string& proposed, const QString& fallback, std::string& fileName)
{
    // An empty folder starts from the fallback's bytes.
    const std::string start = folder.empty() ? DialogAnswerPath(fallback) : folder;
    const bool folderShown = DialogShowsPath(start);
    if (!folderShown || !DialogShowsPath(proposed)) {
        // Yes answers the path built from the original bytes without any dialog; No goes on to the
        // dialog; any other answer saves nothing.
        switch (AskUnshownTarget(boxes, start, proposed, folderShown)) {
        case mrYes:
            fileName = InFolder(start, proposed);
            return true;
        case mrNo:
            break;
        default:
            return false;
        }
    }
    // A folder gone since (or never made) leaves the dialog in fallback.
    struct stat st{};
    const bool isFolder = ::stat(start.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    // After No on a folder that cannot be shown, or with a folder that is gone, the dialog starts
    // in fallback.
    dialog.setDirectory(folderShown && isFolder ? ShownFileName(start) : fallback);
    // A name the dialog cannot show is proposed as a name it can: what the
    // user accepts there is what is written.
    QString shown = ShownFileName(proposed);
    if (!DialogShowsPath(proposed))
        shown.replace(QChar::ReplacementCharacter, u'_');
    dialog.selectFile(shown);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    fileName = DialogAnswerPath(dialog.selectedFiles().first());
    // An answer that encodes to no bytes counts as no choice.
    return !fileName.empty();
}

bool TQtFileDialogs::OpenFileName(const std::string& filter, std::string& fileName)
{
    QFileDialog dialog(QApplication::activeWindow(), QStringLiteral("Ouvrir"));
    // Qt's own dialog everywhere: its filters match in any case.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters(QtNameFilters(filter));
    // FLastDir is set only after an accepted choice, so the first dialog starts where Qt puts it.
    if (!FLastDir.isEmpty())
        dialog.setDirectory(FLastDir);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty())
        return false;
    // The folder the dialog shows at acceptance, not the chosen file's path, is kept for the next
    // dialog.
    FLastDir = dialog.directory().absolutePath();
    fileName = DialogAnswerPath(files.front());
    return true;
}

bool TScriptedFileDialogs::OpenFileName(const std::string& filter, std::string& fileName)
{
    // The filter is recorded even when the answer is a cancel.
    Filters.push_back(filter);
    return TakeScriptedAnswer(Answers, fileName);
}

bool TakeScriptedAnswer(std::deque<std::string>& answers, std::string& answer)
{
    if (answers.empty())
        return false;
    // The answer is taken off before it is checked, so an empty answer is used up; on false the
    // answer argument is left untouched.
    std::string next = answers.front();
    answers.pop_front();
    if (next.empty())
        return false;
    answer = next;
    return true;
}
