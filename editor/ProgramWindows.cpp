/*
 * Builds the running program's windows: the members are made in declaration order, each given the
 * ones before it, with the frame made last; the others are then attached to the frame, which is
 * shown maximised.
 */
#include "ProgramWindows.h"

#include "Application.h"

#include <QScreen>

namespace {

// Clipboard and shell stay null, so the frame uses its own system clipboard and desktop.
TMainFormServices Services(IEditorWindows& windows, IScanner& scanner)
{
    TMainFormServices services;
    services.Windows = &windows;
    services.Scanner = &scanner;
    return services;
}

} // namespace

TProgramWindows::TProgramWindows(TApplication& app)
    : FAbout(FNoWindows), FPrinting(FAbout, Printer(), FPrintDialog), FBrowser(FPrinting), FDialogs(&FBrowser),
      FScanDialogs(app.MessageBoxes()), FScanner(app.MessageBoxes(), FScanDialogs),
      FFrame(Services(FDialogs, FScanner))
{
    // These calls come after construction because the frame is the last member to be made.
    FScanDialogs.SetParent(&FFrame);
    FAbout.Create(&FFrame);
    FDialogs.Create(&FFrame, [this] { return FFrame.Frame().ActiveDocument(); }, StartDir);
    FDialogs.SetBrowserShown([this] { return FFrame.Frame().States.Checked("Bparcourir"); });
    AttachToFrame(FPrinting, FFrame);
    FBrowser.SetFrame(&FFrame);
    // Where no window manager maximises it, the frame still takes the screen.
    FFrame.setGeometry(FFrame.screen()->availableGeometry());
    FFrame.showMaximized();
}
