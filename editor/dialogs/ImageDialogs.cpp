/*
 * Connects the image dialogs' Designer forms to their logic objects. Each constructor builds its
 * form, copies the controls' starting values into the logic and wraps every signal handler in
 * Guarded. Display helpers (ShowList, ShowGrid, ShowSizes) write the logic's state back into the
 * controls, with signals blocked so the write does not echo back into the logic. TFfiltres keeps a
 * 5 x 5 grid of line edits matched to the logic's Cells, and FComboTyped decides whether a combo
 * activation loads a filter. Execute wraps each showing in FormActivate and FormClose.
 */
#include "ImageDialogs.h"

#include "Application.h"
#include "FileDialogs.h"
#include "ui_Fcontraste.h"
#include "ui_Ffiltres.h"
#include "ui_Fgris.h"
#include "ui_Fkavrel.h"
#include "ui_Ftrame.h"

#include <QDir>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QValidator>

namespace {

// The grid takes digits, "+", "-" and "." only: a key or a pasted text
// holding anything else is refused whole.
class TGridValidator : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int&) const override
    {
        // Intermediate is never returned, so every keystroke or paste must leave the whole field
        // passing IsGridText, or the edit is rejected.
        return IsGridText(input.toStdString()) ? Acceptable : Invalid;
    }
};

// A name line as the list shows it: UTF-8 when it is, else Latin-1.
QString FromFileText(const std::string& text)
{
    const QByteArray bytes = QByteArray::fromStdString(text);
    const QString utf8 = QString::fromUtf8(bytes);
    // Decoding as UTF-8 and encoding back gives the same bytes only for valid UTF-8. A lone byte
    // 0xE9 becomes U+FFFD, which re-encodes as three bytes, so the test fails and Latin-1 shows it
    // as é.
    return utf8.toUtf8() == bytes ? utf8 : QString::fromLatin1(bytes);
}

void ShowEditText(QComboBox* combo, const std::string& text)
{
    const QString shown = QString::fromStdString(text);
    // An unchanged field is not rewritten. The blocker stops setEditText from raising
    // editTextChanged, which in TFkavrel would feed the value back into choixLChange or
    // ChoixHChange.
    if (combo->currentText() == shown)
        return;
    const QSignalBlocker block(combo);
    combo->setEditText(shown);
}

} // namespace

// ---------------------------------------------------------------------------

TImageDialog::TImageDialog(QWidget* parent) : QDialog(parent)
{
    // A fixed dialog frame with the close button only.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setModal(true);
}

void TImageDialog::Execute(TDocument& document)
{
    try {
        FormActivate(document);
    } catch (...) {
        // A start of work that failed half-way (its first preview, say)
        // puts the document back; the error goes on to the error box.
        FormClose();
        // FormClose has already undone the partial start, and rethrowing passes the original error
        // on.
        throw;
    }
    // exec returns whether CloseApplied accepted the dialog or it was closed otherwise; FormClose
    // runs in both cases.
    exec();
    FormClose();
}

void TToneDialog::FormActivate(TDocument& document)
{
    Logic().FormActivate(document);
}

void TToneDialog::FormClose()
{
    Logic().FormClose();
}

void TToneDialog::Bind(const std::vector<QAbstractButton*>& variants, QAbstractButton* apply)
{
    for (QAbstractButton* button : variants)
        connect(button, &QAbstractButton::clicked, this,
                Guarded([this, button] { Logic().ChoiceClick(button->property("Tag").toInt()); }));
    connect(apply, &QAbstractButton::clicked, this, Guarded([this] { AppliquerClick(); }));
}

void TToneDialog::AppliquerClick()
{
    Logic().Apply();
    // If Apply throws, CloseApplied is never reached and the dialog stays open.
    CloseApplied();
}

TFcontraste::TFcontraste(ITimerClock& clock, QWidget* parent)
    : TToneDialog(parent), FUi(std::make_unique<Ui::Fcontraste>()), FLogic(clock)
{
    FUi->setupUi(this);
    // Choice 1 and the slider's form value are stored before any signal is connected, so the logic
    // starts out matching the controls.
    FLogic.Choice = 1;
    FLogic.Position = FUi->TTval->value();
    Bind({FUi->Atone, FUi->Naturel, FUi->Soutenu}, FUi->Appliquercontraste);
    connect(FUi->TTval, &QSlider::valueChanged, this, Guarded([this] { FLogic.TTvalChange(FUi->TTval->value()); }));
}

TFcontraste::~TFcontraste() = default;

TFgris::TFgris(QWidget* parent) : TToneDialog(parent), FUi(std::make_unique<Ui::Fgris>())
{
    FUi->setupUi(this);
    FLogic.Choice = 1;
    Bind({FUi->NBmode1, FUi->NBmode2, FUi->NBmode3}, FUi->AppliquerNB);
}

TFgris::~TFgris() = default;

