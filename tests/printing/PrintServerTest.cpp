// The print server around the program: start-up never asks it, a server
// that takes the connection and never answers costs the print dialog a few
// seconds at most, a job that did not reach the queue is told, and the print
// dialog offers no page range.
//
// Each case runs in a fresh process of this program under an alarm, with
// its own print server set in CUPS_SERVER: libcups keeps its server per
// thread once asked, and a case that hangs must end.

#include "FakePrintServer.h"
#include "ImpVignettes.h"
#include "Impression.h"
#include "PrintServer.h"
#include "PrintTest.h"
#include "Printer.h"
#include "ProgramWindows.h"
#include "QtTestApp.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>

using namespace prtest;
using testutil::TempDir;
using TMode = TFakePrintServer::TMode;

namespace {

constexpr TColor Red = RGB(255, 0, 0);

// In a case's child process, for its whole life: every failure on standard
// error at once (the case shows it, also when the alarm ends the child),
// counted.
class TChildFailures : public testing::ScopedFakeTestPartResultReporter {
public:
    TChildFailures() : ScopedFakeTestPartResultReporter(INTERCEPT_ALL_THREADS, &Unused()) {}

    void ReportTestPartResult(const testing::TestPartResult& result) override
    {
        if (!result.failed())
            return;
        ++Count;
        std::fprintf(stderr, "%s:%d: Failure\n%s\n", result.file_name() ? result.file_name() : "",
                     result.line_number(), result.message());
        std::fflush(stderr);
    }

    int Count = 0;

private:
    static testing::TestPartResultArray& Unused()
    {
        static testing::TestPartResultArray results;
        return results;
    }
};

// Runs body in a fresh process of this test program (set up as a new one,
// so libcups reads CUPS_SERVER anew), killed by an alarm after seconds; the
// case fails unless the body ends, without a failure, within them.
void InFreshProcess(unsigned seconds, const std::function<void()>& body)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            alarm(seconds);
            TChildFailures failures;
            body();
            std::fflush(nullptr);
            _exit(failures.Count ? 1 : 0);
        },
        testing::ExitedWithCode(0), "");
}

// Milliseconds since a start.
qint64 Since(const QElapsedTimer& start)
{
    return start.elapsed();
}

// Answers the next print dialog as soon as it shows: act looks at it and
// answers whether to print (accept) or not (cancel). A dialog that does not
// show within 30 s fails the case.
void AnswerPrintDialog(const std::function<bool(QPrintDialog&)>& act)
{
    auto* poll = new QTimer;
    auto* waited = new QElapsedTimer;
    waited->start();
    QObject::connect(poll, &QTimer::timeout, [poll, waited, act] {
        auto* dialog = qobject_cast<QPrintDialog*>(QApplication::activeModalWidget());
        if (!dialog && waited->elapsed() < 30000)
            return;
        poll->stop();
        poll->deleteLater();
        delete waited;
        if (!dialog) {
            ADD_FAILURE() << "no print dialog";
            return;
        }
        if (act(*dialog))
            dialog->accept();
        else
            dialog->reject();
    });
    poll->start(20);
}

// The dialog's queues, as its list shows them.
QStringList Queues(QPrintDialog& dialog)
{
    QStringList names;
    if (auto* list = dialog.findChild<QComboBox*>(QStringLiteral("printers")))
        for (int i = 0; i < list->count(); ++i)
            names << list->itemText(i);
    return names;
}

// Chooses printing into a file in the dialog.
bool PrintIntoFile(QPrintDialog& dialog, const std::string& pdf)
{
    auto* list = dialog.findChild<QComboBox*>(QStringLiteral("printers"));
    auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("filename"));
    EXPECT_TRUE(list && name);
    if (!list || !name)
        return false;
    list->setCurrentIndex(list->count() - 1);
    name->setText(QString::fromStdString(pdf));
    return true;
}

// A folder of n small pictures, as the browser lists it.
void FillBrowser(TFakeBrowser& browser, const std::string& folder, int n)
{
    std::filesystem::create_directory(folder);
    browser.Folder = folder;
    for (int i = 0; i < n; ++i) {
        const std::string name = "photo" + std::to_string(i) + ".bmp";
        SaveBmp(Solid(40, 30, Red), folder + "/" + name);
        browser.Names.push_back(name);
    }
}

