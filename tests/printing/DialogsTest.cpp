// The two dialogs as Qt forms: their components by name and caption, the
// widgets following the logic, printing from the buttons, and the frame's
// windows that show them and find the browser.

#include "BrowserFiles.h"
#include "Bwin.h"
#include "CommandStates.h"
#include "Document.h"
#include "FileListBox.h"
#include "Fimp.h"
#include "FimpV.h"
#include "PrintTest.h"
#include "QtTestApp.h"
#include "PrintWindows.h"
#include "Printer.h"
#include "Thumbnails.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>

#include <gtest/gtest.h>

#include <filesystem>

using namespace prtest;
using testutil::TempDir;

namespace {

// Looks a child up by its object name, records a failed expectation that carries the name when
// none matches, and hands the result, null included, back to the caller.
template <class W>
W* Find(QWidget& form, const char* name)
{
    W* widget = form.findChild<W*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

// The document source returns nullptr, so only the form's fixed layout, captions and default
// choices are checked here.
TEST(FimpForm, ComponentsAndCaptions)
{
    // App() runs first in every test, before any widget is made.
    App();
    TScriptedPrintDialog dialog;
    TFimp form(Printer(), dialog, [] { return nullptr; });
    EXPECT_EQ(form.size(), QSize(481, 377));
    EXPECT_TRUE(form.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(Find<QLabel>(form, "page")->size(), QSize(296, 296));
    EXPECT_EQ(Find<QGroupBox>(form, "GroupBox1")->title(), "TAILLE");
    EXPECT_EQ(Find<QRadioButton>(form, "Plein")->text(), "Pleine page");
    EXPECT_TRUE(Find<QRadioButton>(form, "Plein")->isChecked());
    EXPECT_EQ(Find<QRadioButton>(form, "demi")->text(), "Demi-page");
    EXPECT_EQ(Find<QRadioButton>(form, "quart")->text(), "Quart de page");
    EXPECT_EQ(Find<QPushButton>(form, "Deplacer")->text(), ">> DEPLACER >>");
    EXPECT_EQ(Find<QGroupBox>(form, "GroupBox2")->title(), "MARGES");
    EXPECT_EQ(Find<QSlider>(form, "Hmarge")->minimum(), 0);
    EXPECT_EQ(Find<QLabel>(form, "LabelH")->text(), "Horizontale :");
    EXPECT_EQ(Find<QLabel>(form, "LabelV")->text(), "Verticale :");
    EXPECT_EQ(Find<QGroupBox>(form, "GroupBox3")->title(), "PHOTO");
    EXPECT_EQ(Find<QLabel>(form, "dimensions")->text(), "dimensions");
    EXPECT_EQ(Find<QPushButton>(form, "LanceImp")->text(), "IMPRIMER");
    EXPECT_EQ(Find<QPushButton>(form, "annuler")->text(), "FERMER");
    // Pimp is only required to exist; the expectation inside Find is the whole check.
    Find<QWidget>(form, "Pimp");
}

// A 160 by 120 picture with Aspect 0.75 keeps that 4:3 ratio in each size shown: full page 28,0 by
// 21,0, quarter page 14,0 by 10,5, and after a 20 mm margin 10,8 by 8,1, since 10.8 times 0.75 is
// 8.1.
TEST(FimpForm, ShowsTheActiveDocumentAndPrintsFromItsButton)
{
    App();
    TCommandStates states;
    TDocument document(states);
    document.SetPicture(Solid(160, 120, RGB(255, 0, 0)));
    document.Aspect = 0.75f;
    TempDir dir;
    TScriptedPrintDialog dialog;
    TPrinter printer;
    TFimp form(printer, dialog, [&document] { return &document; });
    form.show();
    // Once shown, the margin label and the slider both start at 8 mm.
    EXPECT_EQ(Find<QLabel>(form, "LabelH")->text(), "Horizontale : 8 mm");
    EXPECT_EQ(Find<QSlider>(form, "Hmarge")->value(), 8);
    EXPECT_EQ(Find<QLabel>(form, "dimensions")->text(), "28,0 cm X 21,0 cm.");

    Find<QRadioButton>(form, "quart")->click();
    EXPECT_EQ(form.Logic().Mode, QuarterPage);
    EXPECT_EQ(Find<QLabel>(form, "dimensions")->text(), "14,0 cm X 10,5 cm.");
    Find<QSlider>(form, "Hmarge")->setValue(20);
    EXPECT_EQ(Find<QLabel>(form, "LabelH")->text(), "Horizontale : 20 mm");
    EXPECT_EQ(Find<QLabel>(form, "dimensions")->text(), "10,8 cm X 8,1 cm.");
    // Deplacer moves the quarter-page picture from slot 0 to slot 1.
    Find<QPushButton>(form, "Deplacer")->click();
    EXPECT_EQ(form.Logic().SlotIndex, 1);

    const std::string pdf = dir.File("page.pdf");
    // The scripted dialog is handed this path, and the test then expects a PDF file to exist there
    // after the click.
    dialog.Answers.push_back(pdf);
    Find<QPushButton>(form, "LanceImp")->click();
    EXPECT_TRUE(std::filesystem::exists(pdf));
    // Printing is false again by the time the click returns.
    EXPECT_FALSE(form.Logic().Printing);

    // FERMER hides the form, and the logic no longer holds a picture.
    Find<QPushButton>(form, "annuler")->click();
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.Logic().Picture(), nullptr);
}

TEST(FimpForm, ClickingTheModeAlreadyChosenKeepsSlotAndMargin)
{
    // A radio button reports a click only when it becomes checked: the
    // button already checked changes nothing.
    App();
    TCommandStates states;
    TDocument document(states);
    document.SetPicture(Solid(160, 120, RGB(255, 0, 0)));
    document.Aspect = 0.75f;
    TScriptedPrintDialog dialog;
    TFimp form(Printer(), dialog, [&document] { return &document; });
    form.show();
    auto* quart = Find<QRadioButton>(form, "quart");
    quart->click();
    Find<QSlider>(form, "Hmarge")->setValue(20);
    Find<QPushButton>(form, "Deplacer")->click();
    ASSERT_EQ(form.Logic().SlotIndex, 1);
    // The second click lands on the button that is already checked.
    quart->click();
    EXPECT_TRUE(quart->isChecked());
    EXPECT_EQ(form.Logic().SlotIndex, 1);
    // The margin of 20 set before the repeated click is still in the logic, the slider and the
    // label.
    EXPECT_EQ(form.Logic().Margin, 20);
    EXPECT_EQ(Find<QSlider>(form, "Hmarge")->value(), 20);
    EXPECT_EQ(Find<QLabel>(form, "LabelH")->text().toStdString(), "Horizontale : 20 mm");

    // Another mode starts again from slot 0 without a margin.
    Find<QRadioButton>(form, "demi")->click();
    EXPECT_EQ(form.Logic().Mode, HalfPage);
    // Switching to half page resets the slot to 0.
    EXPECT_EQ(form.Logic().SlotIndex, 0);
    form.close();
}

// A portrait picture (100 by 150, Aspect 1.5) caps the margin slider at 60 for full page and 52
// for quarter page.
TEST(FimpForm, SliderRangeFollowsTheMode)
{
    App();
    TCommandStates states;
    TDocument document(states);
    document.SetPicture(Solid(100, 150, RGB(255, 0, 0)));
    document.Aspect = 1.5f;
    TScriptedPrintDialog dialog;
    TFimp form(Printer(), dialog, [&document] { return &document; });
    form.show();
    EXPECT_EQ(Find<QSlider>(form, "Hmarge")->maximum(), 60);
    Find<QRadioButton>(form, "quart")->click();
    EXPECT_EQ(Find<QSlider>(form, "Hmarge")->maximum(), 52);
    // QSlider clamps a value above its maximum, so 60 becomes 52, and the label shows the clamped
    // value.
    Find<QSlider>(form, "Hmarge")->setValue(60);
    EXPECT_EQ(Find<QSlider>(form, "Hmarge")->value(), 52);
    EXPECT_EQ(Find<QLabel>(form, "LabelH")->text(), "Horizontale : 52 mm");
    form.close();
}

// The contact-sheet form is built with a source that returns nullptr, so only its layout and
// captions are checked.
TEST(FimpVForm, ComponentsAndCaptions)
{
    App();
    TScriptedPrintDialog dialog;
    TFimpV form(Printer(), dialog, [] { return nullptr; });
    EXPECT_EQ(form.windowTitle(), "Planches photos");
    EXPECT_EQ(form.size(), QSize(233, 216));
    EXPECT_EQ(Find<QLabel>(form, "Imod")->geometry(), QRect(8, 32, 105, 148));
    EXPECT_EQ(Find<QLabel>(form, "Label1")->text(), "Taille ");
    auto* sizes = Find<QComboBox>(form, "taillesV");
    ASSERT_EQ(sizes->count(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(sizes->itemText(i).toStdString(), SheetSize(i).Text);
    EXPECT_EQ(sizes->currentIndex(), 0);
    EXPECT_EQ(Find<QLabel>(form, "Label5")->text(), "par page.");
    Find<QLabel>(form, "Label2");
    Find<QLabel>(form, "Label3");
    Find<QLabel>(form, "Label4");
    Find<QLabel>(form, "Label6");
    EXPECT_EQ(Find<QPushButton>(form, "Imprimer")->text(), "IMPRIMER");
    auto* labelP = Find<QLabel>(form, "labelP");
    EXPECT_TRUE(labelP->isHidden());
    // labelP starts hidden and shares its top-left corner with the Imprimer button.
    EXPECT_EQ(labelP->geometry().topLeft(), Find<QPushButton>(form, "Imprimer")->geometry().topLeft());
}

// 43 thumbnails: size 0 holds 42 per page, which needs 2 pages; size 2 holds 12 per page, which
// needs 4 pages, since 3 times 12 is 36 and 4 times 12 is 48.
TEST(FimpVForm, CountsFollowTheSizeAndPrintingClosesTheDialog)
{
    App();
    TempDir dir;
    TFakeBrowser browser;
    browser.Folder = dir.Path();
    for (int i = 0; i < 43; ++i) {
        const std::string name = "f" + std::to_string(i) + ".bmp";
        SaveBmp(Solid(8, 6, RGB(0, 0, 255)), dir.File(name));
        browser.Names.push_back(name);
    }
    TScriptedPrintDialog dialog;
    TPrinter printer;
    TFimpV form(printer, dialog, [&browser] { return &browser; });
    form.show();
    EXPECT_EQ(Find<QLabel>(form, "Label6")->text(), "43 miniatures à imprimer.");
    EXPECT_EQ(Find<QLabel>(form, "Label2")->text(), "42");
    EXPECT_EQ(Find<QLabel>(form, "Label3")->text(), "2");
    EXPECT_EQ(Find<QLabel>(form, "Label4")->text(), "pages.");
    Find<QComboBox>(form, "taillesV")->setCurrentIndex(2);
    EXPECT_EQ(Find<QLabel>(form, "Label2")->text(), "12");
    EXPECT_EQ(Find<QLabel>(form, "Label3")->text(), "4");

    const std::string pdf = dir.File("sheets.pdf");
    dialog.Answers.push_back(pdf);
    Find<QPushButton>(form, "Imprimer")->click();
    EXPECT_TRUE(std::filesystem::exists(pdf));
    // After printing, the dialog is hidden, Imprimer is visible again and labelP is hidden again.
    EXPECT_FALSE(form.isVisible());
    EXPECT_FALSE(Find<QPushButton>(form, "Imprimer")->isHidden());
    EXPECT_TRUE(Find<QLabel>(form, "labelP")->isHidden());

    // Shown again: the chosen size stays.
    form.show();
    // The size index 2 chosen before printing is still selected when the form is shown again.
    EXPECT_EQ(Find<QComboBox>(form, "taillesV")->currentIndex(), 2);
    form.close();
}

// A window of the frame that is the browser, whatever its caption.
class TBrowserWindow : public QWidget, public IBrowserFileList {
public:
    // Fixed answers, which the later test expects to come back through IContactSheetSource as
    // Directory and FileNames.
    std::string BrowseDirectory() const override { return "/photos"; }
    std::vector<std::string> BrowseFiles() const override { return {"a.jpg", "b.png"}; }
    std::vector<std::string> BrowseFilePaths() const override { return {"/photos/a.jpg", "/photos/b.png"}; }
};

// TNext only answers Grey. The print windows answer Print and ContactSheet themselves, pass Grey
// on to TNext, and report Contrast as absent because neither side has it.
TEST(PrintWindows, ShowsItsTwoDialogsAndPassesTheRestOn)
{
    App();
    struct TNext : TNoEditorWindows {
        bool Has(TEditorWindow window) const override { return window == TEditorWindow::Grey; }
    } next;
    TScriptedPrintDialog dialog;
    TPrintWindows windows(next, Printer(), dialog);
    EXPECT_TRUE(windows.Has(TEditorWindow::Print));
    EXPECT_TRUE(windows.Has(TEditorWindow::ContactSheet));
    EXPECT_TRUE(windows.Has(TEditorWindow::Grey));
    EXPECT_FALSE(windows.Has(TEditorWindow::Contrast));
    // Fimp() and FimpV() each return the same instance on every call.
    EXPECT_EQ(&windows.Fimp(), &windows.Fimp());
    EXPECT_EQ(&windows.FimpV(), &windows.FimpV());
}

// A plain window titled "Parcourir" is not taken for the browser. A TBrowserWindow titled "Autre"
// is found, so BrowserIn goes by type, not by caption.
TEST(PrintWindows, TheBrowserIsFoundByItsTypeNotItsCaption)
{
    App();
    TScriptedPrintDialog dialog;
    TNoEditorWindows next;
    TPrintWindows windows(next, Printer(), dialog);
    QMdiArea area;
    auto* document = new QWidget;
    area.addSubWindow(document)->setWindowTitle("Parcourir");
    EXPECT_EQ(windows.BrowserIn(area), nullptr);
    area.addSubWindow(new TBrowserWindow)->setWindowTitle("Autre");
    IContactSheetSource* source = windows.BrowserIn(area);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->Directory(), "/photos");
    EXPECT_EQ(source->FileNames(), (std::vector<std::string>{"a.jpg", "b.png"}));
}

// The real browser in an MDI area, listing a folder, and the contact-sheet
// dialog of the frame's windows that finds it.
struct TBrowserSheets {
    // Members are built in declaration order, so Next, Printer and Dialog already exist when
    // Windows is built from them, because Windows is declared last.
    explicit TBrowserSheets(const std::string& folder) : Windows(Next, Printer, Dialog)
    {
        // A document window that happens to carry the browser's caption.
        Area.addSubWindow(new QWidget)->setWindowTitle("Parcourir");
        // The browser is built on Host and placed in the area beside the decoy window.
        Browser = new TBW(Host);
        Area.addSubWindow(Browser)->resize(410, 317);
        Area.resize(800, 600);
        Area.show();
        // The folder is not set until the browser has finished its first paint, with a wait of up
        // to 5000 ms.
        EXPECT_TRUE(testqt::WaitFor([this] { return !Browser->FirstPaintPending(); }, 5000));
        Browser->FL()->SetMask(BrowseMask);
        Browser->FL()->SetDirectory(folder);
        Browser->FinishTiles();
        // From here on, the contact-sheet dialog searches this area for the browser.
        Windows.FindBrowser = [this] { return Windows.BrowserIn(Area); };
    }
    // Returns the logic behind the contact-sheet dialog of these windows.
    TContactSheets& Sheets() { return Windows.FimpV().Logic(); }

    QMdiArea Area;
    TBrowserHost Host;
    TBW* Browser = nullptr;
    TScriptedPrintDialog Dialog;
    TPrinter Printer;
    TNoEditorWindows Next;
    TPrintWindows Windows;
};

// The sheets must list every picture the browser shows, including one added after the folder was
// read.
TEST(PrintWindows, ContactSheetsOfWhatTheRealBrowserShows)
{
    App();
    TempDir dir;
    const std::string folder = dir.File("photos");
    std::filesystem::create_directory(folder);
    SaveBmp(Solid(20, 10, RGB(0, 0, 255)), folder + "/plage.bmp");
    SaveBmp(Solid(10, 20, RGB(0, 0, 255)), folder + "/montagne.bmp");

    TBrowserSheets run(folder);
    TBW* browser = run.Browser;
    ASSERT_EQ(browser->ThumbCount(), 2);
    // A picture saved into the folder since it was read has its tile, and
    // its cell on the sheets.
    SaveBmp(Solid(30, 10, RGB(0, 0, 255)), folder + "/riviere.bmp");
    // Ajoutevignette adds the tile for the new file, which raises the count from 2 to 3.
    browser->Ajoutevignette(folder + "/riviere.bmp");
    ASSERT_EQ(browser->ThumbCount(), 3);

    TContactSheets& sheets = run.Sheets();
    // UpdateSheetInfo recounts the browser's files, so the label reports all three.
    sheets.UpdateSheetInfo();
    EXPECT_EQ(sheets.Label6, "3 miniatures à imprimer.");
    const std::string pdf = dir.File("planche.pdf");
    run.Dialog.Answers.push_back(pdf);
    ASSERT_TRUE(sheets.ImprimerClick());
    const std::string text = PdfText(pdf);
    EXPECT_NE(text.find("plage"), std::string::npos);
    EXPECT_NE(text.find("montagne"), std::string::npos);
    EXPECT_NE(text.find("riviere"), std::string::npos);
    // The PDF text names each picture and also contains the folder path.
    EXPECT_NE(text.find(folder), std::string::npos);
}

// A Latin-1 name ("caf\xE9.bmp") beside its UTF-8 neighbour "caf\uFFFD.bmp":
// each cell prints its own photo, the red one and the blue one.
TEST(PrintWindows, ContactSheetsPrintEachPhotoOfNamesThatShowAlike)
{
    App();
    // Clearing the recorded calls makes the later empty check apply to this test only.
    Boxes().Calls.clear();
    TempDir dir;
    const std::string folder = dir.File("photos");
    std::filesystem::create_directory(folder);
    SaveBmp(Solid(40, 40, RGB(255, 0, 0)), folder + "/caf\xE9.bmp");
    SaveBmp(Solid(40, 40, RGB(0, 0, 255)), folder + "/caf\uFFFD.bmp");

    TBrowserSheets run(folder);
    // Both names are listed, so the two files are kept apart and not merged into one.
    ASSERT_EQ(run.Browser->ThumbCount(), 2);
    const std::string pdf = dir.File("planche.pdf");
    run.Dialog.Answers.push_back(pdf);
    ASSERT_TRUE(run.Sheets().ImprimerClick());
    // No file was left unprinted.
    EXPECT_TRUE(run.Sheets().Unprinted.empty()) << run.Sheets().Unprinted.front();
    EXPECT_TRUE(Boxes().Calls.empty());
    const testutil::RgbImage page = Rasterise(pdf, 1, 50);
    // Both red and blue pixels appear on the rasterised first page, so each cell drew its own
    // file.
    EXPECT_GT(CountColour(page, RGB(255, 0, 0)), 0);
    EXPECT_GT(CountColour(page, RGB(0, 0, 255)), 0);
}

} // namespace
