// The scan commands with their dialogs, over SANE's `test` backend: the
// frame's scan opens the page as a new document, errors are told, cancels
// are silent, and the dialogs carry what the device offers.

#include "QtTestApp.h"
#include "SaneTestSetup.h"
#include "SaneWatchdog.h"
#include "TestUtil.h"

#include "ChildWin.h"
#include "MainForm.h"
#include "ScanDialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QDoubleSpinBox>
#include <QGuiApplication>
#include <QListWidget>
#include <QPushButton>

#include <gtest/gtest.h>

using testutil::TSettings;

namespace {

// Whether the wait cursor shows now.
bool UnderWaitCursor()
{
    // Only the topmost override cursor is checked. With no override set, the pointer is null and
    // the answer is false.
    const QCursor* cursor = QGuiApplication::overrideCursor();
    return cursor && cursor->shape() == Qt::WaitCursor;
}

// The scripted message boxes, noting for each whether it showed under the
// wait cursor.
class TCursorNotingBoxes : public IMessageBoxes {
public:
    int MessageBox(const std::string& text, const std::string& caption, unsigned flags) override
    {
        // The cursor state is noted before delegating, so it is the state at the moment the box
        // would appear. The shared scripted boxes still record the call, so tests keep reading
        // `testqt::Boxes().Calls`.
        UnderWait.push_back(UnderWaitCursor());
        return testqt::Boxes().MessageBox(text, caption, flags);
    }
    int MessageDlg(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons) override
    {
        UnderWait.push_back(UnderWaitCursor());
        return testqt::Boxes().MessageDlg(text, type, buttons);
    }
    // One entry per box, in the order they were shown. NoBoxOrSettingsShowUnderTheWaitCursor
    // expects {false, false} for its error box and its no-scanner box.
    std::vector<bool> UnderWait;
};

// Answers the scan's windows as a test sets them.
class TScriptedScanDialogs : public IScanDialogs {
public:
    int ChooseDevice(const std::vector<TScannerDevice>& devices, int current) override
    {
        // The listing and the preselected index are kept for the test to inspect. Returning
        // `Choice` stands for the user's pick, and -1 for cancelling the list.
        Listed = devices;
        Current = current;
        return Choice;
    }
    bool EditOptions(TSaneDevice& device, const TScannerDevice& info) override
    {
        Opened.push_back(info.Name);
        SettingsUnderWait.push_back(UnderWaitCursor());
        // The mode is read before `Settings` is applied, so `ModesShown` holds what the scanner
        // set on its own. TheDeviceIsAskedForAColourPage relies on this to see "Color" on a device
        // that starts in grey.
        if (const auto mode = device.Find("mode"))
            ModesShown.push_back(device.GetString(*mode));
        for (const auto& [name, value] : Settings)
            device.Set(name, value);
        // Returning false stands for cancelling the settings. CancelsOpenNothingAndSayNothing then
        // expects no progress to begin.
        return Accept;
    }
    TScanProgress BeginProgress(const TScannerDevice&) override
    {
        ++Begun;
        // Each report first goes through `settle`, then counts. With CancelAfter = 3, reports 1 to
        // 3 answer true and report 4 answers false, which asks for cancel. That is why the cancel
        // test expects `Reports` to be 4.
        return [this, settle = testutil::SettledProgress()](double fraction) mutable {
            settle(fraction);
            return ++Reports <= CancelAfter || CancelAfter < 0;
        };
    }
    // Counted so tests can check that each begun progress is ended, whether the scan finishes, is
    // cancelled or fails.
    void EndProgress() override { ++Ended; }
    // The message boxes shown when each search began and ended.
    void BeginSearch() override { SearchBoxes.push_back(testqt::Boxes().Calls.size()); }
    void EndSearch() override { SearchBoxes.push_back(testqt::Boxes().Calls.size()); }

