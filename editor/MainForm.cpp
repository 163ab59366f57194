/*
 * TMainForm is the Qt main window that carries the editor's frame. Its constructor builds tool
 * tips, status tips, icons and status panels from the form's description, creates the TEditorFrame
 * with services (its own clipboard, desktop, scanner and window defaults where none are given) and
 * binds each action to a frame handler. As the frame's IFrameWindows it maps MDI subwindows to
 * IChildWindow and creates and places document windows with its TWindowCascade. State flows back
 * from the frame's TCommandStates through OnCommandChanged and OnPanelChanged to the actions and
 * labels, and closing the window runs the frame's FormClose.
 */
#include "MainForm.h"

#include "Application.h"
#include "ChildWin.h"
#include "Hints.h"
#include "Icons.h"
#include "Picture.h"
#include "ShownText.h"
#include "ui_MainForm.h"

#include <QAction>
#include <QCloseEvent>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>

// Set by the first form constructed and cleared only by that form's destructor, so a second form
// never replaces it.
TMainForm* MainForm = nullptr;

namespace {

// Keeps a tool button whose command has no hint without a tool tip (Qt
// would show the command's text instead).
class TNoToolTip : public QObject {
public:
    using QObject::QObject;

protected:
    // Returning true for a ToolTip event swallows it; every other event goes on to the base
    // filter.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        return event->type() == QEvent::ToolTip || QObject::eventFilter(watched, event);
    }
};

} // namespace

// The order matters: setupUi must run before findChildren sees the actions, and FFrame must exist
// before BindCommands and the state callbacks capture it.
TMainForm::TMainForm(const TMainFormServices& services, QWidget* parent)
    : QMainWindow(parent), FUi(std::make_unique<Ui::MainForm>())
{
    FUi->setupUi(this);
    setWindowIcon(ProgramIcon());
    FDocumentIcon = DocumentWindowIcon();
    if (!MainForm)
        MainForm = this;

    TEditorServices editor;
    editor.Boxes = &Application->MessageBoxes();
    // Each service left null by the caller falls back to an object owned by the form, so the frame
    // never gets a null service here.
    editor.Clipboard = services.Clipboard ? services.Clipboard : &FQtClipboard;
    editor.Shell = services.Shell ? services.Shell : &FQtDesktop;
    editor.Scanner = services.Scanner ? services.Scanner : &FNoScanner;
    editor.Windows = services.Windows ? services.Windows : &FNoWindows;
    FFrame = std::make_unique<TEditorFrame>(*this, editor);

    // Every command's hint: the short part is the tool tip, the long part
    // goes to status panel 0.
    for (QAction* action : findChildren<QAction*>()) {
        // An unnamed action cannot be found by Action(), so it gets neither hint nor binding.
        if (action->objectName().isEmpty())
            continue;
        // Actions are keyed by object name; a later action with the same name would replace the
        // earlier one in the map.
        FActions[action->objectName().toStdString()] = action;
        const THintParts hint = SplitHint(action->property("hint").toString().toStdString());
        action->setToolTip(QString::fromStdString(hint.Short));
        action->setStatusTip(QString::fromStdString(hint.Long));
        // The icon from the form's description stays when CommandIcon gives a null icon.
        const QIcon icon = CommandIcon(action->objectName());
        if (!icon.isNull())
            action->setIcon(icon);
    }
    // A menu gets only the long part of its hint, as its status tip.
    for (QMenu* menu : FUi->MainMenu1->findChildren<QMenu*>()) {
        const THintParts hint = SplitHint(menu->property("hint").toString().toStdString());
        menu->menuAction()->setStatusTip(QString::fromStdString(hint.Long));
    }
    // The tool buttons carry their command's name too, and the hand cursor.
    auto* noToolTip = new TNoToolTip(this);
    for (QAction* action : FUi->ToolBar2->actions()) {
        if (action->isSeparator())
            continue;
        // Naming the button like its action lets it be found by the command's name; actions
        // without a button widget are skipped.
        if (QWidget* button = FUi->ToolBar2->widgetForAction(action)) {
            button->setObjectName(action->objectName());
            button->setCursor(Qt::PointingHandCursor);
            // Only buttons whose command has an empty hint get the filter; the others keep the
            // short hint as tool tip.
            if (action->property("hint").toString().isEmpty())
                button->installEventFilter(noToolTip);
        }
    }

    // The status bar: panel 0 takes the hints, panels 1 to 3 are 86 wide.
    for (int i = 0; i < TCommandStates::PanelCount; ++i) {
        auto* label = new QLabel(this);
        label->setObjectName(QStringLiteral("Panel%1").arg(i));
        label->setFrameShape(QFrame::StyledPanel);
        label->setFrameShadow(QFrame::Sunken);
        // Panel 0 is added with stretch 1 so it takes the width left over, while the permanent
        // panels sit at the right.
        if (i == 0) {
            FUi->StatusBar->addWidget(label, 1);
        } else {
            label->setFixedWidth(86);
            label->setAlignment(Qt::AlignCenter);
            FUi->StatusBar->addPermanentWidget(label);
        }
        FPanels[static_cast<std::size_t>(i)] = label;
    }

    // The stacking order is the one the area follows when it activates the next or previous
    // window.
    FUi->ClientArea->setActivationOrder(QMdiArea::StackingOrder);
    connect(FUi->ClientArea, &QMdiArea::subWindowActivated, this,
            [this](QMdiSubWindow* window) { SubWindowActivated(window); });
    // The window list is rebuilt each time the menu opens, so it always matches the open windows.
    connect(FUi->Window1, &QMenu::aboutToShow, this, Guarded([this] { FillWindowMenu(); }));

    FFrame->States.OnCommandChanged = [this](const std::string& name) { ShowCommandState(name); };
    FFrame->States.OnPanelChanged = [this](int index) {
        FPanels[static_cast<std::size_t>(index)]->setText(QString::fromStdString(FFrame->States.Panel(index)));
    };
    BindCommands();

    // FormCreate runs after the callbacks are set; the loops below then push every command state
    // and panel text once, including those FormCreate left unchanged.
    FFrame->FormCreate();
    for (const auto& entry : FActions)
        ShowCommandState(entry.first);
    for (int i = 0; i < TCommandStates::PanelCount; ++i)
        FPanels[static_cast<std::size_t>(i)]->setText(QString::fromStdString(FFrame->States.Panel(i)));
}

