/*
 * Lets the user save the open picture as BMP, GIF, JPG or PNG. TQtSaveAsDialog sets up a desktop
 * save dialog and hands it to ExecuteSaveDialog, with a fallback folder. TFsauve builds the form
 * and copies the form's starting values into TFsauveLogic. It wires every control to a handler
 * wrapped in Guarded, and each handler passes the widgets' values to the logic. The logic reports
 * changes through OnChanged, which refills the size and time labels.
 */
#include "SaveAssistantDialog.h"

#include "Application.h"
#include "FileDialogs.h"
#include "ui_Fsauve.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QSignalBlocker>
#include <QStandardPaths>

bool TQtSaveAsDialog::Execute(const std::string& filter, const std::string& defaultExt, const std::string& folder,
                              const std::string& proposed, std::string& fileName)
{
    QFileDialog dialog(FParent);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // A new picture goes to the user's pictures folder; where there is none,
    // to the home folder, never among the program's own files.
    QString fallback = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (fallback.isEmpty() || !QFileInfo(fallback).isDir())
        fallback = QDir::homePath();
    dialog.setNameFilters(QtNameFilters(filter));
    dialog.setDefaultSuffix(QString::fromStdString(defaultExt));
    return ExecuteSaveDialog(dialog, FBoxes, folder, proposed, fallback, fileName);
}

// FLogic is declared after FQtSaveDialog, so the desktop dialog it may reference is already built
// when the logic takes it. A null saveDialog selects that dialog.
TFsauve::TFsauve(ITimerClock& clock, IMessageBoxes& boxes, ISaveAsDialog* saveDialog, bool threaded,
                 QWidget* parent)
    : TImageDialog(parent), FUi(std::make_unique<Ui::Fsauve>()), FQtSaveDialog(this, boxes),
      FLogic(clock, boxes, saveDialog ? *saveDialog : FQtSaveDialog, threaded)
{
    FUi->setupUi(this);
    // The tab is set before any signal is connected, so this does not call PCChange. The settings
    // are then seeded from the widgets' starting values, so the logic and the form agree before
    // the first user action.
    FUi->PC->setCurrentIndex(stBMP);
    FLogic.Settings.Tab = stBMP;
    FLogic.Settings.JpegPosition = FUi->cal->value();
    FLogic.Settings.PngLevel = FUi->CalPNG->value();
    FLogic.Settings.Colors16 = FUi->Rcoul16->isChecked();
    FLogic.OnChanged = [this] { ShowLabels(); };
    // Without GIF, both colour-count choices are disabled and the note explains why.
    if (!TFsauveLogic::GifAvailable()) {
        FUi->GifNote->setText(QStringLiteral("Le format GIF n'est pas disponible dans cette version."));
        FUi->GifNote->setVisible(true);
        FUi->Rcoul16->setEnabled(false);
        FUi->Rcoul256->setEnabled(false);
    }

    // The tab index has to reach the handler, so the guarded wrapper is built inside the slot and
    // called at once. The other connections attach the wrapper directly and ignore the signal's
    // argument.
    connect(FUi->PC, &QTabWidget::currentChanged, this, [this](int index) {
        Guarded([this, index] { PCChange(index); })();
    });
    connect(FUi->cal, &QSlider::valueChanged, this, Guarded([this] { calChange(); }));
    // Both sliders share one handler, which reads both values every time.
    connect(FUi->CalPNG, &QSlider::valueChanged, this, Guarded([this] { calChange(); }));
    connect(FUi->Rcoul16, &QAbstractButton::clicked, this, Guarded([this] { Rcoul16Click(); }));
    // Both radio buttons lead to Rcoul16Click, which reads only Rcoul16's checked state.
    connect(FUi->Rcoul256, &QAbstractButton::clicked, this, Guarded([this] { Rcoul16Click(); }));
    connect(FUi->enregistrer, &QAbstractButton::clicked, this, Guarded([this] { enregistrerClick(); }));
}

TFsauve::~TFsauve() = default;

void TFsauve::FormActivate(TDocument& document)
{
    FLogic.FormActivate(document);
    ShowLabels();
}

void TFsauve::PCChange(int index)
{
    FLogic.SetTab(index);
}

void TFsauve::calChange()
{
    FUi->Label10->setText(QString::number(FUi->cal->value()));
    FUi->Label4->setText(QString::number(FUi->CalPNG->value()));
    FLogic.calChange(FUi->cal->value(), FUi->CalPNG->value());
    ShowLabels();
}

void TFsauve::Rcoul16Click()
{
    FLogic.Rcoul16Click(FUi->Rcoul16->isChecked());
}

void TFsauve::enregistrerClick()
{
    // The dialog closes only when the logic reports a completed save. A cancelled or failed save
    // leaves it open.
    if (FLogic.enregistrerClick())
        CloseApplied();
}

void TFsauve::ShowLabels()
{
    // Index i in both arrays is tab i (BMP, GIF, JPG, PNG), matching the order of the logic's
    // label texts.
    const std::array<QLabel*, SaveTabCount> sizes{FUi->Label19, FUi->LtailleGIF, FUi->LTailleJPG, FUi->LtaillePNG};
    const std::array<QLabel*, SaveTabCount> times{FUi->Label21, FUi->Label17, FUi->Ltemps, FUi->Label13};
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        sizes[i]->setText(QString::fromStdString(FLogic.SizeLabels[i]));
        times[i]->setText(QString::fromStdString(FLogic.TimeLabels[i]));
    }
}
