// The real frame and document windows under the offscreen platform: the
// components and their hints, the command states seen on the actions, the
// close-all loop, undo through the buttons, mouse and wheel on a document,
// saving and reopening.

#include "EditorTest.h"
#include "TestUtil.h"

#include "BitmapView.h"
#include "ChildWin.h"
#include "Icons.h"
#include "MainForm.h"
#include "Picture.h"

#include <QAction>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusTipEvent>
#include <QToolBar>
#include <QToolButton>
#include <QToolTip>
#include <QWheelEvent>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

using namespace edtest;
using testutil::TempDir;

namespace {

// Unlike the paste tests, this fixture gives the form an in-memory clipboard, so clipboard
// questions and contents can be set and read directly.
class WindowsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        ResetScripts();
        TMainFormServices services;
        services.Clipboard = &Clipboard;
        services.Shell = &Shell;
        Form = std::make_unique<TMainForm>(services);
        Form->resize(1024, 768);
        Form->show();
        TApplication::ProcessMessages();
    }

    void TearDown() override
    {
        Form.reset();
        TApplication::ProcessMessages();
    }

    // Writes the fixture's pattern bitmap of the given size as a BMP in the temporary folder and
    // returns the path.
    std::string Picture(const std::string& name, int width = 60, int height = 40)
    {
        const std::string path = Dir.File(name);
        SaveBmp(Pattern(width, height), path);
        return path;
    }

    TMDIChild* OpenFile(const std::string& name, int width = 60, int height = 40)
    {
        // The queued answer is what the stubbed open dialog returns. If the open fails, the return
        // value is whatever window was already active.
        Dialogs().Answers.push_back(Picture(name, width, height));
        Form->Action("bouvrir")->trigger();
        TApplication::ProcessMessages();
        return Form->ActiveDocumentWindow();
    }

    // The title as Qt shows it, the place of a modified mark read out.
    static QString Title(TMDIChild* child)
    {
        // The probe is never marked modified, so any modified mark in the result is literal text
        // in the sub-window's title.
        QWidget probe;
        probe.setWindowTitle(child->SubWindow()->windowTitle());
        // Forces a native window so that windowHandle() is non-null and holds the title after Qt's
        // handling.
        probe.winId();
        return probe.windowHandle()->title();
    }

    bool On(const char* name) { return Form->Action(name)->isEnabled(); }

    static void Mouse(QWidget* w, QEvent::Type type, QPointF local, Qt::MouseButtons buttons)
    {
        // Moves report no changing button. Every other event reports the left button, with buttons
        // giving the state after the event.
        QMouseEvent e(type, local, w->mapToGlobal(local), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      buttons, Qt::NoModifier);
        // sendEvent delivers synchronously, so the widget has reacted when Mouse returns.
        QCoreApplication::sendEvent(w, &e);
    }

    static void Mouse(QWidget* w, QEvent::Type type, int x, int y, Qt::MouseButtons buttons)
    {
        Mouse(w, type, QPointF(x, y), buttons);
    }

    static void Drag(TMDIChild* child, int x0, int y0, int x1, int y1)
    {
        QWidget* im = child->IM();
        // The hover move comes first, so the press happens at a point the view has already seen
        // the pointer over.
        Mouse(im, QEvent::MouseMove, x0, y0, Qt::NoButton);
        Mouse(im, QEvent::MouseButtonPress, x0, y0, Qt::LeftButton);
        Mouse(im, QEvent::MouseMove, x1, y1, Qt::LeftButton);
        Mouse(im, QEvent::MouseButtonRelease, x1, y1, Qt::NoButton);
    }

    TMemoryClipboard Clipboard;
    TRecordingDesktop Shell;
    TempDir Dir;
    // Declared last so it is destroyed first, before the clipboard and shell it points to.
    std::unique_ptr<TMainForm> Form;
};