// The subwindows are deleted here, before the FFrame member is destroyed, because each TMDIChild
// holds a reference to the frame.
TMainForm::~TMainForm()
{
    // The windows go while the frame's logic still exists.
    FFrame->States.OnCommandChanged = nullptr;
    // With the callbacks cleared, state changes made while the windows close no longer reach the
    // actions or panels.
    FFrame->States.OnPanelChanged = nullptr;
    for (QMdiSubWindow* sub : FUi->ClientArea->subWindowList())
        delete sub;
    if (MainForm == this)
        MainForm = nullptr;
}

QMdiArea* TMainForm::ClientArea() const
{
    return FUi->ClientArea;
}

// Null for a name the form does not have; Bind and ShowCommandState skip such names.
QAction* TMainForm::Action(const std::string& name) const
{
    const auto it = FActions.find(name);
    return it == FActions.end() ? nullptr : it->second;
}

void TMainForm::ShowCommandState(const std::string& name)
{
    QAction* action = Action(name);
    // Only commands that exist both as an action and in the frame's states are updated; the
    // checked mark is set only on checkable actions.
    if (!action || !FFrame->States.Known(name))
        return;
    const TCommandStates& states = FFrame->States;
    action->setEnabled(states.Enabled(name));
    if (action->isCheckable())
        action->setChecked(states.Checked(name));
}

// A pointer to a member lets one Bind serve every handler without arguments; each call runs
// through Guarded, as the other commands do.
void TMainForm::Bind(const std::string& name, void (TEditorFrame::*handler)())
{
    QAction* action = Action(name);
    if (!action)
        return;
    connect(action, &QAction::triggered, this, Guarded([this, handler] { (FFrame.get()->*handler)(); }));
}