// A job through the real print dialog: one picture, or contact sheets of
// the pictures in the browser.
struct TPrintJob {
    TApplication& Application = App();
    TPrinter Printer;
    TQtPrintDialog Dialog;
    TPagePrint Single{Printer, Dialog};
    TFakeBrowser Browser;
    TContactSheets Sheets{Printer, Dialog, [this]() -> IContactSheetSource* { return &Browser; }};

    TPrintJob()
    {
        Single.SetPicture(std::make_unique<TBitmap>(Solid(60, 40, Red)), 40.0f / 60.0f);
        Single.PleinClick(FullPage);
        Sheets.FormCreate();
    }
};

// A job over pictures in a folder, with a print server of the case's own
// set as the print server.
struct TServedJob {
    TFakePrintServer Server;
    testutil::EnvGuard ServerSet{"CUPS_SERVER", Server.Path().c_str()};
    TempDir Dir;
    TPrintJob Job;

    TServedJob(TMode mode, int pictures) : Server(mode) { FillBrowser(Job.Browser, Dir.File("photos"), pictures); }
};

// What a job that did not reach its queue raises.
std::string JobFailure(const std::function<void()>& job)
{
    try {
        job();
    } catch (const EPrinter& e) {
        return e.what();
    }
    return "no failure";
}

TEST(PrintServer, StartUpNeverAsksIt)
{
    // Before, the printer was set up before the frame showed, asking the
    // server for its queues: a server that never answers kept the window
    // from ever showing.
    InFreshProcess(60, [] {
        TFakePrintServer server(TMode::Silent);
        const testutil::EnvGuard serverSet("CUPS_SERVER", server.Path().c_str());
        QElapsedTimer start;
        start.start();
        TProgramWindows windows(App());
        testqt::Pump(100);
        EXPECT_TRUE(windows.Frame().isVisible());
        EXPECT_LT(Since(start), PrintServerWait.count());
        EXPECT_EQ(server.Connections(), 0);
    });
}

TEST(PrintServer, ASilentServerEndsInTheDialogWithinTheWait)
{
    // Before, "Imprimer" and the contact sheets asked the server on the
    // window's thread, and a server that never answers froze the window for
    // good. Now each dialog shows within the wait, with a box that says why
    // it offers files only, and the job goes into the file; also after a
    // job went to the server's queue while it still answered.
    InFreshProcess(90, [] {
        TServedJob served(TMode::Takes, 3);
        TFakePrintServer& server = served.Server;
        TPrintJob& job = served.Job;
        AnswerPrintDialog([](QPrintDialog&) { return true; });
        EXPECT_TRUE(job.Single.LanceImpClick());
        EXPECT_EQ(server.Documents().size(), 1u);

        server.SetMode(TMode::Silent);
        const std::size_t asked = server.Operations().size();
        for (const bool sheets : {false, true}) {
            SCOPED_TRACE(sheets ? "contact sheets" : "one picture");
            testqt::ResetScripts();
            const std::string pdf = served.Dir.File(sheets ? "sheets.pdf" : "single.pdf");
            QElapsedTimer start;
            start.start();
            qint64 shown = -1;
            AnswerPrintDialog([&](QPrintDialog& dialog) {
                shown = Since(start);
                EXPECT_EQ(Queues(dialog).size(), 1) << Queues(dialog).join(", ").toStdString();
                return PrintIntoFile(dialog, pdf);
            });
            EXPECT_TRUE(sheets ? job.Sheets.ImprimerClick() : job.Single.LanceImpClick());
            EXPECT_GE(shown, 0);
            EXPECT_LT(shown, PrintServerWait.count() + 2000);
            ASSERT_EQ(Boxes().Calls.size(), 1u);
            EXPECT_EQ(Boxes().Calls[0].Text, "Le serveur d'impression " + server.Path() +
                                                 " ne répond pas : seule l'impression dans un fichier est possible.");
            EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
            EXPECT_EQ(PdfPages(pdf), 1);
        }
        EXPECT_EQ(server.Operations().size(), asked);
        EXPECT_EQ(server.Documents().size(), 1u);
    });
}

