/*
 * Sets up the one application object. It records itself in the global Application, moves beeps and
 * the freeing of kept pixel memory onto its own thread through queued calls, and loads Qt's French
 * texts. An exception escaping any event reaches notify, then HandleException, which waits until
 * input is taken and passes the error to ShowError to be rethrown and shown in a box. Message
 * boxes and file dialogs go through interface pointers that fall back to the Qt ones on null. The
 * destructor clears both hooks before the object goes away.
 */
#include "Application.h"

#include "Beep.h"
#include "Desktop.h"
#include "Exceptions.h"
#include "PixelMemory.h"

#include <QCursor>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QMetaObject>
#include <QThread>

#include <new>

TApplication* Application = nullptr;

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    Application = this;
    // The pictures' code may beep from any thread; the beep itself is
    // sounded on the thread of the windows.
    SetBeepHook([this] {
        if (QThread::currentThread() == thread())
            SoundBeep();
        else
            QMetaObject::invokeMethod(this, [this] { SoundBeep(); }, Qt::QueuedConnection);
    });
    FTrimTimer.setSingleShot(true);
    connect(&FTrimTimer, &QTimer::timeout, this, [this] { TrimKeptMemory(); });
    // The hook may fire off the windows' thread, so only a queued call touches the timer. A timer
    // already running is left alone, so the wait counts from the first block kept, not the latest.
    pixelmemory::SetKeptHook([this] {
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (!FTrimTimer.isActive())
                    FTrimTimer.start(std::chrono::ceil<std::chrono::milliseconds>(pixelmemory::KeepTime));
            },
            Qt::QueuedConnection);
    });
    if (FQtFrench.load(QStringLiteral("qtbase_fr"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        installTranslator(&FQtFrench);
}

TApplication::~TApplication()
{
    // Both hooks capture this. Clearing them first stops a later beep or kept block from calling
    // into a destroyed object.
    pixelmemory::SetKeptHook(nullptr);
    SetBeepHook(nullptr);
    // The global is cleared only while it still points at this object.
    if (Application == this)
        Application = nullptr;
}

std::function<void()> TApplication::SetBeepSound(std::function<void()> sound)
{
    return std::exchange(FBeepSound, std::move(sound));
}

void TApplication::SoundBeep()
{
    if (FBeepSound)
        FBeepSound();
    else
        QApplication::beep();
}

void TApplication::SetTitle(const std::string& title)
{
    FTitle = title;
    setApplicationName(QString::fromStdString(title));
}

std::string ErrorBoxText(const std::string& message)
{
    // "Disque plein" becomes "Disque plein.", "Fait." stays as it is, and an empty message becomes
    // ".".
    if (!message.empty() && message.back() == '.')
        return message;
    return message + ".";
}

std::string ApplicationTitle()
{
    return Application ? Application->Title() : std::string();
}

void TApplication::ShowException(const std::exception& e)
{
    // EAbort is a silent cancel and gets no box.
    if (dynamic_cast<const EAbort*>(&e))
        return;
    MessageBox(ErrorBoxText(e.what()), FTitle, MB_OK | MB_ICONSTOP);
}

void TApplication::HandleException()
{
    const std::exception_ptr error = std::current_exception();
    if (!error)
        return;
    // No box where no click or key could reach it.
    WhenInputTaken([this, error] { ShowError(error); });
}

void TApplication::ShowError(const std::exception_ptr& error)
{
    // Nothing leaves here: a failure of the box itself is dropped, since
    // there is no one left to show it to.
    try {
        try {
            std::rethrow_exception(error);
        } catch (const std::bad_alloc&) {
            // bad_alloc is shown with its own French text in place of the library's what().
            ShowException(EOutOfMemory("Mémoire insuffisante"));
        } catch (const std::exception& e) {
            ShowException(e);
        } catch (...) {
            ShowException(Exception("Erreur inconnue"));
        }
    } catch (...) {
    }
}

int TApplication::MessageBox(const std::string& text, const std::string& caption, unsigned flags)
{
    return FMessageBoxes->MessageBox(text, caption, flags);
}

int TApplication::MessageDlg(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons)
{
    return FMessageBoxes->MessageDlg(text, type, buttons);
}

void TApplication::SetMessageBoxes(IMessageBoxes* boxes)
{
    FMessageBoxes = boxes ? boxes : &FQtMessageBoxes;
}

void TApplication::SetFileDialogs(IFileDialogs* dialogs)
{
    FFileDialogs = dialogs ? dialogs : &FQtFileDialogs;
}

void TApplication::ProcessMessages()
{
    QCoreApplication::processEvents();
}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        HandleException();
        // Answering true marks the event handled after the failure.
        return true;
    }
}

void TApplication::TrimKeptMemory()
{
    // TrimAged answers the wait until the next kept block ages, if any block is left. The timer is
    // rearmed for that wait, rounded up to whole milliseconds so it never fires early; with no
    // block left it stops.
    if (const auto next = pixelmemory::TrimAged())
        FTrimTimer.start(std::chrono::ceil<std::chrono::milliseconds>(*next));
    else
        FTrimTimer.stop();
}

// FSet records whether a GUI application exists, so the destructor restores only a cursor this
// constructor set.
TWaitCursor::TWaitCursor() : FSet(qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr)
{
    if (FSet)
        QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

TWaitCursor::~TWaitCursor()
{
    if (FSet)
        QGuiApplication::restoreOverrideCursor();
}