    // Index answered by the device list. -1 means the list was cancelled.
    int Choice = -1;
    bool Accept = true;
    TSettings Settings;
    int CancelAfter = -1; // reports before Cancel; -1: never
    std::vector<TScannerDevice> Listed;
    // Stays -2 until `ChooseDevice` runs, which keeps it apart from -1, the index passed when no
    // device has been chosen yet.
    int Current = -2;
    std::vector<std::string> Opened;
    // Whether the wait cursor showed over each showing of the settings.
    std::vector<bool> SettingsUnderWait;
    // The device's mode as its settings were shown.
    std::vector<std::string> ModesShown;
    int Begun = 0, Ended = 0, Reports = 0;
    // Two entries per search. {0, 0, 1, 1} means each search began and ended with the same box
    // count, so no box was shown inside either search.
    std::vector<std::size_t> SearchBoxes;
};

class ScanTest : public ::testing::Test {
protected:
    // The scanner is handed to the form through `services`. It already holds references to `Boxes`
    // and `Dialogs`, which are declared before it and therefore built first.
    void SetUp() override
    {
        testutil::SaneTest();
        testqt::App();
        testqt::ResetScripts();
        TMainFormServices services;
        services.Scanner = &Scanner;
        Form = std::make_unique<TMainForm>(services);
        Form->resize(1024, 768);
    }
    void TearDown() override
    {
        // Some tests empty the backend list. Restoring "test" keeps later tests from finding no
        // scanner.
        testutil::SaneTest().SetBackends("test\n");
        Form.reset();
        // Events queued while the form closes are handled here, not in the next test.
        TApplication::ProcessMessages();
    }