TEST(PrintServer, AJobThatDidNotReachTheQueueIsTold)
{
    // Before, Qt's end of painting stood for the job: a queue that refuses
    // jobs, or a server gone between the dialog and the job, lost the pages
    // without a word. A server that fell silent then froze the window.
    InFreshProcess(90, [] {
        TServedJob served(TMode::Takes, 25);
        TFakePrintServer& server = served.Server;
        TPrintJob& job = served.Job;
        const std::string failed = "L'impression n'a pas pu se terminer : ";

        // The print dialog lists the queue, and a job it takes goes out
        // whole: one page for the picture, two of 4 x 4 cm cells.
        AnswerPrintDialog([](QPrintDialog& dialog) {
            EXPECT_TRUE(Queues(dialog).contains(TFakePrintServer::Queue)) << Queues(dialog).join(", ").toStdString();
            return true;
        });
        EXPECT_TRUE(job.Single.LanceImpClick());
        job.Sheets.taillesVChange(1);
        AnswerPrintDialog([](QPrintDialog&) { return true; });
        EXPECT_TRUE(job.Sheets.ImprimerClick());
        const std::vector<std::string> documents = server.Documents();
        ASSERT_EQ(documents.size(), 2u);
        for (std::size_t i = 0; i < documents.size(); ++i) {
            const std::string pdf = served.Dir.File("job" + std::to_string(i) + ".pdf");
            testutil::WriteFile(pdf, std::vector<std::uint8_t>(documents[i].begin(), documents[i].end()));
            EXPECT_EQ(PdfPages(pdf), i == 0 ? 1 : 2);
        }

        // The queue rejects jobs: the server's answer is told.
        server.SetMode(TMode::Refuses);
        AnswerPrintDialog([](QPrintDialog&) { return true; });
        EXPECT_EQ(JobFailure([&] { job.Sheets.ImprimerClick(); }),
                  failed + "The printer or class is not accepting jobs.");
        EXPECT_EQ(server.Operations().back(), "Create-Job");
        EXPECT_FALSE(job.Printer.Printing());

        // The server falls silent, then goes away, while the pages are
        // made, between the dialog and the job: told within the wait, and
        // nothing sent.
        const std::size_t asked = server.Operations().size();
        for (const bool silent : {true, false}) {
            server.SetMode(TMode::Takes);
            AnswerPrintDialog([](QPrintDialog&) { return true; });
            job.Sheets.OnProgress = [&server, silent] {
                if (silent)
                    server.SetMode(TMode::Silent);
                else
                    server.Stop();
            };
            QElapsedTimer start;
            start.start();
            EXPECT_EQ(JobFailure([&] { job.Sheets.ImprimerClick(); }),
                      failed + "le serveur d'impression " + server.Path() +
                          (silent ? " ne répond pas" : " est introuvable"));
            EXPECT_LT(Since(start), PrintServerWait.count() + 2000);
        }
        for (std::size_t i = asked; i < server.Operations().size(); ++i)
            EXPECT_NE(server.Operations()[i], "Create-Job");
        EXPECT_EQ(server.Documents().size(), 2u);
        EXPECT_FALSE(job.Single.Printing);
        EXPECT_FALSE(job.Printer.Printing());
    });
}

TEST(PrintServer, TheDialogOffersNoPageRange)
{
    // Before, the dialog offered a range of pages, and every page was
    // printed whatever was chosen.
    InFreshProcess(60, [] {
        TempDir dir;
        const testutil::EnvGuard serverSet("CUPS_SERVER", dir.File("none.sock").c_str());
        App();
        TPrinter printer;
        TQtPrintDialog dialog;
        bool seen = false;
        AnswerPrintDialog([&seen](QPrintDialog& shown) {
            seen = true;
            EXPECT_FALSE(shown.testOption(QAbstractPrintDialog::PrintPageRange));
            EXPECT_TRUE(shown.testOption(QAbstractPrintDialog::PrintToFile));
            // The options opened, as a person would to find the range.
            for (QPushButton* button : shown.findChildren<QPushButton*>())
                if (button->text().contains(QStringLiteral(">>")))
                    button->click();
            QWidget* pages = shown.findChild<QWidget*>(QStringLiteral("gbPrintRange"));
            EXPECT_TRUE(pages && !pages->isVisible());
            for (const char* name : {"printRange", "pagesRadioButton", "from", "to", "pagesLineEdit"}) {
                const QWidget* control = shown.findChild<QWidget*>(QString::fromLatin1(name));
                EXPECT_TRUE(control && !control->isVisible()) << name;
            }
            EXPECT_EQ(Queues(shown).size(), 1);
            return false;
        });
        EXPECT_FALSE(dialog.Execute(printer));
        EXPECT_TRUE(seen);
        EXPECT_EQ(Boxes().Calls.size(), 0u);
    });
}

} // namespace
