#include "Printer.h"

#include "Application.h"
#include "FileDialogs.h"

#include <QApplication>
#include <QFile>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>

namespace {

const char* const PrintingText = "Impression en cours";
const char* const NotPrintingText = "L'imprimante n'est pas en train d'imprimer";
const std::string JobFailedText = "L'impression n'a pas pu se terminer";

QRect PaintRect(const QPrinter& printer)
{
    return printer.pageLayout().paintRectPixels(printer.resolution());
}

QRect FullRect(const QPrinter& printer)
{
    return printer.pageLayout().fullRectPixels(printer.resolution());
}

// Qt's print dialog without its choice of pages: every page of a job is
// printed. Qt's own dialog shows its group of pages (range, odd or even
// pages) as it shows itself, whatever the options say: the group goes then.
class TWholeJobDialog : public QPrintDialog {
public:
    TWholeJobDialog(QPrinter& printer, QWidget* parent) : QPrintDialog(&printer, parent)
    {
        setOption(QAbstractPrintDialog::PrintPageRange, false);
    }

    void setVisible(bool visible) override
    {
        QPrintDialog::setVisible(visible);
        if (QWidget* pages = findChild<QWidget*>(QStringLiteral("gbPrintRange")))
            pages->hide();
    }
};

} // namespace

TPrinter::TPrinter() = default;

TPrintServerLook TPrinter::LookUp()
{
    const TPrintServerLook look = LookAtPrintServer();
    MakeDevice();
    return look;
}

void TPrinter::MakeDevice() const
{
    if (FPrinter)
        return;
    // Qt's printer asks the print system for its default queue as it is
    // made: after a look, that never waits on a server gone silent.
    FPrinter = std::make_unique<QPrinter>(QPrinter::HighResolution);
    FPrinter->setPageSize(QPageSize(QPageSize::A4));
    FPrinter->setPageOrientation(QPageLayout::Portrait);
    // Without any printer on the desktop the jobs can still go into a file.
    if (QPrinterInfo::availablePrinters().isEmpty())
        FPrinter->setOutputFormat(QPrinter::PdfFormat);
}

QPrinter& TPrinter::Device() const
{
    if (!FPrinter) {
        LookAtPrintServer();
        MakeDevice();
    }
    return *FPrinter;
}

bool TPrinter::ToQueue() const
{
    return Device().outputFormat() == QPrinter::NativeFormat && Device().outputFileName().isEmpty();
}

TPrinter::~TPrinter()
{
    if (Printing())
        Abort();
}

void TPrinter::RequireNotPrinting() const
{
    if (Printing())
        throw EPrinter(PrintingText);
}

void TPrinter::RequirePrinting() const
{
    if (!Printing())
        throw EPrinter(NotPrintingText);
}

TPrinterOrientation TPrinter::Orientation() const
{
    return Device().pageLayout().orientation() == QPageLayout::Landscape ? poLandscape : poPortrait;
}

void TPrinter::SetOrientation(TPrinterOrientation orientation)
{
    RequireNotPrinting();
    Device().setPageOrientation(orientation == poLandscape ? QPageLayout::Landscape : QPageLayout::Portrait);
}

std::string TPrinter::OutputFileName() const
{
    return Device().outputFileName().toStdString();
}

void TPrinter::SetOutputFileName(const std::string& path)
{
    RequireNotPrinting();
    if (path.empty()) {
        Device().setOutputFileName(QString());
        if (!QPrinterInfo::availablePrinters().isEmpty())
            Device().setOutputFormat(QPrinter::NativeFormat);
    } else {
        Device().setOutputFormat(QPrinter::PdfFormat);
        Device().setOutputFileName(QString::fromStdString(path));
    }
}

int TPrinter::PageWidth() const
{
    return PaintRect(Device()).width();
}

int TPrinter::PageHeight() const
{
    return PaintRect(Device()).height();
}

int TPrinter::XResolution() const
{
    return Device().resolution();
}