void TMainForm::BindCommands()
{
    using F = TEditorFrame;
    connect(Action("bouvrir"), &QAction::triggered, this, Guarded([this] { FileOpen1Execute(); }));
    connect(Action("FileOpenItem"), &QAction::triggered, this, Guarded([this] { FileOpen1Execute(); }));
    // Qt toggles the check mark before the handler runs; writing the state back afterwards makes
    // the mark follow the frame's state, not the click.
    connect(Action("Bparcourir"), &QAction::triggered, this, [this](bool down) {
        Guarded([this, down] { FFrame->BparcourirClick(down); })();
        ShowCommandState("Bparcourir");
    });
    connect(Action("Parcourir1"), &QAction::triggered, this, [this] {
        Guarded([this] { FFrame->Parcourir1Click(); })();
        ShowCommandState("Parcourir1");
    });
    // The tool button and the menu item of one command share its handler.
    Bind("benr", &F::benrClick);
    Bind("FileSaveItem", &F::benrClick);
    Bind("Benrsous", &F::BenrsousClick);
    Bind("FileSaveAsItem", &F::BenrsousClick);
    Bind("bsourcescan", &F::bsourcescanClick);
    Bind("Choixduscanneur1", &F::bsourcescanClick);
    Bind("bscan", &F::bscanClick);
    Bind("Numriser1", &F::bscanClick);
    Bind("bimprimer", &F::bimprimerClick);
    Bind("Imprimer1", &F::bimprimerClick);
    Bind("bimpv", &F::bimpvClick);
    Bind("Imprimerlesvignettes1", &F::bimpvClick);
    Bind("bannuler", &F::bannulerClick);
    Bind("Annulerladernireaction1", &F::bannulerClick);
    Bind("bcopier", &F::bcopierClick);
    Bind("Copierdanslepressepapier1", &F::bcopierClick);
    Bind("bcoller", &F::bcollerClick);
    Bind("Collerdepuislepressepapier1", &F::bcollerClick);
    Bind("bduplique", &F::bdupliqueClick);
    Bind("Dupliquer1", &F::bdupliqueClick);
    Bind("bcontraste", &F::bcontrasteClick);
    Bind("baccentuer", &F::baccentuerClick);
    Bind("baccentuerdav", &F::baccentuerdavClick);
    Bind("badoucir", &F::badoucirClick);
    Bind("badoucirdav", &F::badoucirdavClick);
    Bind("bfiltrep", &F::bfiltrepClick);
    Bind("bgris", &F::bgrisClick);
    Bind("btrame", &F::btrameClick);
    Bind("brotateG", &F::brotateGClick);
    Bind("brotateD", &F::brotateDClick);
    Bind("brecadrer", &F::brecadrerClick);
    Bind("Bkavrel", &F::BkavrelClick);
    Bind("bkavrelc", &F::bkavrelcClick);
    Bind("blplus", &F::blplusClick);
    Bind("blmoins", &F::blmoinsClick);
    Bind("baide", &F::baideClick);
    Bind("AideCorvinel1", &F::baideClick);
    Bind("ToolButton10", &F::HelpAbout1Execute);
    Bind("HelpAboutItem", &F::HelpAbout1Execute);
    Bind("FileCloseItem", &F::FileCloseItemClick);
    // close() goes through closeEvent, so exit asks the frame's FormClose like any other close.
    connect(Action("FileExitItem"), &QAction::triggered, this, Guarded([this] { close(); }));
    connect(Action("WindowCascadeItem"), &QAction::triggered, this, Guarded([this] { WindowCascadeItemClick(); }));
    connect(Action("WindowTileItem"), &QAction::triggered, this, Guarded([this] { WindowTileItemClick(); }));
    connect(Action("WindowTileItem2"), &QAction::triggered, this, Guarded([this] { WindowTileItem2Click(); }));
}

// A cancelled dialog opens nothing; OpenImage's result is not used here.
void TMainForm::FileOpen1Execute()
{
    std::string fileName;
    if (Application->FileDialogs().OpenFileName(GraphicFilter(), fileName))
        FFrame->OpenImage(fileName);
}