TFtrame::TFtrame(QWidget* parent) : TToneDialog(parent), FUi(std::make_unique<Ui::Ftrame>())
{
    FUi->setupUi(this);
    FLogic.Choice = 1;
    Bind({FUi->NBmode1, FUi->NBmode2}, FUi->AppliquerNB);
}

TFtrame::~TFtrame() = default;

// ---------------------------------------------------------------------------

bool TQtFilterSaveDialog::Execute(const std::string& folder, const std::string& proposed, std::string& fileName)
{
    QFileDialog dialog(FParent);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(QStringLiteral("*.fpw"));
    dialog.setDefaultSuffix(QStringLiteral("fpw"));
    // The filter dialog asks itself before replacing a file, once the
    // extension is settled.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    return ExecuteSaveDialog(dialog, FBoxes, folder, proposed, QDir::homePath(), fileName);
}

TFfiltres::TFfiltres(IMessageBoxes& boxes, const std::string& startDir, IFilterSaveDialog* saveDialog,
                     QWidget* parent)
    : TImageDialog(parent), FUi(std::make_unique<Ui::Ffiltres>()), FQtSaveDialog(this, boxes),
      FLogic(boxes, saveDialog ? *saveDialog : FQtSaveDialog)
{
    FUi->setupUi(this);
    setWindowFlag(Qt::WindowStaysOnTopHint);

    // The grid: every cell an edit field, always open, bold.
    QTableWidget* grid = FUi->GR;
    QFont bold = grid->font();
    bold.setBold(true);
    bold.setPixelSize(13);
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c) {
            auto* cell = new QLineEdit(grid);
            // Names run column then row, so column 2, row 0 is "GR20".
            cell->setObjectName(QStringLiteral("GR%1%2").arg(c).arg(r));
            cell->setFrame(false);
            cell->setFont(bold);
            cell->setValidator(new TGridValidator(cell));
            grid->setCellWidget(r, c, cell);
            // textEdited fires only on user edits, not on setText, so ShowGrid never writes back
            // into Cells through this handler.
            connect(cell, &QLineEdit::textEdited, this, Guarded([this, cell, r, c] {
                        FLogic.Cells[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] =
                            cell->text().toStdString();
                    }));
        }
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c)
            if (r < 4 || c < 4)
                setTabOrder(Cell(c, r), c < 4 ? Cell(c + 1, r) : Cell(0, r + 1));
    const int frame = 2 * grid->frameWidth();
    // Each cell is 32 x 18 pixels, plus the frame on both sides: 160 + 2f by 90 + 2f.
    grid->setFixedSize(5 * 32 + frame, 5 * 18 + frame);

    // A filter is loaded when it is picked from the list, or reached with
    // the wheel or the arrow keys; typing in the combo loads nothing.
    connect(FUi->CB, &QComboBox::activated, this, Guarded([this] {
                // The activation comes from the combo matching typed text, so the typed name is
                // kept and no filter is loaded.
                if (FComboTyped)
                    return;
                FLogic.ChooseFilter(FUi->CB->currentIndex());
                ShowGrid();
            }));
    connect(FUi->CB->lineEdit(), &QLineEdit::textEdited, this, Guarded([this] {
                FComboTyped = true;
                FLogic.TextEdited(FUi->CB->currentText().toStdString());
            }));
    FUi->CB->installEventFilter(this);
    // The filter is installed on both the combo and its line edit, because keys arrive at the line
    // edit while mouse presses on the arrow arrive at the combo.
    FUi->CB->lineEdit()->installEventFilter(this);
    connect(FUi->SpeedButton2, &QAbstractButton::clicked, this, Guarded([this] { SpeedButton2Click(); }));
    connect(FUi->SpeedButton4, &QAbstractButton::clicked, this, Guarded([this] { SpeedButton4Click(); }));
    connect(FUi->SpeedButton3, &QAbstractButton::clicked, this, Guarded([this] { SpeedButton3Click(); }));
    connect(FUi->SpeedButton1, &QAbstractButton::clicked, this, Guarded([this] { SpeedButton1Click(); }));

    // Creation: the list and the grid. A filter file that can not be read
    // is told; the list shows the filters read before it.
    Guarded([this, &startDir] { FLogic.FormCreate(startDir); })();
    ShowList();
    ShowGrid();
}

TFfiltres::~TFfiltres() = default;

bool TFfiltres::eventFilter(QObject* watched, QEvent* event)
{
    // Only the event's kind is inspected. Every event is still passed to the base filter, so none
    // is consumed here.
    if (watched == FUi->CB || watched == FUi->CB->lineEdit()) {
        // The list itself is used: opened, wheeled, or stepped with the keys.
        bool listUsed = event->type() == QEvent::Wheel ||
                        (watched == FUi->CB && event->type() == QEvent::MouseButtonPress);
        if (event->type() == QEvent::KeyPress) {
            switch (static_cast<QKeyEvent*>(event)->key()) {
            case Qt::Key_Up:
            case Qt::Key_Down:
            case Qt::Key_PageUp:
            case Qt::Key_PageDown:
            case Qt::Key_F4:
                listUsed = true;
                break;
            default:
                break;
            }
        }
        // Clearing the flag before activated is emitted lets that pick load its filter.
        if (listUsed)
            FComboTyped = false;
    }
    return TImageDialog::eventFilter(watched, event);
}