TEST_F(WindowsTest, ComponentsCarryTheirNamesCaptionsHintsAndIcons)
{
    EXPECT_EQ(Form->windowTitle(), "Corvinel");
    EXPECT_EQ(Form->objectName(), "MainForm");
    auto* toolBar = Form->findChild<QToolBar*>("ToolBar2");
    ASSERT_NE(toolBar, nullptr);
    ASSERT_NE(Form->findChild<QMenuBar*>("MainMenu1"), nullptr);

    QStringList onBar;
    // Separators become empty strings, matching the empty names ToolButtonNames uses for them.
    for (QAction* a : toolBar->actions())
        onBar << (a->isSeparator() ? QString() : a->objectName());
    QStringList expected;
    for (const std::string& name : ToolButtonNames())
        expected << QString::fromStdString(name);
    EXPECT_EQ(onBar, expected);

    for (const std::string& name : ToolButtonNames()) {
        // Empty names mark separators and have no action.
        if (name.empty())
            continue;
        QAction* action = Form->Action(name);
        ASSERT_NE(action, nullptr) << name;
        EXPECT_NE(toolBar->widgetForAction(action), nullptr) << name;
        EXPECT_EQ(toolBar->widgetForAction(action)->objectName().toStdString(), name);
        // A real picture: some pixels drawn, not all of one colour.
        const QImage icon = action->icon().pixmap(24, 24).toImage().convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(icon.isNull()) << name;
        QSet<QRgb> colours;
        for (int y = 0; y < icon.height(); ++y)
            for (int x = 0; x < icon.width(); ++x)
                if (qAlpha(icon.pixel(x, y)) > 128)
                    colours.insert(icon.pixel(x, y));
        EXPECT_GE(colours.size(), 2) << name;
        // The drawn set stands in for every button when no theme exists.
        EXPECT_FALSE(DrawnIcon(QString::fromStdString(name)).isNull()) << name;
    }
    // Every menu item name resolves to an action.
    for (const std::string& name : MenuItemNames())
        EXPECT_NE(Form->Action(name), nullptr) << name;

    QAction* benr = Form->Action("benr");
    // The button saves over the open file, as the menu's "Enregistrer" does.
    EXPECT_EQ(benr->text(), "Enregistrer");
    EXPECT_EQ(benr->toolTip(), "Enregistrer");
    EXPECT_EQ(benr->statusTip(), "Enregistrer le fichier en cours");
    EXPECT_EQ(Form->Action("FileSaveAsItem")->statusTip(), "Enregistrer le fichier en cours sous un nouveau nom");
    EXPECT_EQ(Form->Action("blmoins")->toolTip(), "Zomm arrière");
    EXPECT_EQ(Form->Action("bouvrir")->statusTip(), "Ouvrir");
    EXPECT_EQ(Form->Action("FileSaveAsItem")->text(), "Enregistrer &sous...");
    EXPECT_EQ(Form->Action("HelpAboutItem")->statusTip(),
              "Afficher des informations sur le programme, le numéro de version, et le copyright");
    EXPECT_EQ(Form->findChild<QMenu*>("Window1")->title(), "Fe&nêtre");
    EXPECT_EQ(Form->findChild<QMenu*>("Window1")->menuAction()->statusTip(), "Commandes relatives au fenêtres");
    EXPECT_TRUE(Form->Action("Bparcourir")->isCheckable());

    EXPECT_EQ(Form->StatusPanel(0)->text(), "texte état");
    EXPECT_EQ(Form->StatusPanel(1)->text(), "0 x 0");
    EXPECT_EQ(Form->StatusPanel(2)->text(), "x=0 y=0");
    EXPECT_EQ(Form->StatusPanel(3)->text(), "0 x 0");
    // Panel 1 keeps a fixed width of 86.
    EXPECT_EQ(Form->StatusPanel(1)->width(), 86);

    // The long part of a hint under the pointer goes to panel 0.
    QStatusTipEvent tip(benr->statusTip());
    // A status tip event sent to the form puts the tip's text in panel 0.
    QCoreApplication::sendEvent(Form.get(), &tip);
    EXPECT_EQ(Form->StatusPanel(0)->text(), "Enregistrer le fichier en cours");
}

TEST_F(WindowsTest, AButtonWithoutAHintShowsNoToolTip)
{
    auto* toolBar = Form->findChild<QToolBar*>("ToolBar2");
    ASSERT_NE(toolBar, nullptr);
    auto tipOf = [&](const char* name) {
        QWidget* button = toolBar->widgetForAction(Form->Action(name));
        const QPoint at(4, 4);
        // A tooltip help event at (4, 4) on the button is what hovering would send.
        QHelpEvent help(QEvent::ToolTip, at, button->mapToGlobal(at));
        QCoreApplication::sendEvent(button, &help);
        // Empty when no tip is visible after the event.
        return (QToolTip::isVisible() ? QToolTip::text() : QString()).toStdString();
    };
    // (A tip once shown lingers a moment: the buttons without one come first.)
    EXPECT_EQ(tipOf("bannuler"), "");
    Form->Action("bannuler")->setEnabled(true); // a change of the command keeps it so
    EXPECT_EQ(tipOf("bannuler"), "");
    EXPECT_EQ(tipOf("bcopier"), "Copier dans le presse-papier");
    // Hidden so the tip does not linger into later tests.
    QToolTip::hideText();
}

