/*
 * Implements the document window, which owns its TDocument and shows either the document's picture
 * or a watched graphic's frames through the bitmap view inside the scroll box. An event filter
 * catches mouse presses, moves and releases on the view, and wheel turns on the scroll box's
 * viewport, and hands them to the document. The document calls back through Redisplay, Repaint and
 * CaptionChanged. Redisplay fits the MDI sub-window to the zoomed picture and scrolls to a
 * requested center. Closing asks the frame first and tells it once the close goes through.
 */
#include "ChildWin.h"

#include "Application.h"
#include "BitmapView.h"
#include "Canvas.h"
#include "PictureView.h"
#include "Numeric.h"
#include "ShownText.h"
#include "ui_MDIChild.h"

#include <QCloseEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>

TMDIChild::TMDIChild(TEditorFrame& frame, std::unique_ptr<TDocument> document, QWidget* parent)
    : QWidget(parent), FUi(std::make_unique<Ui::MDIChild>()), FFrame(frame), FDocument(std::move(document))
{
    FUi->setupUi(this);
    FUi->SB->setBackgroundRole(QPalette::Dark);
    // With these filters, pointer and wheel events reach eventFilter before the view or the
    // viewport handle them.
    FUi->IM->installEventFilter(this);
    FUi->SB->viewport()->installEventFilter(this);
    // The document reaches this window through View, and the destructor clears it again.
    FDocument->View = this;
    FUi->IM->SetBitmap(&FDocument->Picture());
}

TMDIChild::~TMDIChild()
{
    // Stops watching any shown graphic, so its later changes no longer reach this window.
    ShowGraphic(nullptr);
    if (FDocument)
        FDocument->View = nullptr;
    // The view lets go of the picture before the document goes.
    FUi->IM->SetBitmap(nullptr);
}

QScrollArea* TMDIChild::SB() const
{
    return FUi->SB;
}

TBitmapView* TMDIChild::IM() const
{
    return FUi->IM;
}

QMdiSubWindow* TMDIChild::SubWindow() const
{
    return qobject_cast<QMdiSubWindow*>(parentWidget());
}

void TMDIChild::Focus()
{
    if (QMdiSubWindow* sub = SubWindow()) {
        if (QMdiArea* area = sub->mdiArea())
            area->setActiveSubWindow(sub);
        sub->raise();
    }
    setFocus();
}

bool TMDIChild::Close()
{
    // Closing goes through the sub-window so that its frame closes with this widget.
    if (QMdiSubWindow* sub = SubWindow())
        return sub->close();
    return close();
}

void TMDIChild::closeEvent(QCloseEvent* event)
{
    // A repeated close event after an approved close is accepted without asking the frame again or
    // reporting the close twice.
    if (FClosed) {
        event->accept();
        return;
    }
    bool mayClose = false;
    try {
        mayClose = FFrame.DocumentCloseQuery(*FDocument);
    } catch (...) {
        // A failed save keeps the window and its changes.
        CloseConfirmed = false;
        mayClose = false;
        if (Application)
            Application->HandleException();
    }
    if (!mayClose) {
        event->ignore();
        return;
    }
    // Set before DocumentClosed, so any close event it sets off passes straight through.
    FClosed = true;
    FFrame.DocumentClosed(*FDocument);
    event->accept();
}

void TMDIChild::Redisplay(int centerXPercent, int centerYPercent)
{
    TBitmapView* im = FUi->IM;
    im->SetBitmap(&ShownPicture());
    im->SetZoom(FDocument->Zoom);
    const QSize shown = im->DisplaySize();

    QMdiSubWindow* sub = SubWindow();
    QMdiArea* area = sub ? sub->mdiArea() : nullptr;
    if (sub && area && !sub->isMaximized() && !sub->isMinimized()) {
        const QSize room = area->viewport()->size();
        const TPoint client =
            DocumentClientSize(shown.width(), shown.height(), room.width(), room.height(), sub->x(), sub->y());
        // The sub-window's border and title bar are the difference between its size and this
        // widget's. For example, a sub-window of 820x640 around a child of 800x600 adds 20x40 to
        // the client size.
        const QSize frame = sub->size() - size();
        sub->resize(frame + QSize(client.X, client.Y));
    }

    // Zero or negative percentages leave both scroll positions where they are.
    if (centerXPercent > 0 && centerYPercent > 0) {
        QScrollArea* sb = FUi->SB;
        const QSize view = sb->viewport()->size();
        // The point goes to half the scroll box's size (scroll bar included).
        auto scroll = [](QScrollBar* bar, int picture, int viewSize, int boxSize, int percent) {
            // No scrolling on an axis where the picture fits the viewport.
            if (viewSize >= picture)
                return;
            const int range = picture - viewSize;
            bar->setRange(0, range);
            // Example: a picture 2000 wide, viewport 500, box 520 and 50% give range 1500 and
            // target 1000 - 260 = 740, which is then clamped to 0..1500.
            const long long target = Round(static_cast<Extended>(picture) * percent / 100) - boxSize / 2;
            bar->setValue(static_cast<int>(std::min<long long>(range, std::max(0LL, target))));
        };
        scroll(sb->horizontalScrollBar(), shown.width(), view.width(), sb->width(), centerXPercent);
        scroll(sb->verticalScrollBar(), shown.height(), view.height(), sb->height(), centerYPercent);
    }
    im->update();
}

