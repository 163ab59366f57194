#pragma once
// The file dialogs behind a small interface, so that tests answer them.
//
// Filters come in the programs' own form, pairs of a description and the
// patterns separated by "|": "Tous (*.bmp;*.jpg)|*.bmp;*.jpg|Bitmaps (*.bmp)|*.bmp".

#include <QString>
#include <QStringList>

#include <deque>
#include <string>
#include <vector>

class IMessageBoxes;
class QFileDialog;

class IFileDialogs {
public:
    virtual ~IFileDialogs() = default;
    // The open dialog for one existing file. Answers true and the chosen
    // file's path, or false when the user cancels.
    virtual bool OpenFileName(const std::string& filter, std::string& fileName) = 0;
};

// Turns a filter of the programs' form into Qt's name filters, one per pair:
// "Desc (*.a;*.b)|*.a;*.b" becomes "Desc (*.a *.b)". A description that does
// not end in its own pattern list gets the pair's patterns appended; a pair
// without patterns is left out.
QStringList QtNameFilters(const std::string& filter);

// A file name is bytes; Qt's dialogs take and give paths as text, read and
// written as UTF-8. A path whose bytes are not UTF-8 (a Latin-1
// "caf\xE9.png") shows with the replacement character, and what a dialog
// gives back for it names another file.
//
// The path as it is shown: bytes that are not UTF-8 as the replacement
// character.
QString ShownFileName(const std::string& path);
// Whether a dialog shows the path as it is and gives the same bytes back.
bool DialogShowsPath(const std::string& path);
// The bytes of a path a dialog answered.
std::string DialogAnswerPath(const QString& answer);

// Runs a save dialog that the caller has set up (filters, suffix), starting
// in folder with the name proposed, and answers the path chosen. An empty
// folder, or one that is no folder (gone since), starts in fallback. Where the dialog cannot show the folder or the
// name as they are, a box says so first and offers the choice: Yes saves
// under that very name in that very folder (the path is answered without
// the dialog), No chooses another with the dialog (in fallback when the
// folder is the one it cannot show), Cancel saves nothing.
bool ExecuteSaveDialog(QFileDialog& dialog, IMessageBoxes& boxes, const std::string& folder,
                       const std::string& proposed, const QString& fallback, std::string& fileName);

// The real dialogs, modal over the active window. The open dialog matches
// extensions in any case, as the registry does.
class TQtFileDialogs : public IFileDialogs {
public:
    bool OpenFileName(const std::string& filter, std::string& fileName) override;

private:
    // The folder of the last file chosen, where the next dialog starts.
    QString FLastDir;
};

// For tests: records the filters asked with and answers file names set in
// advance; an empty name, or none left, answers as a cancel.
// Takes the next answer of a scripted dialog: a list run dry or an empty
// answer stands for a cancelled dialog.
bool TakeScriptedAnswer(std::deque<std::string>& answers, std::string& answer);

class TScriptedFileDialogs : public IFileDialogs {
public:
    bool OpenFileName(const std::string& filter, std::string& fileName) override;

    std::deque<std::string> Answers;
    std::vector<std::string> Filters;
};