    TScriptedScanDialogs Dialogs;
    TCursorNotingBoxes Boxes;
    // Member order matters: `Boxes` and `Dialogs` outlive the scanner that refers to them.
    TSaneScanner Scanner{Boxes, Dialogs};
    std::unique_ptr<TMainForm> Form;
};

TEST_F(ScanTest, ScannedPageBecomesANewUntitledDocument)
{
    testutil::RunWatched([&] {
        Dialogs.Settings = {{"mode", "Color"}, {"test-picture", "Color pattern"}};
        Form->Frame().bscanClick();
        ASSERT_EQ(Form->DocumentWindows().size(), 1u);
        TDocument* document = Form->ActiveDocumentWindow()->Document();
        // A scanned page opens untitled and modified, so closing it would ask to save.
        EXPECT_EQ(document->FileName, "Sans nom");
        EXPECT_TRUE(document->Modified);
        const TBitmap& picture = document->Picture();
        EXPECT_EQ(picture.PixelFormat(), pf24bit);
        // The page must match what scanimage gives from test:0 with the same settings.
        testutil::ExpectSamePage(picture, testutil::ScanimagePage("test:0", Dialogs.Settings));
        EXPECT_EQ(Dialogs.Begun, 1);
        EXPECT_EQ(Dialogs.Ended, 1);
        EXPECT_TRUE(testqt::Boxes().Calls.empty());
    });
}

TEST_F(ScanTest, TheDeviceIsAskedForAColourPage)
{
    testutil::RunWatched([&] {
        // The device starts in grey; only its picture is set here.
        Dialogs.Settings = {{"test-picture", "Color pattern"}};
        Form->Frame().bscanClick();
        ASSERT_EQ(Form->DocumentWindows().size(), 1u);
        // "Color" was set by the scanner before the settings were shown, not by the test.
        EXPECT_EQ(Dialogs.ModesShown, (std::vector<std::string>{"Color"}));
        testutil::ExpectSamePage(Form->ActiveDocumentWindow()->Document()->Picture(),
                                 testutil::ScanimagePage("test:0", {{"mode", "Color"}, {"test-picture", "Color pattern"}}));

        // The device's settings can still choose another mode.
        Dialogs.Settings = {{"mode", "Gray"}, {"test-picture", "Color pattern"}};
        Form->Frame().bscanClick();
        ASSERT_EQ(Form->DocumentWindows().size(), 2u);
        testutil::ExpectSamePage(Form->ActiveDocumentWindow()->Document()->Picture(),
                                 testutil::ScanimagePage("test:0", Dialogs.Settings));
        EXPECT_TRUE(testqt::Boxes().Calls.empty());
    });
}

TEST_F(ScanTest, TheChosenDeviceIsRememberedForLaterScans)
{
    testutil::RunWatched([&] {
        // Index 1 picks the second of the test backend's two devices, test:1.
        Dialogs.Choice = 1;
        Form->Frame().bsourcescanClick();
        ASSERT_EQ(Dialogs.Listed.size(), 2u);
        // On the first listing nothing is chosen yet, so nothing is preselected. The next listing
        // preselects index 1.
        EXPECT_EQ(Dialogs.Current, -1);
        EXPECT_EQ(Scanner.Chosen(), "test:1");
        Form->Frame().bsourcescanClick();
        EXPECT_EQ(Dialogs.Current, 1);
        // Cancelling the list keeps the choice.
        Dialogs.Choice = -1;
        Form->Frame().bsourcescanClick();
        EXPECT_EQ(Scanner.Chosen(), "test:1");
        Form->Frame().bscanClick();
        // Only the scan opens settings, and it opens them on the remembered device.
        EXPECT_EQ(Dialogs.Opened, (std::vector<std::string>{"test:1"}));
        EXPECT_EQ(Form->DocumentWindows().size(), 1u);
    });
}

TEST_F(ScanTest, CancelsOpenNothingAndSayNothing)
{
    testutil::RunWatched([&] {
        Dialogs.Accept = false;
        Form->Frame().bscanClick();
        EXPECT_EQ(Dialogs.Begun, 0);
        Dialogs.Accept = true;
        // The exact count of 4 needs the page to take more than four progress reports at this
        // resolution and read size.
        Dialogs.Settings = {{"resolution", "300"}, {"read-limit", "true"}, {"read-limit-size", "500"}};
        Dialogs.CancelAfter = 3;
        Form->Frame().bscanClick();
        // Three reports answered true; the fourth answered false and stopped the scan.
        EXPECT_EQ(Dialogs.Reports, 4);
        EXPECT_EQ(Dialogs.Ended, 1);
        EXPECT_TRUE(Form->DocumentWindows().empty());
        EXPECT_TRUE(testqt::Boxes().Calls.empty());
    });
}

TEST_F(ScanTest, DeviceErrorsAreToldAndOpenNothing)
{
    testutil::RunWatched([&] {
        // The backend's reads return the jammed status, so the scan fails after its progress has
        // begun.
        Dialogs.Settings = {{"read-return-value", "SANE_STATUS_JAMMED"}};
        Form->Frame().bscanClick();
        EXPECT_TRUE(Form->DocumentWindows().empty());
        ASSERT_EQ(testqt::Boxes().Calls.size(), 1u);
        const auto& call = testqt::Boxes().Calls[0];
        EXPECT_EQ(call.Type, mtError);
        EXPECT_EQ(call.Text, "Le scanneur \u00AB test:0 \u00BB signale une erreur : " + SaneStatusText(SANE_STATUS_JAMMED));
        // The progress still ends on a device error.
        EXPECT_EQ(Dialogs.Ended, 1);
    });
}

TEST_F(ScanTest, PageBeyondThePixelBudgetIsToldAndOpensNothing)
{
    testutil::RunWatched([&] {
        {
            // The budget lasts only for this block, so the checks after it run under the usual
            // limit.
            const testutil::PixelBudgetGuard budget(10000);
            // With a read limit the backend starts its reader at the first
            // read: the page is refused before, and no reader is stopped midway.
            Dialogs.Settings = {{"read-limit", "true"}, {"read-limit-size", "65536"}};
            Form->Frame().bscanClick();
        }
        EXPECT_TRUE(Form->DocumentWindows().empty());
        ASSERT_EQ(testqt::Boxes().Calls.size(), 1u);
        EXPECT_EQ(testqt::Boxes().Calls[0].Type, mtError);
        const std::string& text = testqt::Boxes().Calls[0].Text;
        // `rfind` at position 0 checks that the text starts with this prefix.
        EXPECT_EQ(text.rfind("Le scanneur \u00AB test:0 \u00BB : Image trop grande : ", 0), 0u) << text;
        EXPECT_NE(text.find("d\u00E9passent la limite de 10000 pixels"), std::string::npos) << text;
    });
}

TEST_F(ScanTest, WithoutAnyScannerTheCommandsSaySo)
{
    testutil::RunWatched([&] {
        // With no backend, both the device list and the scan find no device.
        testutil::SaneTest().SetBackends("");
        Form->Frame().bsourcescanClick();
        Form->Frame().bscanClick();
        EXPECT_TRUE(Form->DocumentWindows().empty());
        // One box per command.
        ASSERT_EQ(testqt::Boxes().Calls.size(), 2u);
        for (const auto& call : testqt::Boxes().Calls) {
            EXPECT_EQ(call.Text, "Aucun scanneur n'a \u00E9t\u00E9 trouv\u00E9.");
            EXPECT_EQ(call.Type, mtInformation);
        }
        EXPECT_TRUE(Dialogs.Opened.empty());
        // Each search shows its wait before the box, not over it.
        EXPECT_EQ(Dialogs.SearchBoxes, (std::vector<std::size_t>{0, 0, 1, 1}));
    });
}

TEST_F(ScanTest, AFailedSearchEndsItsWaitAndIsTold)
{
    testutil::RunWatched([&] {
        // While this scope lives, listing devices fails with an I/O error.
        const testutil::TFailedDeviceSearch failure(SANE_STATUS_IO_ERROR);
        Form->Frame().bsourcescanClick();
        Form->Frame().bscanClick();
        EXPECT_TRUE(Form->DocumentWindows().empty());
        EXPECT_TRUE(Dialogs.Opened.empty());
        ASSERT_EQ(testqt::Boxes().Calls.size(), 2u);
        for (const auto& call : testqt::Boxes().Calls) {
            EXPECT_EQ(call.Type, mtError);
            EXPECT_EQ(call.Text, "La liste des scanneurs n'a pas pu \u00EAtre lue : " + SaneStatusText(SANE_STATUS_IO_ERROR));
        }
        // Each search's wait ends, before its box.
        EXPECT_EQ(Dialogs.SearchBoxes, (std::vector<std::size_t>{0, 0, 1, 1}));
    });
}

// The search and the reading have their own feedback; what waits for the
// user never shows under the wait cursor.
TEST_F(ScanTest, NoBoxOrSettingsShowUnderTheWaitCursor)
{
    testutil::RunWatched([&] {
        // The settings, then the box of the device's error.
        Dialogs.Settings = {{"read-return-value", "SANE_STATUS_JAMMED"}};
        Form->Frame().bscanClick();
        // The box that says no device was found.
        testutil::SaneTest().SetBackends("");
        Form->Frame().bscanClick();
        EXPECT_TRUE(Form->DocumentWindows().empty());
        ASSERT_EQ(testqt::Boxes().Calls.size(), 2u);
        // The first box is the jam error; the second says no device was found.
        EXPECT_EQ(testqt::Boxes().Calls[1].Text, NoScannerText);
        // Settings showed once: the second scan found no device and stopped before them.
        EXPECT_EQ(Dialogs.SettingsUnderWait, std::vector<bool>{false});
        EXPECT_EQ(Boxes.UnderWait, (std::vector<bool>{false, false}));
    });
}

TEST_F(ScanTest, TheSearchShowsTheWaitCursorOverRepaintedWindows)
{
    struct TCountedPaints : QWidget {
        int Paints = 0;
        void paintEvent(QPaintEvent*) override { ++Paints; }
    } window;
    window.show();
    TApplication::ProcessMessages();
    // The repaint is only scheduled here. `paints` is taken before `BeginSearch`, so a rise shows
    // that `BeginSearch` handled the pending paint itself.
    window.update();
    const int paints = window.Paints;
    TQtScanDialogs dialogs(testqt::Boxes(), &window);
    dialogs.BeginSearch();
    EXPECT_GT(window.Paints, paints);
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
    dialogs.EndSearch();
    // Null after `EndSearch` means the search left no override cursor behind.
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_F(ScanTest, DeviceListShowsVendorModelAndName)
{
    testutil::RunWatched([&] {
        TSaneSession session;
        const auto devices = session.Devices();
        // Index 1 is preselected, which `Chosen` reports until the user picks another.
        TDeviceDialog dialog(devices, 1);
        EXPECT_EQ(dialog.windowTitle(), "Choix du scanneur");
        ASSERT_EQ(dialog.Liste->count(), 2);
        // Each row reads "vendor model (name)".
        EXPECT_EQ(dialog.Liste->item(0)->text().toStdString(), devices[0].Vendor + " " + devices[0].Model + " (test:0)");
        EXPECT_EQ(dialog.Chosen(), 1);
    });
}

TEST_F(ScanTest, SettingsDialogIsBuiltFromTheDevicesOptions)
{
    testutil::RunWatched([&] {
        TSaneSession session;
        TSaneDevice device("test:0");
        TScannerDevice info{"test:0", "Noname", "frontend-tester", "virtual device"};
        TScanOptionsDialog dialog(device, info, testqt::Boxes());
        // Mode, resolution and the scan area at least.
        auto* mode = qobject_cast<QComboBox*>(dialog.Control("mode"));
        ASSERT_TRUE(mode);
        EXPECT_EQ(mode->currentText(), "Gray");
        for (const char* name : {"resolution", "tl-x", "tl-y", "br-x", "br-y"})
            EXPECT_TRUE(qobject_cast<QDoubleSpinBox*>(dialog.Control(name))) << name;
        auto* threePass = qobject_cast<QCheckBox*>(dialog.Control("three-pass"));
        ASSERT_TRUE(threePass);
        // In grey the backend offers three-pass but does not let it be set.
        EXPECT_FALSE(threePass->isEnabled());

        // Colour makes three-pass settable: the controls follow the device.
        mode->setCurrentIndex(mode->findText("Color"));
        // `setCurrentIndex` does not emit `activated`, which Qt sends only for user choices, so
        // the signal is raised by hand.
        emit mode->activated(mode->currentIndex());
        EXPECT_EQ(device.GetString(*device.Find("mode")), "Color");
        // The control is looked up again after the mode change rather than reusing the earlier
        // pointer.
        threePass = qobject_cast<QCheckBox*>(dialog.Control("three-pass"));
        ASSERT_TRUE(threePass);
        EXPECT_TRUE(threePass->isEnabled());

        dialog.show();
        auto* resolution = qobject_cast<QDoubleSpinBox*>(dialog.Control("resolution"));
        EXPECT_EQ(resolution->minimum(), 1);
        EXPECT_EQ(resolution->maximum(), 1200);
        resolution->setValue(75);
        // `setValue` does not emit `editingFinished`, so it is raised by hand to push the value to
        // the device.
        emit resolution->editingFinished();
        EXPECT_EQ(device.GetNumber(*device.Find("resolution")), 75);
        const auto page = device.Scan();
        ASSERT_TRUE(page);
        // 80 / 25.4 × 75 ≈ 236.2, truncated to 236; 100 mm gives ≈ 295.3, truncated to 295.
        EXPECT_EQ(page->Width(), 236);  // 80 mm at 75 dpi
        EXPECT_EQ(page->Height(), 295); // 100 mm
        EXPECT_TRUE(testqt::Boxes().Calls.empty());
    });
}

TEST_F(ScanTest, ProgressShowsTheShareReadAndCancels)
{
    TQtScanDialogs dialogs(testqt::Boxes());
    TScanProgress progress = dialogs.BeginProgress({"test:0", "Noname", "frontend-tester", ""});
    ASSERT_TRUE(dialogs.Progress());
    auto* cancel = dialogs.Progress()->findChild<QPushButton*>();
    ASSERT_TRUE(cancel);
    EXPECT_EQ(cancel->text(), "Annuler");
    EXPECT_TRUE(progress(0.5));
    // A fraction of 0.5 shows as 500, so the bar runs from 0 to 1000.
    EXPECT_EQ(dialogs.Progress()->value(), 500);
    EXPECT_TRUE(progress(-1));
    EXPECT_EQ(dialogs.Progress()->maximum(), 0); // unknown height: busy bar
    dialogs.Progress()->cancel();
    // Once the dialog is cancelled, every later report answers false.
    EXPECT_FALSE(progress(0.6));
    dialogs.EndProgress();
    EXPECT_FALSE(dialogs.Progress());
    // The callback still answers false after the progress is closed.
    EXPECT_FALSE(progress(0.7));
}

} // namespace
