/*
 * Qt windows for a scan. TDeviceDialog lists the devices. TScanOptionsDialog fills a scroll area
 * with one control per option. Each edit goes through Apply to the device and then Rebuild, which
 * replaces the whole form with the device's current values. TQtScanDialogs implements IScanDialogs
 * with modal dialogs. It owns the progress dialog through a QPointer and the wait cursor through a
 * unique_ptr. The progress callback it returns watches that pointer and answers false once the
 * dialog is gone.
 */
#include "ScanDialogs.h"

#include "Application.h"
#include "MessageBoxes.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressDialog>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

namespace {

QString Text(const std::string& s)
{
    return QString::fromStdString(s);
}

// Maps a SANE unit to the suffix shown after a value. Units without a suffix get an empty string.
QString UnitSuffix(SANE_Unit unit)
{
    switch (unit) {
    case SANE_UNIT_PIXEL:
        return " px";
    case SANE_UNIT_BIT:
        return " bits";
    case SANE_UNIT_MM:
        return " mm";
    case SANE_UNIT_DPI:
        return " dpi";
    case SANE_UNIT_PERCENT:
        return " %";
    case SANE_UNIT_MICROSECOND:
        return QString::fromUtf8(" \u00B5s");
    default:
        return QString();
    }
}

// A number as the device's option takes it back from text.
QString NumberText(double value, bool fixed)
{
    // Fixed values get four decimals and integers are rounded: 12.5 gives "12.5000" and 299.6
    // gives "300". List data and the device's current value both pass through here, so findData
    // compares equal strings.
    return fixed ? QString::number(value, 'f', 4) : QString::number(std::llround(value));
}

QDialogButtonBox* Buttons(QDialog* dialog, const QString& okText)
{
    auto* box = new QDialogButtonBox(dialog);
    // The accept button is the default, so Enter confirms.
    box->addButton(okText, QDialogButtonBox::AcceptRole)->setDefault(true);
    box->addButton("Annuler", QDialogButtonBox::RejectRole);
    QObject::connect(box, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return box;
}

} // namespace

// ---------------------------------------------------------------------------

TDeviceDialog::TDeviceDialog(const std::vector<TScannerDevice>& devices, int current, QWidget* parent)
    : QDialog(parent)
{
    setObjectName("DeviceDialog");
    setWindowTitle("Choix du scanneur");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QString::fromUtf8("Scanneurs trouv\u00E9s :"), this));
    Liste = new QListWidget(this);
    Liste->setObjectName("Liste");
    for (const TScannerDevice& device : devices)
        Liste->addItem(Text(device.DisplayName()));
    // An index of -1 or one out of range selects the first row. On an empty list the current row
    // stays -1.
    Liste->setCurrentRow(current >= 0 && current < Liste->count() ? current : 0);
    Liste->setMinimumWidth(360);
    layout->addWidget(Liste);
    layout->addWidget(Buttons(this, "OK"));
    // A double-click on a row accepts the dialog as OK would.
    connect(Liste, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
}

int TDeviceDialog::Chosen() const
{
    return Liste->currentRow();
}

// ---------------------------------------------------------------------------

TScanOptionsDialog::TScanOptionsDialog(TSaneDevice& device, const TScannerDevice& info, IMessageBoxes& boxes,
                                       QWidget* parent)
    : QDialog(parent), FDevice(device), FBoxes(boxes)
{
    setObjectName("ScanOptionsDialog");
    setWindowTitle(Text("R\u00E9glages du scanneur " + info.DisplayName()));
    auto* layout = new QVBoxLayout(this);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName("Options");
    scroll->setWidgetResizable(true);
    // The inner widget follows the scroll area's width, and wide content is never scrolled
    // sideways.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setMinimumSize(600, 400);
    layout->addWidget(scroll);
    layout->addWidget(Buttons(this, QString::fromUtf8("Num\u00E9riser")));
    // The first Rebuild fills the scroll area, which is found by its object name "Options".
    Rebuild();
}

QWidget* TScanOptionsDialog::Control(const std::string& name) const
{
    // Searches the current form by the object name MakeControl gives each control. Each Rebuild
    // replaces every control, so a pointer taken earlier is stale after any change and must be
    // looked up again. Before the first build, FControls is null and the answer is null.
    return FControls ? FControls->findChild<QWidget*>(Text(name)) : nullptr;
}

void TScanOptionsDialog::Apply(const TScanOption& option, const std::string& value)
{
    // A rejected value is reported in a box. Rebuild still runs, so the controls return to what
    // the device holds.
    try {
        FDevice.Set(option.Name, value);
    } catch (const Exception& e) {
        FBoxes.MessageDlg(e.Message, mtError, Btn(mbOK));
    }
    // The device may have changed this and other options: show what it holds.
    Rebuild();
}