int TPrinter::YResolution() const
{
    return Device().resolution();
}

int TPrinter::PhysicalOffsetX() const
{
    return PaintRect(Device()).left() - FullRect(Device()).left();
}

int TPrinter::PhysicalOffsetY() const
{
    return PaintRect(Device()).top() - FullRect(Device()).top();
}

int TPrinter::PhysicalWidth() const
{
    return FullRect(Device()).width();
}

int TPrinter::PhysicalHeight() const
{
    return FullRect(Device()).height();
}

void TPrinter::BeginDoc()
{
    RequireNotPrinting();
    FAborted = false;
    Device().setDocName(QString::fromStdString(Title));
    auto painter = std::make_unique<QPainter>();
    if (!painter->begin(&Device())) {
        const QString target = Device().outputFileName().isEmpty() ? Device().printerName() : Device().outputFileName();
        throw EPrinter("Impression impossible sur " + target.toStdString());
    }
    FPainter = std::move(painter);
    FCanvas = std::make_unique<TPaintCanvas>(*FPainter, PageWidth(), PageHeight());
    FPageNumber = 1;
}

void TPrinter::NewPage()
{
    RequirePrinting();
    if (!Device().newPage()) {
        Abort();
        throw EPrinter("Impossible de commencer une nouvelle page");
    }
    // A new page starts with the canvas's tools as they were.
    FCanvas->Reset(*FPainter, PageWidth(), PageHeight());
    ++FPageNumber;
}

void TPrinter::EndDoc()
{
    RequirePrinting();
    // The pages for a queue leave as the painter ends, through libcups on
    // this thread: never to a server that does not answer now.
    const bool toQueue = ToQueue();
    if (toQueue) {
        const TPrintServerLook look = LookAtPrintServer();
        if (look.State != TPrintServerState::Answers) {
            Abort();
            throw EPrinter(JobFailedText + " : " + look.Reason);
        }
        ForgetPrintServerAnswer();
    }
    const bool ok = FPainter->end();
    FCanvas.reset();
    FPainter.reset();
    FPageNumber = 0;
    if (!ok)
        throw EPrinter(JobFailedText);
    // The end of painting says nothing of the job: the server's answer does.
    std::string reason;
    if (toQueue && !PrintServerTookJob(reason))
        throw EPrinter(JobFailedText + " : " + reason);
}

void TPrinter::Abort()
{
    if (!Printing())
        return;
    Device().abort();
    if (FPainter->isActive())
        FPainter->end();
    FCanvas.reset();
    FPainter.reset();
    FPageNumber = 0;
    FAborted = true;
    // A file holds only whole jobs: what an aborted one wrote goes.
    if (!Device().outputFileName().isEmpty())
        QFile::remove(Device().outputFileName());
}

TCanvas& TPrinter::Canvas()
{
    RequirePrinting();
    return *FCanvas;
}

TPrinter& Printer()
{
    // Never destroyed: the Qt printer must not outlive the application
    // object's end at the program's exit.
    static TPrinter* printer = new TPrinter;
    return *printer;
}

bool TQtPrintDialog::Execute(TPrinter& printer)
{
    TPrintServerLook look;
    {
        TWaitCursor wait;
        look = printer.LookUp();
    }
    if (look.State == TPrintServerState::Silent && Application)
        Application->MessageDlg("Le serveur d'impression " + look.Server +
                                    " ne répond pas : seule l'impression dans un fichier est possible.",
                                mtWarning, Btn(mbOK));
    TWholeJobDialog dialog(printer.QtPrinter(), FParent ? FParent : QApplication::activeWindow());
    dialog.setOption(QAbstractPrintDialog::PrintToFile, true);
    return dialog.exec() == QDialog::Accepted;
}

bool TScriptedPrintDialog::Execute(TPrinter& printer)
{
    ++Calls;
    std::string answer;
    if (!TakeScriptedAnswer(Answers, answer))
        return false;
    printer.SetOutputFileName(answer);
    return true;
}
