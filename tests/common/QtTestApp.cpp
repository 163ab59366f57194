/*
 * Keeps one lazily created TApplication for the whole test program, wired to scripted message
 * boxes and file dialogs that live as function statics, and deletes it from a gtest global
 * environment's TearDown after the last test. App runs InitOnce before creating the application.
 * Tests reset the scripts between cases and drive Qt with WaitFor and Pump, which interleave event
 * processing with short sleeps.
 */
#include "QtTestApp.h"

#include "Formats.h"
#include "photo.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QFileDialog>
#include <QElapsedTimer>
#include <QThread>

namespace testqt {

namespace {

TApplication* TheApp = nullptr;

class TAppEnvironment : public ::testing::Environment {
public:
    void TearDown() override
    {
        delete TheApp;
        TheApp = nullptr;
    }
};

// Registered during static initialisation so the TearDown runs after every test; gtest takes
// ownership of the environment object.
[[maybe_unused]] ::testing::Environment* const Environment =
    ::testing::AddGlobalTestEnvironment(new TAppEnvironment);

} // namespace

void InitOnce()
{
    static const bool done = [] {
        InitPhotoTables();
        RegisterPictureFormats();
        return true;
    }();
    (void)done;
}

TApplication& App(const char* title)
{
    InitOnce();
    if (!TheApp) {
        // Static so argc and argv stay valid for as long as the application object, which is
        // created once and kept until TearDown.
        static int argc = 1;
        static char name[] = "corvinel_tests";
        static char* argv[] = {name, nullptr};
        TheApp = new TApplication(argc, argv);
        TheApp->SetTitle(title);
        TheApp->SetMessageBoxes(&Boxes());
        TheApp->SetFileDialogs(&Dialogs());
    }
    return *TheApp;
}

TScriptedMessageBoxes& Boxes()
{
    static TScriptedMessageBoxes boxes;
    return boxes;
}

TScriptedFileDialogs& Dialogs()
{
    static TScriptedFileDialogs dialogs;
    return dialogs;
}

void ResetScripts()
{
    Boxes().Calls.clear();
    Boxes().Answers.clear();
    Dialogs().Filters.clear();
    Dialogs().Answers.clear();
}

bool WaitFor(const std::function<bool()>& pred, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!pred()) {
        // Checks once more after the deadline, so a condition that became true during the last
        // pump still counts as met.
        if (timer.elapsed() > timeoutMs)
            return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

void Pump(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

TFileDialogAnswer::TFileDialogAnswer(std::function<void(QFileDialog&)> answer)
{
    FTimer.setSingleShot(true);
    QObject::connect(&FTimer, &QTimer::timeout, [this, answer = std::move(answer)] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            FShown = true;
            answer(*dialog);
        }
    });
    // A zero interval fires on the next event-loop pass; if the active modal widget is not a
    // QFileDialog then, the single-shot timer does nothing and leaves no answer behind.
    FTimer.start(0);
}

} // namespace testqt