QLineEdit* TFfiltres::Cell(int column, int row) const
{
    // QTableWidget takes (row, column), the reverse of Cell's own order.
    return qobject_cast<QLineEdit*>(FUi->GR->cellWidget(row, column));
}

void TFfiltres::ShowList()
{
    // The blocker keeps clear, addItem and setCurrentIndex from emitting activated or textEdited
    // while the list is rebuilt.
    const QSignalBlocker block(FUi->CB);
    FComboTyped = false;
    FUi->CB->clear();
    for (const TFilterEntry& entry : FLogic.FilterTable)
        FUi->CB->addItem(FromFileText(entry.Name));
    FUi->CB->setCurrentIndex(FLogic.ItemIndex);
    // With ItemIndex -1 no listed filter is chosen, so the edit text comes from the logic's Text
    // instead of an item.
    FUi->CB->setEditText(FLogic.ItemIndex >= 0 ? FUi->CB->itemText(FLogic.ItemIndex)
                                               : QString::fromStdString(FLogic.Text));
}

void TFfiltres::ShowGrid()
{
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c)
            Cell(c, r)->setText(
                QString::fromStdString(FLogic.Cells[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)]));
}

void TFfiltres::ReadGrid()
{
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c)
            FLogic.Cells[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] = Cell(c, r)->text().toStdString();
}

void TFfiltres::SpeedButton2Click()
{
    // All 25 cells are read again rather than relying only on the textEdited updates.
    ReadGrid();
    FLogic.TestFilter();
}

void TFfiltres::SpeedButton4Click()
{
    FLogic.Effacer();
}

void TFfiltres::SpeedButton3Click()
{
    ReadGrid();
    // The name line is the combo's text as it stands; a listed filter
    // shown as picked keeps its own name bytes.
    if (FLogic.ItemIndex < 0)
        FLogic.Text = FUi->CB->currentText().toStdString();
    // The list is shown as read again, also when a file stopped the reading.
    try {
        FLogic.SaveFilter();
    } catch (...) {
        // The list is refreshed before rethrowing, so a failed save still shows what was read.
        ShowList();
        throw;
    }
    ShowList();
}

void TFfiltres::SpeedButton1Click()
{
    ReadGrid();
    FLogic.Apply();
    CloseApplied();
}

// ---------------------------------------------------------------------------

TFkavrel::TFkavrel(IMessageBoxes& boxes, QWidget* parent)
    : TImageDialog(parent), FUi(std::make_unique<Ui::Fkavrel>()), FLogic(boxes)
{
    FUi->setupUi(this);
    FLogic.Prop = FUi->Prop->isChecked();
    for (QComboBox* combo : {FUi->choixL, FUi->ChoixH}) {
        const QSignalBlocker block(combo);
        // Blocking signals keeps the index change from raising editTextChanged before the buddies
        // are set; ShowSizes then shows the logic's sizes.
        combo->setCurrentIndex(-1);
    }
    FUi->UDW->SetBuddy(FUi->choixL);
    FUi->UDH->SetBuddy(FUi->ChoixH);
    ShowSizes();

    FUi->UDW->OnStep = [this](int delta) {
        // A step changes the logic's value first, then ShowSizes shows the result in both fields,
        // since a proportional resize can change the other side too.
        FLogic.UDWStep(delta);
        ShowSizes();
    };
    FUi->UDH->OnStep = [this](int delta) {
        FLogic.UDHStep(delta);
        ShowSizes();
    };
    connect(FUi->choixL, &QComboBox::editTextChanged, this, Guarded([this] {
                FLogic.choixLChange(FUi->choixL->currentText().toStdString());
                ShowSizes();
            }));
    connect(FUi->ChoixH, &QComboBox::editTextChanged, this, Guarded([this] {
                FLogic.ChoixHChange(FUi->ChoixH->currentText().toStdString());
                ShowSizes();
            }));
    connect(FUi->Prop, &QCheckBox::clicked, this, Guarded([this] {
                FLogic.PropClick(FUi->Prop->isChecked());
                ShowSizes();
            }));
    connect(FUi->SpeedButton2, &QAbstractButton::clicked, this, Guarded([this] { SpeedButton2Click(); }));
}

TFkavrel::~TFkavrel() = default;

void TFkavrel::ShowSizes()
{
    ShowEditText(FUi->choixL, FLogic.UDW.Text());
    ShowEditText(FUi->ChoixH, FLogic.UDH.Text());
}

void TFkavrel::SpeedButton2Click()
{
    // A false result from Apply leaves the dialog open for correction.
    if (FLogic.Apply())
        CloseApplied();
}