// The stacking list runs from the back to the front. For [A, B, C] with C on top, reversing gives
// [C, B, A]; if B is active, the rotate gives [B, C, A]. Widgets that are no IChildWindow are left
// out.
std::vector<IChildWindow*> TMainForm::Children()
{
    std::vector<IChildWindow*> children;
    const QList<QMdiSubWindow*> stacking = FUi->ClientArea->subWindowList(QMdiArea::StackingOrder);
    // The frame's list runs from the front (the active window) backwards.
    for (auto it = stacking.rbegin(); it != stacking.rend(); ++it)
        if (auto* child = dynamic_cast<IChildWindow*>((*it)->widget()))
            children.push_back(child);
    // The active window first even when it is not the top one.
    if (IChildWindow* active = ActiveChild()) {
        const auto at = std::find(children.begin(), children.end(), active);
        if (at != children.end())
            std::rotate(children.begin(), at, at + 1);
    }
    return children;
}

IChildWindow* TMainForm::ActiveChild()
{
    QMdiSubWindow* sub = FUi->ClientArea->currentSubWindow();
    // Null when no subwindow is current or its widget is no IChildWindow.
    return sub ? dynamic_cast<IChildWindow*>(sub->widget()) : nullptr;
}

std::vector<TMDIChild*> TMainForm::DocumentWindows()
{
    // Only the TMDIChild windows, in the order Children gives.
    std::vector<TMDIChild*> windows;
    for (IChildWindow* child : Children())
        if (auto* window = dynamic_cast<TMDIChild*>(child))
            windows.push_back(window);
    return windows;
}

TMDIChild* TMainForm::ActiveDocumentWindow()
{
    return dynamic_cast<TMDIChild*>(ActiveChild());
}

IChildWindow* TMainForm::CreateDocumentWindow(std::unique_ptr<TDocument> document)
{
    // The child gets the frame by reference; with WA_DeleteOnClose, closing the subwindow deletes
    // it together with the child.
    auto* child = new TMDIChild(*FFrame, std::move(document));
    QMdiSubWindow* sub = FUi->ClientArea->addSubWindow(child);
    sub->setAttribute(Qt::WA_DeleteOnClose);
    sub->setWindowIcon(FDocumentIcon);
    sub->resize(120, 100);
    // A window moved before it shows is not placed by the area: the frame
    // places it once its picture is fitted (PlaceWindow).
    sub->move(0, 0);
    sub->show();
    FUi->ClientArea->setActiveSubWindow(sub);
    return child;
}

void TMainForm::PlaceWindow(IChildWindow& window, int clientWidth, int clientHeight,
                            const std::function<bool(int left, int top)>& keeps)
{
    // A window that is no TMDIChild, or has no subwindow, is left where it is.
    auto* child = dynamic_cast<TMDIChild*>(&window);
    QMdiSubWindow* sub = child ? child->SubWindow() : nullptr;
    if (!sub)
        return;
    // The frame is the subwindow's size less its widget's, i.e. title bar and borders. With the
    // subwindow at 130 x 130 and the child at 120 x 100, a client area of 400 x 300 gives an outer
    // size of 410 x 330.
    const QSize frame = sub->size() - child->size();
    PlaceNewWindow(sub, frame + QSize(clientWidth, clientHeight), keeps);
}

void TMainForm::PlaceNewWindow(QMdiSubWindow* window, const QSize& size,
                               const std::function<bool(int left, int top)>& keeps)
{
    QMdiArea* area = FUi->ClientArea;
    const QList<QMdiSubWindow*> windows = area->subWindowList();
    // When no other window is visible, the cascade restarts, so the window goes to the top-left
    // corner.
    const bool alone = std::none_of(windows.begin(), windows.end(), [window](QMdiSubWindow* other) {
        return other != window && other->isVisible();
    });
    if (alone)
        FCascade.Restart();
    // One step is the height of a title bar, so that each title stays in view.
    const QSize room = area->viewport()->size();
    const TPoint at = FCascade.Next(size.width(), size.height(), room.width(), room.height(),
                                    window->contentsMargins().top(), keeps);
    window->move(at.X, at.Y);
}

