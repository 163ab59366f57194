/*
 * Keeps a document's 24-bit picture together with its selection, zoom step, caption and undo
 * snapshots, and writes the frame's command and status states through the TCommandStates it was
 * given. The selection frame is drawn into the picture itself with an XOR pen, so each Trace call
 * toggles it. Callers therefore call Trace before and after any change to Zoom or Selection.
 * memorise and restitue push and pop full copies of the picture. The bytes those copies hold are
 * counted per document and across all documents in file-level globals, and KeepWithinBudget hands
 * what the budget leaves to the pixel memory kept for reuse. Pointer events turn control
 * coordinates into picture coordinates through the zoom factor.
 */
#include "Document.h"

#include "BitmapView.h"
#include "Canvas.h"
#include "Clipboard.h"
#include "CommandStates.h"
#include "MessageBoxes.h"
#include "Numeric.h"
#include "PixelMemory.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <vector>

// Starts false. FormCloseQuery writes it, and so does the frame's save and close code.
bool CloseConfirmed = false;

namespace {

// The largest size a widget can take (QWIDGETSIZE_MAX).
constexpr std::int64_t MaxDisplaySize = (1 << 24) - 1;

// Status-bar text of a size: 640 and 480 give "640 x 480".
std::string SizeText(int width, int height)
{
    return std::to_string(width) + " x " + std::to_string(height);
}

// Draws the frame again when it leaves scope: a copy of the picture taken
// without the frame gives it back even when the copy fails.
class TFrameRemoved {
public:
    // Reads SelVisible once and keeps it. The destructor uses the stored value, so the frame is
    // drawn back only if it was shown at construction, whatever SelVisible becomes in between.
    explicit TFrameRemoved(TDocument& document) : FDocument(document), FShown(document.SelVisible)
    {
        if (FShown)
            FDocument.Trace();
    }
    ~TFrameRemoved()
    {
        if (FShown)
            FDocument.Trace();
    }
    // No copies, so one removal can never be drawn back twice.
    TFrameRemoved(const TFrameRemoved&) = delete;
    TFrameRemoved& operator=(const TFrameRemoved&) = delete;

private:
    TDocument& FDocument;
    bool FShown;
};

} // namespace

