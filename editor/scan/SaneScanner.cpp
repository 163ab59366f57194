/*
 * Runs the scan commands against SANE. Each command opens its own TSaneSession and lists devices
 * through FindDevices while the search dialog is up. The chosen device's name is kept in FChosen
 * between commands. ScanToBitmap falls back to the first device, lets the user edit its options,
 * then reads a page with a progress dialog. TDialogEnd closes the search or progress dialog
 * however its scope is left, and errors end up in message boxes.
 */
#include "SaneScanner.h"

#include "MessageBoxes.h"

const char* const NoScannerText = "Aucun scanneur n'a \u00E9t\u00E9 trouv\u00E9.";

namespace {

// Ends what a dialog began (the search, the progress) however the scope ends.
struct TDialogEnd {
    // Holds the dialogs object and a pointer to the member function to call on destruction.
    IScanDialogs& Dialogs;
    void (IScanDialogs::*End)();
    ~TDialogEnd() { (Dialogs.*End)(); }
};

} // namespace

TSaneScanner::TSaneScanner(IMessageBoxes& boxes, IScanDialogs& dialogs) : FBoxes(boxes), FDialogs(dialogs)
{
}

void TSaneScanner::ShowError(const std::string& text)
{
    FBoxes.MessageDlg(text, mtError, Btn(mbOK));
}

std::vector<TScannerDevice> TSaneScanner::FindDevices(TSaneSession& session)
{
    std::vector<TScannerDevice> devices;
    {
        FDialogs.BeginSearch();
        TDialogEnd end{FDialogs, &IScanDialogs::EndSearch};
        devices = session.Devices();
    }
    if (devices.empty())
        FBoxes.MessageDlg(NoScannerText, mtInformation, Btn(mbOK));
    return devices;
}

void TSaneScanner::SelectScanner()
{
    try {
        TSaneSession session;
        const std::vector<TScannerDevice> devices = FindDevices(session);
        if (devices.empty())
            return;
        // Stays -1 when the remembered name is not listed. If names repeat, the last match wins.
        int current = -1;
        for (std::size_t i = 0; i < devices.size(); ++i)
            if (devices[i].Name == FChosen)
                current = static_cast<int>(i);
        const int chosen = FDialogs.ChooseDevice(devices, current);
        // A cancel (-1) or an index out of range leaves FChosen as it was.
        if (chosen >= 0 && static_cast<std::size_t>(chosen) < devices.size())
            FChosen = devices[static_cast<std::size_t>(chosen)].Name;
    } catch (const Exception& e) {
        ShowError(e.Message);
    }
}

std::unique_ptr<TBitmap> TSaneScanner::ScanToBitmap()
{
    std::string name;
    try {
        TSaneSession session;
        const std::vector<TScannerDevice> devices = FindDevices(session);
        if (devices.empty())
            return nullptr;
        const TScannerDevice* info = &devices.front();
        for (const TScannerDevice& device : devices)
            if (device.Name == FChosen)
                info = &device;
        // The name is copied before opening the device, so the Exception handler below can still
        // name it. FChosen moves to the first device when the remembered one is gone.
        FChosen = name = info->Name;
        TSaneDevice device(info->Name);
        // A colour page unless the user picks another mode in the settings.
        device.AskForColour();
        if (!FDialogs.EditOptions(device, *info))
            return nullptr;
        const TScanProgress progress = FDialogs.BeginProgress(*info);
        // Scan runs before this guard's destructor, so the progress dialog closes after the page
        // is read or the scan throws.
        TDialogEnd end{FDialogs, &IScanDialogs::EndProgress};
        return device.Scan(progress);
    } catch (const ESaneError& e) {
        ShowError(e.Message);
    } catch (const Exception& e) {
        // A page beyond the pixel budget or the memory: the device is named too.
        ShowError("Le scanneur \u00AB " + name + " \u00BB : " + e.Message);
    } catch (const std::bad_alloc&) {
        ShowError("M\u00E9moire insuffisante pour la page num\u00E9ris\u00E9e.");
    }
    return nullptr;
}
