#pragma once
// Corvinel's windows as the program starts: the About box, the printing
// windows, the thumbnail browser and the image dialogs, chained in that
// order behind the frame, the scanner, and the frame itself, shown
// maximised. The program runs the event loop over them; tests make them the
// same way.
//
// Nothing here asks the print system: the printer is looked up when
// printing first needs it.

#include "About.h"
#include "BrowserWindows.h"
#include "EditorDialogs.h"
#include "MainForm.h"
#include "PrintWindows.h"
#include "Printer.h"
#include "SaneScanner.h"
#include "ScanDialogs.h"

class TApplication;

class TProgramWindows {
public:
    explicit TProgramWindows(TApplication& app);
    TProgramWindows(const TProgramWindows&) = delete;
    TProgramWindows& operator=(const TProgramWindows&) = delete;

    TMainForm& Frame() { return FFrame; }

private:
    // The printing dialogs come after the image dialogs; the thumbnail
    // browser sits between the two.
    TNoEditorWindows FNoWindows;
    TAboutWindows FAbout;
    TQtPrintDialog FPrintDialog;
    TPrintWindows FPrinting;
    TBrowserWindows FBrowser;
    // The image dialogs are made once, over the frame.
    TEditorDialogs FDialogs;
    TQtScanDialogs FScanDialogs;
    TSaneScanner FScanner;
    TMainForm FFrame;
};