QWidget* TScanOptionsDialog::MakeControl(const TScanOption& o)
{
    // Options that are inactive or not settable get a control that is shown but disabled.
    const bool live = o.Active() && o.Settable();
    QWidget* control = nullptr;
    const QString title = Text(o.Title.empty() ? o.Name : o.Title);
    if (o.Type == SANE_TYPE_BUTTON) {
        auto* button = new QPushButton(title);
        // Each lambda captures the option by value, so it does not depend on the list the option
        // came from.
        connect(button, &QPushButton::clicked, this, [this, o] { Apply(o, ""); });
        control = button;
    } else if (o.Type == SANE_TYPE_BOOL && o.IsScalar()) {
        auto* box = new QCheckBox(title);
        // An inactive option is not read from the device, so its box starts unchecked.
        if (o.Active())
            box->setChecked(FDevice.GetNumber(o) != 0);
        connect(box, &QCheckBox::toggled, this, [this, o](bool on) { Apply(o, on ? "true" : "false"); });
        control = box;
    } else if (o.Type == SANE_TYPE_STRING && o.Constraint == TScanOption::TConstraint::StringList) {
        auto* combo = new QComboBox;
        for (const std::string& s : o.Strings)
            combo->addItem(Text(s));
        if (o.Active())
            combo->setCurrentIndex(combo->findText(Text(FDevice.GetString(o))));
        // activated fires only on a user choice, not on setCurrentIndex above, so filling the list
        // writes nothing back.
        connect(combo, &QComboBox::activated, this,
                [this, o, combo](int) { Apply(o, combo->currentText().toStdString()); });
        control = combo;
    } else if (o.IsScalar() && o.Constraint == TScanOption::TConstraint::WordList) {
        auto* combo = new QComboBox;
        const bool fixed = o.Type == SANE_TYPE_FIXED;
        // The text shows the value with its unit and the data holds what the device takes. For 300
        // dpi the text is "300 dpi" and the data is "300".
        for (double w : o.Words)
            combo->addItem(QString::number(w) + UnitSuffix(o.Unit), NumberText(w, fixed));
        if (o.Active())
            combo->setCurrentIndex(combo->findData(NumberText(FDevice.GetNumber(o), fixed)));
        connect(combo, &QComboBox::activated, this,
                [this, o, combo](int) { Apply(o, combo->currentData().toString().toStdString()); });
        control = combo;
    } else if (o.IsScalar() && (o.Type == SANE_TYPE_INT || o.Type == SANE_TYPE_FIXED)) {
        auto* spin = new QDoubleSpinBox;
        const bool fixed = o.Type == SANE_TYPE_FIXED;
        spin->setDecimals(fixed ? 2 : 0);
        if (o.Constraint == TScanOption::TConstraint::Range) {
            // Bounds come from the range constraint. The step is the quantum, or 1 when the
            // quantum is 0.
            spin->setRange(o.Min, o.Max);
            spin->setSingleStep(o.Quant > 0 ? o.Quant : 1);
        } else {
            // With no range, fixed values get the bounds of SANE_Fixed's 16-bit integer part, and
            // integers get the 32-bit signed range.
            spin->setRange(fixed ? -32768 : -2147483648.0, fixed ? 32767 : 2147483647.0);
        }
        spin->setSuffix(UnitSuffix(o.Unit));
        const double start = o.Active() ? FDevice.GetNumber(o) : 0;
        // The value is set before the connection, so this does not trigger Apply.
        spin->setValue(start);
        // editingFinished also fires when focus leaves or the widget is hidden. A hidden control
        // or an unchanged value is therefore not applied again, for example while Rebuild hides
        // the old form.
        connect(spin, &QDoubleSpinBox::editingFinished, this, [this, o, spin, start, fixed] {
            if (spin->isVisible() && spin->value() != start)
                Apply(o, NumberText(spin->value(), fixed).toStdString());
        });
        control = spin;
    } else if (o.Type == SANE_TYPE_STRING) {
        auto* edit = new QLineEdit;
        const QString start = o.Active() ? Text(FDevice.GetString(o)) : QString();
        edit->setText(start);
        connect(edit, &QLineEdit::editingFinished, this, [this, o, edit, start] {
            if (edit->isVisible() && edit->text() != start)
                Apply(o, edit->text().toStdString());
        });
        control = edit;
    } else {
        return nullptr; // arrays of values: left as the device has them
    }
    // Long list entries do not widen the dialog past its room.
    if (auto* combo = qobject_cast<QComboBox*>(control)) {
        combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        combo->setMinimumContentsLength(16);
    }
    // The option's name becomes the object name that Control searches by.
    control->setObjectName(Text(o.Name));
    control->setToolTip(Text(o.Description));
    control->setEnabled(live);
    return control;
}