void TMDIChild::Repaint()
{
    FUi->IM->update();
}

const TBitmap& TMDIChild::ShownPicture() const
{
    // The window's own bitmap exists only while a graphic is shown.
    return FShownBitmap ? *FShownBitmap : FDocument->Picture();
}

void TMDIChild::ShowGraphic(TGraphic* graphic)
{
    // The same graphic again keeps the current watch and bitmap.
    if (graphic == FShown.Graphic())
        return;
    // Redrawn from the event loop, once for a burst of changes.
    FShown.Watch(graphic, [this] {
        // The flag merges a burst of changes into one queued RedrawShown, which clears it first.
        if (!FRedrawQueued) {
            FRedrawQueued = true;
            QMetaObject::invokeMethod(this, [this] { RedrawShown(); }, Qt::QueuedConnection);
        }
    });
    if (TGraphic* shown = FShown.Graphic()) {
        // At least 1x1, so a graphic with no size still gets a bitmap.
        FShownBitmap = std::make_unique<TBitmap>(std::max(shown->Width(), 1), std::max(shown->Height(), 1));
        RedrawShown();
    } else {
        // The view is pointed back at the document's picture before the window's own bitmap is
        // freed, so it never holds a freed bitmap.
        FUi->IM->SetBitmap(&FDocument->Picture());
        FShownBitmap.reset();
        FUi->IM->update();
    }
}

void TMDIChild::RedrawShown()
{
    FRedrawQueued = false;
    TGraphic* shown = FShown.Graphic();
    // A queued redraw can arrive after the graphic was cleared, and then it does nothing.
    if (!shown || !FShownBitmap)
        return;
    TCanvas& canvas = FShownBitmap->Canvas();
    canvas.Brush.Color = clWhite;
    canvas.Brush.Style = bsSolid;
    // White first, so transparent parts and a failed draw show white.
    canvas.FillRect(TRect{0, 0, FShownBitmap->Width(), FShownBitmap->Height()});
    try {
        shown->Draw(canvas, TRect{0, 0, FShownBitmap->Width(), FShownBitmap->Height()});
    } catch (...) {
        // A graphic that cannot draw itself leaves white; redrawn at its
        // next change.
    }
    FUi->IM->SetBitmap(FShownBitmap.get());
    FUi->IM->update();
}

QString TMDIChild::Caption() const
{
    return QString::fromStdString(FDocument->Caption());
}

void TMDIChild::CaptionChanged()
{
    setWindowTitle(WindowTitleText(Caption()));
}

bool TMDIChild::eventFilter(QObject* watched, QEvent* event)
{
    try {
        if (watched == FUi->IM) {
            switch (event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonDblClick: { // the second press of a double click
                const auto* e = static_cast<QMouseEvent*>(event);
                // The exact position: rounded once, to picture pixels.
                const QPointF p = e->position();
                FDocument->MouseDown(p.x(), p.y());
                // Returning true keeps the view from handling the event itself.
                return true;
            }
            case QEvent::MouseMove: {
                const auto* e = static_cast<QMouseEvent*>(event);
                const QPointF p = e->position();
                const bool over = FDocument->MouseMove(p.x(), p.y(), (e->buttons() & Qt::LeftButton) != 0);
                // MouseMove reports whether the pointer is over something it can move, and the
                // cursor shows that.
                FUi->IM->setCursor(over ? Qt::SizeAllCursor : Qt::CrossCursor);
                return true;
            }
            case QEvent::MouseButtonRelease: {
                const auto* e = static_cast<QMouseEvent*>(event);
                const QPointF p = e->position();
                FDocument->MouseUp(p.x(), p.y());
                return true;
            }
            default:
                break;
            }
        } else if (watched == FUi->SB->viewport() && event->type() == QEvent::Wheel) {
            // The wheel zooms, one step a notch, around the pointer. A window
            // behind the active one comes to the front first, so that the
            // frame's commands and panels describe the window that changes.
            const auto* e = static_cast<QWheelEvent*>(event);
            if (QMdiSubWindow* sub = SubWindow(); sub && sub->mdiArea() && sub->mdiArea()->currentSubWindow() != sub)
                Focus();
            // Deltas come in eighths of a degree, 120 per notch. The remainder is kept so that
            // fine steps add up: three events of 50 give one zoom step and leave 30.
            FWheelRest += e->angleDelta().y();
            while (FWheelRest >= 120 || FWheelRest <= -120) {
                const int direction = FWheelRest > 0 ? 1 : -1;
                FWheelRest -= direction * 120;
                FDocument->MouseWheel(direction);
            }
            return true;
        }
    } catch (...) {
        if (Application)
            Application->HandleException();
        // After an error the event still counts as handled, so it does not reach the widget.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