TEST_F(WindowsTest, NewWindowsCascadeBackToTheCornerBeforeTheyPassTheBottom)
{
    // A frame far wider than high: the cascade of windows of the browser's
    // size reaches the bottom of the client area long before its right
    // edge.
    Form->resize(1600, 600);
    TApplication::ProcessMessages();
    QMdiArea* area = Form->ClientArea();
    const QRect room(QPoint(0, 0), area->viewport()->size());
    const QSize size(410, 317);
    auto place = [&] {
        // Each call adds a new 410 x 317 sub-window and lets PlaceNewWindow choose its spot.
        QMdiSubWindow* sub = area->addSubWindow(new QWidget);
        sub->resize(size);
        sub->show();
        Form->PlaceNewWindow(sub, sub->size());
        return sub->geometry();
    };
    ASSERT_EQ(place().topLeft(), QPoint(0, 0));
    // The second window's offset from the corner gives the cascade step.
    const int step = place().top();
    ASSERT_GT(step, 0);
    // The first place below the corner where the window would pass the
    // bottom, while it would still end left of the right edge.
    int last = 1;
    // Stops at the largest i whose window still fits. With a 560-high room, a step of 30 and a
    // 317-high window, 9 * 30 + 317 = 587 > 560, so last is 8 and the window at 240 ends at 557.
    while ((last + 1) * step + size.height() <= room.height())
        ++last;
    // Checks that the right edge is not the reason for the next window to wrap.
    ASSERT_LE((last + 1) * step + size.width(), room.width());
    for (int i = 2; i <= last; ++i) {
        const QRect at = place();
        EXPECT_EQ(at.topLeft(), QPoint(i * step, i * step)) << "window " << i + 1;
        EXPECT_TRUE(room.contains(at)) << "window " << i + 1;
    }
    // The window that would pass the bottom goes back to the corner.
    EXPECT_EQ(place().topLeft(), QPoint(0, 0)) << "back to the corner instead of past the bottom";
    // After the wrap the cascade continues one step down.
    EXPECT_EQ(place().topLeft(), QPoint(step, step));
}

TEST_F(WindowsTest, ImageCommandsFollowTheDocumentWindows)
{
    struct TRow {
        const char* Name;
        // Whether the command is enabled with no window open, with one document, and after that
        // document is closed.
        bool Start, OneDocument, AfterClose;
    };
    const TRow table[] = {
        {"bouvrir", true, true, true},       {"Bparcourir", true, true, true},
        {"benr", false, true, false},        {"Benrsous", false, true, false},
        {"bsourcescan", true, true, true},   {"bscan", true, true, true},
        {"bimprimer", false, true, false},   {"bimpv", false, false, false},
        {"bannuler", false, false, false},   {"bcopier", false, true, false},
        {"bcoller", true, true, true},       {"bduplique", false, true, false},
        {"bcontraste", false, true, false},  {"baccentuer", false, true, false},
        {"baccentuerdav", false, true, false}, {"badoucir", false, true, false},
        {"badoucirdav", false, true, false}, {"bfiltrep", false, true, false},
        {"bgris", false, true, false},       {"btrame", false, true, false},
        {"brotateG", false, true, false},    {"brotateD", false, true, false},
        {"brecadrer", false, false, false},  {"Bkavrel", false, true, false},
        {"bkavrelc", true, true, true},      {"blplus", false, true, false},
        {"blmoins", false, true, false},     {"baide", true, true, true},
        {"ToolButton10", true, true, true},  {"FileOpenItem", true, true, true},
        {"FileCloseItem", false, true, false}, {"FileSaveItem", false, true, false},
        {"FileSaveAsItem", false, true, false}, {"Imprimer1", false, true, false},
        {"Imprimerlesvignettes1", false, false, false}, {"Copierdanslepressepapier1", false, true, false},
        {"Collerdepuislepressepapier1", true, true, true}, {"Dupliquer1", false, true, false},
        {"Numriser1", true, true, true},     {"FileExitItem", true, true, true},
    };
    for (const TRow& row : table)
        EXPECT_EQ(On(row.Name), row.Start) << row.Name << " at start";
    TMDIChild* child = OpenFile("a.bmp");
    ASSERT_NE(child, nullptr);
    for (const TRow& row : table)
        EXPECT_EQ(On(row.Name), row.OneDocument) << row.Name << " with a document";
    // Panel 1 shows the opened picture's size.
    EXPECT_EQ(Form->StatusPanel(1)->text(), "60 x 40");
    Form->Action("FileCloseItem")->trigger();
    TApplication::ProcessMessages();
    EXPECT_TRUE(Form->DocumentWindows().empty());
    for (const TRow& row : table)
        EXPECT_EQ(On(row.Name), row.AfterClose) << row.Name << " after the close";
}

TEST_F(WindowsTest, CancelAtTheSecondQuestionKeepsTheProgramRunning)
{
    for (const char* name : {"1.bmp", "2.bmp", "3.bmp"}) {
        ASSERT_NE(OpenFile(name), nullptr);
        // Each document gets one change, so closing asks about saving it.
        Form->Action("badoucir")->trigger();
    }
    // A bitmap on the clipboard adds the question about emptying it when quitting.
    Clipboard.SetBitmap(Pattern(3, 3));
    // No to saving the first document, then Cancel at the second.
    Boxes().Answers = {IDNO, IDCANCEL};
    EXPECT_FALSE(Form->close());
    TApplication::ProcessMessages();
    ASSERT_EQ(Boxes().Calls.size(), 2u);
    EXPECT_EQ(Boxes().Calls[0].Caption, "1.bmp"); // the bottom window first
    EXPECT_EQ(Boxes().Calls[1].Caption, "2.bmp");
    EXPECT_TRUE(Form->isVisible());
    // The first window, answered No, was closed. Cancel kept the remaining two, and ChildCount
    // agrees.
    ASSERT_EQ(Form->DocumentWindows().size(), 2u);
    EXPECT_EQ(Form->Frame().ChildCount, 2);
    // Image commands stay enabled while documents remain.
    EXPECT_TRUE(On("baccentuer"));

    Boxes().Calls.clear();
    // No for the two remaining documents, then Yes to emptying the clipboard.
    Boxes().Answers = {IDNO, IDNO, IDYES};
    EXPECT_TRUE(Form->close());
    EXPECT_EQ(Boxes().Calls.size(), 3u);
    // Yes to the clipboard question emptied it.
    EXPECT_FALSE(Clipboard.HasBitmap());
}