// The client size is the viewport's; a window that is no TMDIChild keeps position (0, 0).
TFitArea TMainForm::FitArea(IChildWindow& window)
{
    TFitArea area;
    const QSize client = FUi->ClientArea->viewport()->size();
    area.ClientWidth = client.width();
    area.ClientHeight = client.height();
    if (auto* child = dynamic_cast<TMDIChild*>(&window))
        if (QMdiSubWindow* sub = child->SubWindow()) {
            area.Left = sub->x();
            area.Top = sub->y();
        }
    return area;
}

void TMainForm::SubWindowActivated(QMdiSubWindow* window)
{
    // The area reports null when it loses its active window; there is no document to activate
    // then.
    if (!window)
        return;
    if (auto* child = dynamic_cast<TMDIChild*>(window->widget()))
        Application->Protect([child] { child->Document()->FormActivate(); });
}

void TMainForm::WindowCascadeItemClick()
{
    FUi->ClientArea->cascadeSubWindows();
}

void TMainForm::WindowTileItemClick()
{
    Tile(true);
}

void TMainForm::WindowTileItem2Click()
{
    Tile(false);
}

void TMainForm::Tile(bool horizontal)
{
    std::vector<QMdiSubWindow*> windows;
    // Only visible windows that are not minimized are tiled, in creation order; TileRects gives
    // one rectangle per window.
    for (QMdiSubWindow* sub : FUi->ClientArea->subWindowList(QMdiArea::CreationOrder))
        if (sub->isVisible() && !sub->isMinimized())
            windows.push_back(sub);
    const QSize client = FUi->ClientArea->viewport()->size();
    const std::vector<TRect> rects =
        TileRects(static_cast<int>(windows.size()), client.width(), client.height(), horizontal);
    for (std::size_t i = 0; i < windows.size(); ++i) {
        // A maximized window is restored first so that it takes the given geometry.
        if (windows[i]->isMaximized())
            windows[i]->showNormal();
        const TRect& r = rects[i];
        windows[i]->setGeometry(r.Left, r.Top, r.Width(), r.Height());
    }
}

void TMainForm::FillWindowMenu()
{
    // The entries added last time, separator included, are removed and deleted before the list is
    // rebuilt.
    for (QAction* action : FWindowListActions) {
        FUi->Window1->removeAction(action);
        delete action;
    }
    FWindowListActions.clear();
    const QList<QMdiSubWindow*> windows = FUi->ClientArea->subWindowList(QMdiArea::CreationOrder);
    // With no window open, the menu gets neither separator nor list.
    if (windows.isEmpty())
        return;
    FWindowListActions.push_back(FUi->Window1->addSeparator());
    int number = 1;
    for (QMdiSubWindow* sub : windows) {
        // A document's name as it is, not as its title is written for Qt.
        const auto* child = dynamic_cast<TMDIChild*>(sub->widget());
        const QString title = child ? child->Caption() : sub->windowTitle();
        QAction* action =
            FUi->Window1->addAction(QStringLiteral("&%1 %2").arg(number++).arg(MenuItemText(title)));
        action->setCheckable(true);
        action->setChecked(sub == FUi->ClientArea->currentSubWindow());
        connect(action, &QAction::triggered, this, [this, sub] { FUi->ClientArea->setActiveSubWindow(sub); });
        FWindowListActions.push_back(action);
    }
}

bool TMainForm::event(QEvent* event)
{
    // The tip goes through the frame's states, whose OnPanelChanged writes panel 0; returning true
    // keeps QMainWindow from handling the event itself.
    if (event->type() == QEvent::StatusTip) {
        // Status panel 0 holds the long part of the hint under the pointer.
        const auto* tip = static_cast<QStatusTipEvent*>(event);
        FFrame->States.SetPanel(0, tip->tip().toStdString());
        return true;
    }
    return QMainWindow::event(event);
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    bool mayClose = false;
    try {
        // If FormClose throws, the window stays open and the error goes to the application's
        // handler.
        mayClose = FFrame->FormClose();
    } catch (...) {
        mayClose = false;
        Application->HandleException();
    }
    if (mayClose)
        event->accept();
    else
        event->ignore();
}

void TMainForm::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    // StatusPanel0Width's result is clamped at 0, so a negative result cannot become the maximum
    // width.
    FPanels[0]->setMaximumWidth(std::max(0, StatusPanel0Width(width())));
}