void TScanOptionsDialog::Rebuild()
{
    auto* scroll = findChild<QScrollArea*>("Options");
    // The old controls go once their signals are done.
    if (QWidget* old = scroll->takeWidget()) {
        // Hiding first makes pending editingFinished handlers see the old controls as invisible.
        // deleteLater is needed because Apply may be running inside a signal of one of these
        // controls.
        old->hide();
        old->deleteLater();
    }
    auto* controls = new QWidget;
    auto* form = new QFormLayout(controls);
    // If reading the options fails, a box reports it and the part of the form built so far is
    // still installed.
    try {
        for (const TScanOption& o : FDevice.Options()) {
            if (o.IsGroup()) {
                auto* heading = new QLabel(Text(o.Title));
                QFont bold = heading->font();
                bold.setBold(true);
                heading->setFont(bold);
                form->addRow(heading);
                continue;
            }
            // Advanced options and those the device sets itself stay as they are.
            if (o.Name.empty() || (o.Capabilities & SANE_CAP_ADVANCED) || !o.Settable())
                continue;
            QWidget* control = MakeControl(o);
            if (!control)
                continue;
            // Check boxes and buttons carry their own title, so they take a full row without a
            // label.
            if (o.Type == SANE_TYPE_BOOL || o.Type == SANE_TYPE_BUTTON)
                form->addRow(control);
            else
                form->addRow(Text((o.Title.empty() ? o.Name : o.Title) + " :"), control);
        }
    } catch (const Exception& e) {
        FBoxes.MessageDlg(e.Message, mtError, Btn(mbOK));
    }
    scroll->setWidget(controls);
    // FControls is reset after installing the new form, so Control searches the new controls.
    FControls = controls;
}

// ---------------------------------------------------------------------------

TQtScanDialogs::TQtScanDialogs(IMessageBoxes& boxes, QWidget* parent) : FBoxes(boxes), FParent(parent)
{
}

TQtScanDialogs::~TQtScanDialogs()
{
    // Closes any progress dialog still open.
    EndProgress();
}

int TQtScanDialogs::ChooseDevice(const std::vector<TScannerDevice>& devices, int current)
{
    TDeviceDialog dialog(devices, current, FParent);
    // A rejected dialog gives -1. An accepted one gives the current row.
    return dialog.exec() == QDialog::Accepted ? dialog.Chosen() : -1;
}

bool TQtScanDialogs::EditOptions(TSaneDevice& device, const TScannerDevice& info)
{
    TScanOptionsDialog dialog(device, info, FBoxes, FParent);
    return dialog.exec() == QDialog::Accepted;
}

TScanProgress TQtScanDialogs::BeginProgress(const TScannerDevice& info)
{
    // Closes any earlier progress dialog, so only one is open at a time.
    EndProgress();
    // The bar counts in thousandths of the page.
    FProgress = new QProgressDialog(QString::fromUtf8("Num\u00E9risation en cours..."), "Annuler", 0, 1000, FParent);
    FProgress->setObjectName("ScanProgress");
    FProgress->setWindowTitle(Text("Num\u00E9risation - " + info.DisplayName()));
    FProgress->setWindowModality(Qt::ApplicationModal);
    // The dialog shows at once. It does not hide or reset when the bar reaches 1000, so
    // EndProgress alone closes it.
    FProgress->setMinimumDuration(0);
    FProgress->setAutoClose(false);
    FProgress->setAutoReset(false);
    FProgress->setValue(0);
    FProgress->show();
    // After EndProgress deletes the dialog, the callback sees a null pointer and answers false.
    QPointer<QProgressDialog> progress = FProgress;
    return [progress](double fraction) {
        if (!progress)
            return false;
        if (fraction < 0) {
            // Height unknown: the bar only shows that work goes on.
            progress->setRange(0, 0);
        } else {
            progress->setRange(0, 1000);
            // For example, a fraction of 0.4567 sets the bar to 457.
            progress->setValue(static_cast<int>(std::lround(fraction * 1000)));
        }
        // Processing events repaints the bar and takes the Cancel click. The dialog may be deleted
        // during this call, so the pointer is checked again afterwards.
        QCoreApplication::processEvents();
        return progress && !progress->wasCanceled();
    };
}

void TQtScanDialogs::EndProgress()
{
    // Deleting through the QPointer is a no-op when no dialog is open, and the pointer clears
    // itself once the dialog is destroyed.
    delete FProgress.data();
}

void TQtScanDialogs::BeginSearch()
{
    // What the menu or a box covered is painted again before the wait;
    // no input is taken, so no command starts meanwhile.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    // The wait cursor lasts until EndSearch resets it.
    FSearchCursor = std::make_unique<TWaitCursor>();
}

void TQtScanDialogs::EndSearch()
{
    FSearchCursor.reset();
}