TEST_F(WindowsTest, ClipboardQuestionAloneWithNoDocument)
{
    Clipboard.SetBitmap(Pattern(3, 3));
    // With no documents only the clipboard question is asked.
    Boxes().Answers = {IDYES};
    EXPECT_TRUE(Form->close());
    ASSERT_EQ(Boxes().Calls.size(), 1u);
    EXPECT_EQ(Boxes().Calls[0].Text, "Vider le presse-papier avant de quitter ?");
    EXPECT_FALSE(Clipboard.HasBitmap());
}

TEST_F(WindowsTest, HelpThatNoProgramOpensIsTold)
{
    // The help page beside the program, as a link of the local file.
    const std::string page = "file://" + StartDir + "aide/corvinel.htm";
    Form->Action("baide")->trigger();
    ASSERT_EQ(Shell.Urls, (std::vector<std::string>{page}));
    EXPECT_TRUE(Boxes().Calls.empty());

    // Without a browser both help commands say so, naming the page.
    Shell.UrlResult = false;
    Form->Action("baide")->trigger();
    Form->Action("AideCorvinel1")->trigger();
    // Every attempt is recorded, the failing ones too: one before and two after the browser is
    // taken away.
    EXPECT_EQ(Shell.Urls.size(), 3u);
    ASSERT_EQ(Boxes().Calls.size(), 2u);
    for (const auto& call : Boxes().Calls) {
        EXPECT_EQ(call.Type, mtError);
        // Each failing attempt shows an error box naming the page.
        EXPECT_EQ(call.Text, "Le lien " + page + " n'a pas pu \u00EAtre ouvert : aucun programme ne le prend en charge.");
    }
}

TEST_F(WindowsTest, HundredAndOneOperationsKeepTheLastHundred)
{
    TMDIChild* child = OpenFile("a.bmp");
    ASSERT_NE(child, nullptr);
    TDocument& d = *child->Document();
    Form->Action("badoucir")->trigger();
    // A snapshot after the first of 101 operations.
    const TBitmap afterFirst = Copy(d.Picture());
    for (int i = 1; i < 100; ++i)
        Form->Action("badoucir")->trigger();
    const TBitmap afterHundredth = Copy(d.Picture());
    // The 101st operation. The count stays at 100, so one snapshot was dropped.
    Form->Action("badoucir")->trigger();
    EXPECT_EQ(d.UndoCount(), 100);
    EXPECT_EQ(Title(child), "a.bmp(1:1)*");
    EXPECT_TRUE(On("bannuler"));
    EXPECT_TRUE(On("Annulerladernireaction1"));
    // One undo takes back the 101st operation alone.
    Form->Action("bannuler")->trigger();
    // One undo reverses just the 101st operation.
    EXPECT_TRUE(SamePixels(d.Picture(), afterHundredth));
    for (int i = 1; i < 100; ++i)
        Form->Action("bannuler")->trigger();
    // Ninety-nine more undos empty the stack.
    EXPECT_EQ(d.UndoCount(), 0);
    EXPECT_FALSE(On("bannuler"));
    // The first operation's snapshot was the one given up.
    EXPECT_TRUE(SamePixels(d.Picture(), afterFirst));
    // The state before the first operation is not reachable, so the picture still differs from the
    // file.
    EXPECT_FALSE(SamePixels(d.Picture(), Pattern(60, 40)));
    // So the picture still differs from its file: it stays to be saved.
    EXPECT_EQ(Title(child), "a.bmp(1:1)*");
    EXPECT_TRUE(d.Modified);
    EXPECT_TRUE(On("benr"));
}