// Only '/' separates parts. A path with no '/' comes back whole, and a path ending in '/' gives an
// empty name.
std::string ExtractFileName(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Zoom 2 gives "(3:1)", zoom 0 gives "(1:1)" and zoom -3 gives "(1:4)". Widening to long long
// keeps zoom + 1 and 1 - zoom from overflowing at the int limits.
std::string ZoomText(int zoom)
{
    if (zoom >= 0)
        return "(" + std::to_string(static_cast<long long>(zoom) + 1) + ":1)";
    return "(1:" + std::to_string(1 - static_cast<long long>(zoom)) + ")";
}

// Zoom -1 gives 0.5 and zoom -3 gives 0.25. llabs works on the widened value, so INT_MIN does not
// overflow; the result is computed in Extended and narrowed through StoreSingle.
float ZoomFactor(int zoom)
{
    if (zoom >= 0)
        return StoreSingle(static_cast<Extended>(zoom) + 1);
    return StoreSingle(1.0L / (std::llabs(static_cast<long long>(zoom)) + 1));
}

namespace {
// Documents alive; when the last goes, the pixel memory kept for reuse is
// given back to the system.
std::atomic<int> gLiveDocuments{0};

// The undo memory of the whole program (user-interface thread only): the
// documents that may hold snapshots, the bytes these hold together, and the
// number of the last snapshot taken.
std::vector<TDocument*> gUndoHolders;
// Sum of FUndoBytes over all live documents. Every push, pop, drop and release changes both counts
// together.
std::size_t gUndoBytes = 0;
// Incremented before each snapshot is stamped, so the first snapshot gets 1 and MakeRoomFor can
// compare Serial values across documents.
std::uint64_t gUndoSerial = 0;

// A function-local static, so DefaultUndoBudget is first called on the first read or write of the
// budget, not at program start.
std::size_t& UndoBudgetValue()
{
    static std::size_t budget = TDocument::DefaultUndoBudget();
    return budget;
}
} // namespace

// Joins the live count and the undo holders before any snapshot can exist. With SelVisible false,
// annuleselection draws nothing and only resets status panel 3.
TDocument::TDocument(TCommandStates& frame) : FFrame(frame)
{
    ++gLiveDocuments;
    gUndoHolders.push_back(this);
    SelVisible = false;
    annuleselection();
    Selection = TRect{};
}

// Snapshots are released first, so the global byte count and the kept-memory limit are right
// before this document leaves gUndoHolders, the list MakeRoomFor searches.
TDocument::~TDocument()
{
    ReleaseUndo();
    gUndoHolders.erase(std::remove(gUndoHolders.begin(), gUndoHolders.end(), this), gUndoHolders.end());
    // The picture is replaced by an empty bitmap before the live count drops and Trim may run.
    FPicture = TBitmap();
    if (--gLiveDocuments == 0)
        pixelmemory::Trim();
}

void TDocument::SetPicture(const TBitmap& bitmap)
{
    FPicture.Assign(bitmap);
    PictureAssigned();
}

void TDocument::SetPicture(TBitmap&& bitmap)
{
    FPicture.Assign(std::move(bitmap));
    PictureAssigned();
}

void TDocument::PictureAssigned()
{
    // Converts only when the format differs. The view is only repainted, so a change of size also
    // needs a later Affiche.
    if (FPicture.PixelFormat() != pf24bit)
        FPicture.SetPixelFormat(pf24bit);
    if (View)
        View->Repaint();
}

void TDocument::PictureChanged()
{
    if (View)
        View->Repaint();
}

// At zoom 0 or above, a picture pixel is at least one screen pixel, so the width is 1. At zoom -3
// the factor 0.25 gives 4, so the frame stays about one screen pixel wide.
int TDocument::PenWidth() const
{
    const float f = Factor();
    if (f >= 1)
        return 1;
    return static_cast<int>(Round(1.0L / static_cast<Extended>(f)));
}

// At zoom 1 (factor 2), control 101 gives 50.5, which rounds to 50. At zoom -1 (factor 0.5),
// control 10 gives 20. The rounded value is clamped to the int range before narrowing.
int TDocument::ToPicture(double controlCoordinate) const
{
    const std::int64_t v = Round(static_cast<Extended>(controlCoordinate) / static_cast<Extended>(Factor()));
    return static_cast<int>(std::clamp<std::int64_t>(v, INT_MIN, INT_MAX));
}

// The 64-bit result lets ZoomAllowed reject sizes beyond what an int or a widget can hold.
std::int64_t TDocument::DisplayWidth(int zoom) const
{
    return ZoomedSize(FPicture.Width(), zoom);
}

std::int64_t TDocument::DisplayHeight(int zoom) const
{
    return ZoomedSize(FPicture.Height(), zoom);
}

bool TDocument::ZoomAllowed(int zoom) const
{
    const std::int64_t w = DisplayWidth(zoom);
    const std::int64_t h = DisplayHeight(zoom);
    // Both bounds apply to each dimension. An enlargement past the widget limit fails just as a
    // reduction below one pixel does.
    return w >= 1 && h >= 1 && w <= MaxDisplaySize && h <= MaxDisplaySize;
}

// White XOR with a clear brush: Rectangle draws only the outline, and drawing the same outline
// twice gives back the original pixels.
void TDocument::SetXorPen()
{
    TCanvas& canvas = FPicture.Canvas();
    canvas.Pen.Color = clWhite;
    canvas.Pen.Style = psSolid;
    canvas.Pen.Mode = pmXor;
    canvas.Brush.Style = bsClear;
}

// The two undo command names are always set together.
void TDocument::SetUndoCommands(bool enabled)
{
    FFrame.SetEnabled("bannuler", enabled);
    FFrame.SetEnabled("Annulerladernireaction1", enabled);
}

// An equal caption returns early, so the view hears only of real changes.
void TDocument::SetCaptionText(const std::string& caption)
{
    if (FCaption == caption)
        return;
    FCaption = caption;
    if (View)
        View->CaptionChanged();
}

// Appends '*' only when it is missing, so repeated calls keep a single star. An empty caption
// becomes "*".
void TDocument::EnsureStar()
{
    if (FCaption.empty() || FCaption.back() != '*')
        SetCaptionText(FCaption + "*");
}

void TDocument::RemoveStar()
{
    if (!FCaption.empty() && FCaption.back() == '*')
        SetCaptionText(FCaption.substr(0, FCaption.size() - 1));
}

namespace {

// Counts pixel bytes as the height times the padded row size from BytesPerScanline. The same
// function sizes a snapshot on push, pop and drop, so the counts come back to where they started.
std::size_t SnapshotBytes(const TBitmap& bitmap)
{
    return static_cast<std::size_t>(bitmap.Height()) *
           BytesPerScanline(static_cast<std::size_t>(bitmap.Width()), bitmap.BitsPerPixel());
}

} // namespace

std::size_t TDocument::DefaultUndoBudget()
{
    return pixelmemory::Allowance();
}

std::size_t TDocument::TotalUndoBytes()
{
    return gUndoBytes;
}

std::size_t TDocument::UndoBudget()
{
    return UndoBudgetValue();
}

// Only the kept-memory limit is recomputed. Snapshots already over a lowered budget stay until the
// next memorise makes room.
void TDocument::SetUndoBudget(std::size_t bytes)
{
    UndoBudgetValue() = bytes;
    KeepWithinBudget();
}

void TDocument::KeepWithinBudget(std::size_t need)
{
    // The pixel blocks kept for reuse count in the budget: they may take what
    // the snapshots (and need bytes more) leave. A block the copy of need
    // bytes would take stays.
    const std::size_t used = gUndoBytes + need;
    const std::size_t budget = UndoBudget();
    // With a budget of 100 MB, snapshots of 70 MB and a need of 20 MB, 10 MB is left for kept
    // blocks. When used reaches the budget, the limit is 0.
    pixelmemory::SetKeptLimit(budget > used ? budget - used : 0, need);
}

// Needs a non-empty FUndo, whose front is its oldest entry. Setting FUndoDropped means that
// undoing the whole stack no longer clears Modified.
std::unique_ptr<TBitmap> TDocument::DropOldestSnapshot()
{
    const std::size_t bytes = SnapshotBytes(*FUndo.front().Bitmap);
    FUndoBytes -= bytes;
    gUndoBytes -= bytes;
    std::unique_ptr<TBitmap> bitmap = std::move(FUndo.front().Bitmap);
    FUndo.pop_front();
    FUndoDropped = true;
    return bitmap;
}

// Stops as soon as the need fits, or when no document has a snapshot it may give up. In that
// second case memorise still pushes, over the budget.
void TDocument::MakeRoomFor(std::size_t need, std::unique_ptr<TBitmap>& dropped)
{
    while (gUndoBytes + need > UndoBudget()) {
        // The oldest snapshot that may go: every other document keeps its
        // newest one, this one is about to get a new one.
        TDocument* oldest = nullptr;
        for (TDocument* document : gUndoHolders) {
            const std::size_t keep = document == this ? 0 : 1;
            // The candidate with the smallest front Serial wins, since each deque holds its oldest
            // entry at the front.
            if (document->FUndo.size() > keep &&
                (!oldest || document->FUndo.front().Serial < oldest->FUndo.front().Serial))
                oldest = document;
        }
        if (!oldest)
            return;
        // Each drop replaces dropped, so the earlier bitmap is freed and only the last one is
        // offered for reuse.
        dropped = oldest->DropOldestSnapshot();
    }
}

void TDocument::memorise()
{
    // Room first, so that the copy never comes on top of a full budget. The
    // last snapshot dropped for it takes the copy: a picture of the same
    // size goes into its memory.
    const std::size_t need = SnapshotBytes(FPicture);
    std::unique_ptr<TBitmap> dropped;
    // The 100-entry limit comes first. At the limit, this document's oldest entry goes, and its
    // bitmap may take the copy.
    while (FUndo.size() >= static_cast<std::size_t>(MaxUndo))
        dropped = DropOldestSnapshot();
    MakeRoomFor(need, dropped);
    // Kept memory is limited with need reserved before the copy allocates. It is limited again
    // below with need 0, once the copy is counted in gUndoBytes.
    KeepWithinBudget(need);
    TUndoEntry entry;
    entry.Bitmap = dropped ? std::move(dropped) : std::make_unique<TBitmap>();
    entry.Bitmap->Assign(FPicture);
    entry.Selection = Selection;
    entry.SelVisible = SelVisible;
    entry.Moving = Moving;
    entry.LastX = LastX;
    entry.LastY = LastY;
    entry.Zoom = Zoom;
    entry.Aspect = Aspect;
    entry.Serial = ++gUndoSerial;
    FUndo.push_back(std::move(entry));
    FUndoBytes += need;
    gUndoBytes += need;
    KeepWithinBudget();
    // Any push marks the document modified, enables saving and undo, and stars the caption.
    Modified = true;
    FFrame.SetEnabled("benr", true);
    SetUndoCommands(true);
    EnsureStar();
}

void TDocument::restitue()
{
    if (FUndo.empty())
        return;
    TUndoEntry& entry = FUndo.back();
    // The pixels come back first, and Affiche then redisplays at the restored zoom. The XOR pen is
    // set again on the assigned picture so later Trace calls draw with it.
    FPicture.Assign(*entry.Bitmap);
    SetXorPen();
    Selection = entry.Selection;
    SelVisible = entry.SelVisible;
    Moving = entry.Moving;
    LastX = entry.LastX;
    LastY = entry.LastY;
    Zoom = entry.Zoom;
    Aspect = entry.Aspect;
    Affiche(0, 0);
    // The bytes are taken from entry before pop_back, while the reference still points at the
    // bitmap.
    const std::size_t bytes = SnapshotBytes(*entry.Bitmap);
    FUndoBytes -= bytes;
    gUndoBytes -= bytes;
    KeepWithinBudget();
    FUndo.pop_back();
    // Only the whole stack undone brings back the picture as it was opened;
    // when older snapshots went, the picture still differs from its file.
    if (FUndo.empty()) {
        SetUndoCommands(false);
        if (!FUndoDropped) {
            FFrame.SetEnabled("benr", false);
            Modified = false;
        }
    }
    FFrame.SetPanel(3, SelVisible ? SizeText(Selection.Width(), Selection.Height()) : "0 x 0");
    if (!FUndo.empty())
        EnsureStar();
    else
        RemoveStar();
    // An untitled picture has no file to match, so it stays modified and keeps its star even after
    // a full undo.
    if (ExtractFileName(FileName) == UntitledName)
        Modified = true;
    if (Modified)
        EnsureStar();
}

void TDocument::ShowSelectionSize()
{
    FFrame.SetPanel(3, SizeText(Selection.Width(), Selection.Height()));
}

// Each call XORs the outline at the current pen width. A second call with the same zoom and
// Selection erases it, which is why ZoomBy traces before and after changing Zoom.
void TDocument::Trace()
{
    SetXorPen();
    TCanvas& canvas = FPicture.Canvas();
    canvas.Pen.Width = PenWidth();
    canvas.Rectangle(Selection);
    ShowSelectionSize();
    if (View)
        View->Repaint();
}

// Erases the frame only when it is shown. (-1,-1,-1,-1) is the value used for no selection, and
// panel 3 is reset in every case.
void TDocument::annuleselection()
{
    if (SelVisible) {
        Trace();
        SelVisible = false;
        Moving = false;
        Selection = Rect(-1, -1, -1, -1);
    }
    FFrame.SetPanel(3, "0 x 0");
}

// The caption is rebuilt from the file name and zoom, with a star only when Modified. The crop and
// undo commands follow the current selection and stack.
void TDocument::Affiche(int centerXPercent, int centerYPercent)
{
    if (View)
        View->Redisplay(centerXPercent, centerYPercent);
    std::string caption = ExtractFileName(FileName) + ZoomText(Zoom);
    FFrame.SetEnabled("brecadrer", SelVisible);
    SetUndoCommands(!FUndo.empty());
    FFrame.SetPanel(1, SizeText(FPicture.Width(), FPicture.Height()));
    if (Modified)
        caption += "*";
    SetCaptionText(caption);
}

// The copy is taken while the frame is off. The guard draws it back on return, and also when
// Assign throws.
std::unique_ptr<TBitmap> TDocument::CopyWithoutFrame()
{
    TFrameRemoved removed(*this);
    auto copy = std::make_unique<TBitmap>();
    copy->Assign(FPicture);
    return copy;
}

// The clipboard receives the picture while the frame is off. The guard draws the frame back
// afterwards.
void TDocument::ToPP(IClipboard& clipboard)
{
    TFrameRemoved removed(*this);
    clipboard.SetBitmap(FPicture);
}

// The target is computed in long long so that Zoom + delta cannot overflow, and steps beyond ±2^30
// are refused before narrowing. For example, Zoom 2 with delta -5 goes to -3 only if
// ZoomAllowed(-3). The frame is erased at the old pen width and drawn at the new one.
bool TDocument::ZoomBy(int delta, int centerXPercent, int centerYPercent)
{
    const long long target = static_cast<long long>(Zoom) + delta;
    if (target < -(1LL << 30) || target > (1LL << 30) || !ZoomAllowed(static_cast<int>(target)))
        return false;
    if (SelVisible)
        Trace();
    Zoom = static_cast<int>(target);
    Affiche(centerXPercent, centerYPercent);
    if (SelVisible)
        Trace();
    return true;
}

// A relative ZoomBy with no scroll centre, so the limits and frame handling are shared.
bool TDocument::SetZoomStep(int zoom)
{
    return ZoomBy(static_cast<int>(static_cast<long long>(zoom) - Zoom));
}

// The commands and panels are shared by all windows, so they are set again to this document's
// state.
void TDocument::FormActivate()
{
    SetUndoCommands(!FUndo.empty());
    FFrame.SetPanel(1, SizeText(FPicture.Width(), FPicture.Height()));
    EnableImageCommands(FFrame, true);
    FFrame.SetEnabled("brecadrer", SelVisible);
    if (SelVisible)
        ShowSelectionSize();
}

// An unmodified document closes without asking. No closes with CloseConfirmed set, and Cancel
// keeps the window open. Yes runs save and closes only if save set CloseConfirmed back to true.
bool TDocument::FormCloseQuery(IMessageBoxes& boxes, const std::function<void()>& save)
{
    if (!Modified)
        return true;
    const int answer = boxes.MessageBox("Voulez-vous enregistrer les changemements ?", ExtractFileName(FileName),
                                        MB_YESNOCANCEL | MB_ICONEXCLAMATION);
    if (answer == IDNO) {
        CloseConfirmed = true;
        return true;
    }
    // Cleared before save, so a save that throws or is abandoned leaves it false.
    CloseConfirmed = false;
    if (answer != IDYES)
        return false;
    save();
    return CloseConfirmed;
}

// This document's share is subtracted before the clear, so the global count and the kept limit
// stay consistent. FUndoDropped resets because the stack is now empty.
void TDocument::ReleaseUndo()
{
    gUndoBytes -= FUndoBytes;
    FUndoBytes = 0;
    KeepWithinBudget();
    FUndo.clear();
    FUndoDropped = false;
}

// A press strictly inside the shown selection starts a move; edges count as outside. Anywhere else
// erases and hides the frame and leaves the Selection values as they were.
void TDocument::MouseDown(double x, double y)
{
    StartX = ToPicture(x);
    StartY = ToPicture(y);
    if (!SelVisible)
        return;
    if (Selection.Left < StartX && StartX < Selection.Right && Selection.Top < StartY && StartY < Selection.Bottom) {
        Moving = true;
    } else {
        Trace();
        SelVisible = false;
        Moving = false;
    }
}

// MouseX and MouseY keep raw control pixels for MouseWheel, while px and py are picture pixels.
// overSelection is measured before any move in this event.
bool TDocument::MouseMove(double x, double y, bool leftButton)
{
    MouseX = static_cast<int>(std::clamp<std::int64_t>(Round(x), INT_MIN, INT_MAX));
    MouseY = static_cast<int>(std::clamp<std::int64_t>(Round(y), INT_MIN, INT_MAX));
    const int px = ToPicture(x);
    const int py = ToPicture(y);
    FFrame.SetPanel(2, "x=" + std::to_string(px) + " y=" + std::to_string(py));
    const bool overSelection = SelVisible && Selection.Left < px && px < Selection.Right && Selection.Top < py &&
                               py < Selection.Bottom;
    if (leftButton) {
        const int width = FPicture.Width();
        const int height = FPicture.Height();
        // Each axis moves only when the whole selection stays within 0..width or 0..height. For
        // example, Left 10 with dx -15 would give -5, so x stays while y may still move.
        if (Moving) {
            if (SelVisible)
                Trace();
            const int dx = px - LastX;
            if (Selection.Left + static_cast<long long>(dx) >= 0 &&
                Selection.Right + static_cast<long long>(dx) <= width) {
                Selection.Left += dx;
                Selection.Right += dx;
            }
            const int dy = py - LastY;
            if (Selection.Top + static_cast<long long>(dy) >= 0 &&
                Selection.Bottom + static_cast<long long>(dy) <= height) {
                Selection.Top += dy;
                Selection.Bottom += dy;
            }
            Trace();
            SelVisible = true;
        } else if (StartX != -1) {
            if (SelVisible)
                Trace();
            SelVisible = false;
            // Both coordinates must differ from the press, so a drag along one row or column
            // leaves the frame off.
            if (px != StartX && py != StartY) {
                TRect r = Rect(std::min(StartX, px), std::min(StartY, py), std::max(StartX, px), std::max(StartY, py));
                // On a 100 x 100 picture, a press at (-5, 10) dragged to (20, 30) gives (0, 10,
                // 20, 30).
                r.Left = std::clamp(r.Left, 0, width);
                r.Right = std::clamp(r.Right, 0, width);
                r.Top = std::clamp(r.Top, 0, height);
                r.Bottom = std::clamp(r.Bottom, 0, height);
                if (r.IsEmpty()) {
                    // Pressed on the edge and dragged outward: nothing of the
                    // picture lies inside, so there is no selection.
                    Selection = Rect(-1, -1, -1, -1);
                    FFrame.SetPanel(3, "0 x 0");
                } else {
                    Selection = r;
                    Trace();
                    SelVisible = true;
                }
            }
        }
    }
    // Updated on every event, so the next move's dx and dy are relative to this one.
    LastX = px;
    LastY = py;
    return overSelection;
}

// A release on the same picture pixel as the press counts as a click and clears the selection.
void TDocument::MouseUp(double x, double y)
{
    if (ToPicture(x) == StartX && ToPicture(y) == StartY)
        annuleselection();
    FFrame.SetEnabled("brecadrer", SelVisible);
}

// Dividing control pixels by the displayed size gives percent: MouseX 300 on a 600-wide display
// gives 50. Only the sign of direction counts. A zero display size gives 0, which means no
// scrolling.
void TDocument::MouseWheel(int direction)
{
    // The point under the pointer, from the size shown before the step.
    const std::int64_t w = DisplayWidth();
    const std::int64_t h = DisplayHeight();
    const int cx = w > 0 ? static_cast<int>(Round(static_cast<Extended>(MouseX) / w * 100)) : 0;
    const int cy = h > 0 ? static_cast<int>(Round(static_cast<Extended>(MouseY) / h * 100)) : 0;
    ZoomBy(direction > 0 ? 1 : -1, cx, cy);
}