TEST_F(WindowsTest, OpenChangeUndoAllAndTheCaptions)
{
    TMDIChild* child = OpenFile("photo.bmp");
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(Title(child), "photo.bmp(1:1)");
    Form->Action("baccentuer")->trigger();
    Form->Action("brotateG")->trigger();
    // The star marks the modified title.
    EXPECT_EQ(Title(child), "photo.bmp(1:1)*");
    Form->Action("bannuler")->trigger();
    // Undo from the button, then from the menu item, cancels both changes.
    Form->Action("Annulerladernireaction1")->trigger();
    EXPECT_EQ(Title(child), "photo.bmp(1:1)");
    // Undoing every change clears the modified flag and the star.
    EXPECT_FALSE(child->Document()->Modified);
    EXPECT_TRUE(SamePixels(child->Document()->Picture(), Pattern(60, 40)));

    Form->Action("blplus")->trigger();
    EXPECT_EQ(Title(child), "photo.bmp(2:1)");
    // At 2:1 the view is twice 60 x 40.
    EXPECT_EQ(child->IM()->size(), QSize(120, 80));
    Form->Action("blmoins")->trigger();
    Form->Action("blmoins")->trigger();
    Form->Action("blmoins")->trigger();
    EXPECT_EQ(Title(child), "photo.bmp(1:3)");
    // From 2:1, three steps out give 1:1, 1:2 and 1:3. 60 / 3 = 20 and 40 / 3 = 13.33, shown as
    // 13.
    EXPECT_EQ(child->IM()->size(), QSize(20, 13));

    // Wheel up over the picture: one step in.
    const QPointF at(10, 6);
    Mouse(child->IM(), QEvent::MouseMove, 10, 6, Qt::NoButton);
    // An angle delta of (0, 120) is one notch of the wheel upward.
    QWheelEvent wheel(at, child->IM()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    // The wheel event goes to the scroll area's viewport, as a real wheel over the picture would.
    QCoreApplication::sendEvent(child->SB()->viewport(), &wheel);
    EXPECT_EQ(Title(child), "photo.bmp(1:2)");
    // Zooming adds no undo step.
    EXPECT_EQ(child->Document()->UndoCount(), 0);

    // Duplicate: an untitled modified copy.
    Form->Action("bduplique")->trigger();
    TMDIChild* copy = Form->ActiveDocumentWindow();
    ASSERT_NE(copy, child);
    // The copy has no name and starts out modified.
    EXPECT_EQ(Title(copy), "Sans nom(1:1)*");
}

TEST_F(WindowsTest, NamesShowAsTheyAreInTheTitleAndTheWindowMenu)
{
    TMDIChild* ampersand = OpenFile("a&b.bmp");
    TMDIChild* star = OpenFile("[*]star.bmp");
    ASSERT_NE(ampersand, nullptr);
    ASSERT_NE(star, nullptr);
    // The & is shown as text, and [*] is not taken as a modified placeholder.
    EXPECT_EQ(Title(ampersand).toStdString(), "a&b.bmp(1:1)");
    EXPECT_EQ(Title(star).toStdString(), "[*]star.bmp(1:1)");
    Form->Action("baccentuer")->trigger();
    EXPECT_EQ(Title(star).toStdString(), "[*]star.bmp(1:1)*");

    auto* menu = Form->findChild<QMenu*>("Window1");
    // Emitting aboutToShow fills the window menu as opening it would.
    emit menu->aboutToShow();
    std::vector<std::string> items; // each as the menu shows it, its shortcut mark read out
    for (QAction* action : menu->actions())
        if (action->isCheckable())
            items.push_back(action->iconText().toStdString());
    // The & in the name comes through as text, so it was not taken as a shortcut marker.
    EXPECT_EQ(items, (std::vector<std::string>{"1 a&b.bmp(1:1)", "2 [*]star.bmp(1:1)*"}));
}

TEST_F(WindowsTest, TheWheelOverAWindowBehindZoomsItAsTheActiveOne)
{
    TMDIChild* behind = OpenFile("behind.bmp", 90, 70);
    ASSERT_NE(behind, nullptr);
    // Only the window behind gets an undo step, so the undo button shows which window is active.
    Form->Action("badoucir")->trigger(); // an undo step there
    TMDIChild* front = OpenFile("front.bmp", 50, 30);
    ASSERT_NE(front, nullptr);
    ASSERT_EQ(Form->ActiveDocumentWindow(), front);
    ASSERT_FALSE(On("bannuler"));

    Mouse(behind->IM(), QEvent::MouseMove, 20, 20, Qt::NoButton);
    const QPointF at(20, 20);
    // An angle delta of (0, -120) is one notch down: one step out, to 1:2.
    QWheelEvent wheel(at, behind->IM()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(behind->SB()->viewport(), &wheel);
    TApplication::ProcessMessages();

    // The zoomed window is the one the commands and the status bar describe.
    EXPECT_EQ(Title(behind), "behind.bmp(1:2)*");
    EXPECT_EQ(Form->ActiveDocumentWindow(), behind);
    EXPECT_TRUE(On("bannuler"));
    // Panel 1 now shows the behind window's size.
    EXPECT_EQ(Form->StatusPanel(1)->text(), "90 x 70");
    Form->Action("bannuler")->trigger();
    EXPECT_EQ(behind->Document()->UndoCount(), 0);
    // The front window was neither zoomed nor undone.
    EXPECT_EQ(Title(front), "front.bmp(1:1)");
}

TEST_F(WindowsTest, TheWheelBringsThePointUnderThePointerToTheMiddle)
{
    TMDIChild* child = OpenFile("wide.bmp", 600, 400);
    ASSERT_NE(child, nullptr);
    Form->Action("blplus")->trigger();
    // Two steps in from 1:1 give 3:1, so 600 x 400 becomes 1800 x 1200.
    Form->Action("blplus")->trigger(); // 3:1, 1800 x 1200, larger than the window
    TApplication::ProcessMessages();
    ASSERT_EQ(child->IM()->size(), QSize(1800, 1200));

    Mouse(child->IM(), QEvent::MouseMove, 900, 900, Qt::NoButton);
    const QPointF at(900, 900);
    QWheelEvent wheel(at, child->IM()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(child->SB()->viewport(), &wheel);
    TApplication::ProcessMessages();
    // One notch up gives 4:1, 2400 x 1600.
    ASSERT_EQ(child->IM()->size(), QSize(2400, 1600));

    // 900 of 1800 is 50 %, 900 of 1200 is 75 %: those points of the new
    // size, less half the scroll box, within the scroll range.
    QScrollArea* sb = child->SB();
    ASSERT_LT(sb->viewport()->width(), 2400);
    ASSERT_LT(sb->viewport()->height(), 1600);
    // Clamped to the scroll range. The centring uses half the scroll area's own width, not its
    // viewport's. With a width of 800, 1200 - 400 = 800.
    const int h = std::min(sb->horizontalScrollBar()->maximum(), std::max(0, 2400 * 50 / 100 - sb->width() / 2));
    const int v = std::min(sb->verticalScrollBar()->maximum(), std::max(0, 1600 * 75 / 100 - sb->height() / 2));
    EXPECT_EQ(sb->horizontalScrollBar()->value(), h);
    EXPECT_EQ(sb->verticalScrollBar()->value(), v);
    // Both values fall strictly inside their ranges, so the centring, not the clamp, set them.
    EXPECT_LT(0, h);
    EXPECT_LT(h, sb->horizontalScrollBar()->maximum());
    EXPECT_LT(0, v);
    EXPECT_LT(v, sb->verticalScrollBar()->maximum());
}

TEST_F(WindowsTest, TheSecondPressOfADoubleClickStartsASelectionToo)
{
    TMDIChild* child = OpenFile("a.bmp", 200, 100);
    ASSERT_NE(child, nullptr);
    QWidget* im = child->IM();
    // A click at (10, 10), then a quick second press at (14, 12) dragged on:
    // the platform reports that press as a double click.
    Mouse(im, QEvent::MouseButtonPress, 10, 10, Qt::LeftButton);
    Mouse(im, QEvent::MouseButtonRelease, 10, 10, Qt::NoButton);
    Mouse(im, QEvent::MouseButtonDblClick, 14, 12, Qt::LeftButton);
    Mouse(im, QEvent::MouseMove, 60, 50, Qt::LeftButton);
    Mouse(im, QEvent::MouseButtonRelease, 60, 50, Qt::NoButton);
    const TDocument& d = *child->Document();
    EXPECT_TRUE(d.SelVisible);
    // The selection runs from the double click's press to the release, not from the first click.
    EXPECT_EQ(d.Selection, Rect(14, 12, 60, 50));
    // 60 - 14 = 46 and 50 - 12 = 38.
    EXPECT_EQ(Form->StatusPanel(3)->text(), "46 x 38");
}

TEST_F(WindowsTest, SelectCropAndTurnWithTheMouse)
{
    TMDIChild* child = OpenFile("a.bmp", 200, 100);
    ASSERT_NE(child, nullptr);
    Drag(child, 20, 10, 120, 60);
    // The drag from (20, 10) to (120, 60) selects 100 x 50.
    EXPECT_EQ(Form->StatusPanel(3)->text(), "100 x 50");
    EXPECT_EQ(Form->StatusPanel(2)->text(), "x=120 y=60");
    EXPECT_TRUE(On("brecadrer"));
    EXPECT_EQ(child->IM()->cursor().shape(), Qt::CrossCursor);
    Mouse(child->IM(), QEvent::MouseMove, 50, 30, Qt::NoButton);
    // Over the inside of the selection the cursor becomes the move cursor.
    EXPECT_EQ(child->IM()->cursor().shape(), Qt::SizeAllCursor);

    Form->Action("brecadrer")->trigger();
    TDocument& d = *child->Document();
    EXPECT_EQ(d.Picture().Width(), 100);
    EXPECT_EQ(d.Picture().Height(), 50);
    EXPECT_EQ(Form->StatusPanel(1)->text(), "100 x 50");
    // Cropping clears the selection, so panel 3 drops to 0 x 0 and crop turns off.
    EXPECT_EQ(Form->StatusPanel(3)->text(), "0 x 0");
    EXPECT_FALSE(On("brecadrer"));
    EXPECT_EQ(child->IM()->size(), QSize(100, 50));

    Form->Action("brotateD")->trigger();
    EXPECT_EQ(d.Picture().Width(), 50);
    // Turning right swaps width and height.
    EXPECT_EQ(d.Picture().Height(), 100);
    EXPECT_EQ(child->IM()->size(), QSize(50, 100));
    // The turned picture's top-left pixel was the bottom-left one.
    const TBitmap whole = Pattern(200, 100);
    // The crop covered x 20 to 119 and y 10 to 59. After a right turn the top-left pixel is the
    // crop's bottom-left, (20, 59) of the whole pattern.
    EXPECT_EQ(d.Picture().GetPixelColor(0, 0), whole.GetPixelColor(20, 59));
}

TEST_F(WindowsTest, OnAScaledScreenTheCropEdgeIsThePixelUnderThePointer)
{
    // On a screen scaled by s, device pixel n lies at n / s in the window.
    // Zoomed in to 2:1, a drag from device pixel (16, 16) to (166, 94) at
    // 1.5 goes from (10.67, 10.67) to (110.67, 62.67), picture pixels (5.33,
    // 5.33) to (55.33, 31.33); from (21, 21) to (221, 125) at 2 it goes from
    // (10.5, 10.5) to (110.5, 62.5), picture pixels (5.25, 5.25) to (55.25,
    // 31.25). Either way the selection is (5, 5) to (55, 31).
    struct TScreen {
        double Scale;
        QPointF From, To;
    };
    for (const TScreen& screen : {TScreen{1.5, {16, 16}, {166, 94}}, TScreen{2, {21, 21}, {221, 125}}}) {
        // A separate file for each scale, so the two passes open separate documents.
        TMDIChild* child = OpenFile("scaled" + std::to_string(screen.Scale) + ".bmp", 200, 100);
        ASSERT_NE(child, nullptr);
        Form->Action("blplus")->trigger();
        ASSERT_EQ(child->Document()->Zoom, 1);
        QWidget* im = child->IM();
        // Dividing the device point by the scale gives the logical point a real press would carry.
        Mouse(im, QEvent::MouseButtonPress, screen.From / screen.Scale, Qt::LeftButton);
        Mouse(im, QEvent::MouseMove, screen.To / screen.Scale, Qt::LeftButton);
        // The status shows the picture pixel under the pointer, 55.33 and 31.33 cut down to 55 and
        // 31.
        EXPECT_EQ(Form->StatusPanel(2)->text(), "x=55 y=31") << screen.Scale;
        Mouse(im, QEvent::MouseButtonRelease, screen.To / screen.Scale, Qt::NoButton);
        const TDocument& d = *child->Document();
        EXPECT_EQ(d.Selection, Rect(5, 5, 55, 31)) << screen.Scale;
        Form->Action("brecadrer")->trigger();
        ASSERT_EQ(d.Picture().Width(), 50) << screen.Scale;
        // 55 - 5 = 50 and 31 - 5 = 26.
        ASSERT_EQ(d.Picture().Height(), 26) << screen.Scale;
        EXPECT_EQ(d.Picture().GetPixelColor(0, 0), Pattern(200, 100).GetPixelColor(5, 5)) << screen.Scale;
    }
}

TEST_F(WindowsTest, DocumentWindowsShareOneIcon)
{
    // An icon of its own for each window would have its pixmaps drawn and
    // cached again for each.
    std::vector<TMDIChild*> windows;
    for (const char* name : {"a.bmp", "b.bmp", "c.bmp"})
        windows.push_back(OpenFile(name));
    const QIcon icon = windows[0]->SubWindow()->windowIcon();
    ASSERT_FALSE(icon.isNull());
    for (TMDIChild* window : windows)
        EXPECT_EQ(window->SubWindow()->windowIcon().cacheKey(), icon.cacheKey());
}

TEST_F(WindowsTest, SaveAndReopenBmpExactlyAndJpegClosely)
{
    TMDIChild* child = OpenFile("pic.bmp", 64, 48);
    ASSERT_NE(child, nullptr);
    Form->Action("baccentuer")->trigger();
    Drag(child, 5, 5, 30, 30); // the frame never reaches the file
    TBitmap expected = Pattern(64, 48);
    // The expected file content is the pattern sharpened once, with no selection frame.
    Convolve3x3(expected, SharpenKernel);
    Form->Action("benr")->trigger();
    // A No is queued for any question the close asks.
    Boxes().Answers = {IDNO};
    child->Close();
    TApplication::ProcessMessages();
    ASSERT_TRUE(Form->DocumentWindows().empty());

    // Another window is open during the reopen, so the reopened one must be a new window.
    TMDIChild* again = OpenFile("unused.bmp");
    ASSERT_NE(again, nullptr);
    Dialogs().Answers.push_back(Dir.File("pic.bmp"));
    Form->Action("FileOpenItem")->trigger();
    TMDIChild* reopened = Form->ActiveDocumentWindow();
    ASSERT_NE(reopened, again);
    EXPECT_TRUE(SamePixels(reopened->Document()->Picture(), expected));

    // A smooth picture as JPEG at quality 85.
    TBitmap smooth(64, 48, pf24bit);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            smooth.SetPixelColor(x, y, RGB(x * 4, y * 5, 200 - x - y));
    SaveBmp(smooth, Dir.File("smooth.bmp"));
    Dialogs().Answers.push_back(Dir.File("smooth.bmp"));
    Form->Action("bouvrir")->trigger();
    TMDIChild* toSave = Form->ActiveDocumentWindow();
    ASSERT_NE(toSave, nullptr);
    // Renaming the document to .jpg makes the plain save write JPEG.
    toSave->Document()->FileName = Dir.File("pic.jpg");
    Form->Action("FileSaveItem")->trigger();
    ASSERT_TRUE(std::filesystem::exists(Dir.File("pic.jpg")));
    toSave->Close();
    TApplication::ProcessMessages();
    Dialogs().Answers.push_back(Dir.File("pic.jpg"));
    Form->Action("bouvrir")->trigger();
    TMDIChild* jpeg = Form->ActiveDocumentWindow();
    ASSERT_NE(jpeg, nullptr);
    ASSERT_EQ(jpeg->Document()->FileName, Dir.File("pic.jpg"));
    const testutil::RgbImage ours = testutil::FromBitmap(jpeg->Document()->Picture());
    const testutil::RgbImage source = testutil::FromBitmap(smooth);
    EXPECT_LE(testutil::MaxDifference(ours, source), 12);
    // A nonzero difference shows the file was really compressed, not stored exactly.
    EXPECT_GT(testutil::MaxDifference(ours, source), 0); // really compressed
    {
        const auto run = testutil::Run(testutil::Tool("djpeg") + " -ppm -outfile " + testutil::Quote(Dir.File("pic.ppm")) + " " +
                                       testutil::Quote(Dir.File("pic.jpg")));
        ASSERT_EQ(run.ExitCode, 0) << run.Output;
        const testutil::RgbImage theirs = testutil::ReadPpm(Dir.File("pic.ppm"));
        // libjpeg's djpeg decodes the saved file within 2 of the program's own decode.
        EXPECT_LE(testutil::MaxDifference(theirs, ours), 2);
    }
}

TEST_F(WindowsTest, AFileThatFailsToLoadShowsTheErrorAndLeavesNoWindow)
{
    // A BMP cut off after four bytes.
    testutil::WriteFile(Dir.File("bad.bmp"), {'B', 'M', 0, 0});
    Dialogs().Answers.push_back(Dir.File("bad.bmp"));
    Form->Action("bouvrir")->trigger();
    TApplication::ProcessMessages();
    EXPECT_TRUE(Form->ClientArea()->subWindowList().empty());
    // No sub-window is left, and the frame's count of children stays 0.
    EXPECT_EQ(Form->Frame().ChildCount, 0);
    ASSERT_EQ(Boxes().Calls.size(), 1u);
    EXPECT_EQ(Boxes().Calls[0].Caption, "Corvinel");
    EXPECT_EQ(Boxes().Calls[0].Flags, MB_OK | MB_ICONSTOP);
    // The error text ends in a full stop.
    EXPECT_EQ(Boxes().Calls[0].Text.back(), '.');
    // Image commands stay off because no document opened.
    EXPECT_FALSE(On("baccentuer"));
}

TEST_F(WindowsTest, ACommandThatFailsGivesTheCursorBackAndLeavesAConsistentDocument)
{
    TMDIChild* child = OpenFile("a.bmp");
    ASSERT_NE(child, nullptr);
    TDocument& d = *child->Document();
    Drag(child, 5, 5, 30, 20);
    // The drag drew the selection frame into the picture, so this copy includes it.
    const TBitmap framed = Copy(d.Picture());
    const TBitmap plain = Pattern(60, 40);
    {
    // 1000 pixels is less than the 60 * 40 = 2400 each command needs for its result.
    const TPixelBudgetScope budget(1000); // the routines find no room for their 60 x 40 result
    for (const char* command : {"baccentuer", "brotateG"}) {
        Boxes().Calls.clear();
        Form->Action(command)->trigger();
        // The cursor is given back even though the command failed.
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << command;
        ASSERT_EQ(Boxes().Calls.size(), 1u) << command;
        EXPECT_EQ(Boxes().Calls[0].Flags, MB_OK | MB_ICONSTOP);
        // The picture as it was, its frame gone with the selection.
        EXPECT_FALSE(d.SelVisible);
        // The frame is gone along with the selection, and the pixels are the plain pattern.
        EXPECT_TRUE(SamePixels(d.Picture(), plain)) << command;
    }
    }
    // Undo brings the frame back with the selection.
    Form->Action("bannuler")->trigger();
    // After the two failed commands, two undos bring back the selection and its frame.
    Form->Action("bannuler")->trigger();
    EXPECT_TRUE(d.SelVisible);
    EXPECT_TRUE(SamePixels(d.Picture(), framed));
}

} // namespace
