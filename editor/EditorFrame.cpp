/*
 * Handles the editor frame's commands. It opens pictures from files, the clipboard, a scanner or
 * as blank images into new document windows, saves them in five formats, and drives close, undo,
 * zoom, crop, rotation, 3x3 filters and the tool windows. Windows are reached through
 * IFrameWindows and outside services through TEditorServices, and command and panel states are
 * written into States. CloseConfirmed links the close question, SaveDocument and FormClose: each
 * close starts it true, and a refused or failed save leaves it false. Edits go through Preamble,
 * which takes an undo snapshot and drops the selection before the pixels change.
 */
#include "EditorFrame.h"

#include "Application.h"
#include "Canvas.h"
#include "Clipboard.h"
#include "Exceptions.h"
#include "GifPicture.h"
#include "Jpeg.h"
#include "MessageBoxes.h"
#include "Numeric.h"
#include "PhotoMetadata.h"
#include "Picture.h"
#include "PngCodec.h"
#include "Desktop.h"

#include <QUrl>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <system_error>

// Set by FormCreate to the program's folder with a trailing '/'. The help page and the batch
// resize program are found relative to it.
std::string StartDir;

// Sharpen weighs the four diagonal neighbours against the centre, and SharpenMore all eight. Both
// soften kernels add every neighbour with a positive weight.
const TKernel3x3 SharpenKernel = TKernel3x3::FromRows({{-4, 0, -4}, {0, 40, 0}, {-4, 0, -4}});
const TKernel3x3 SharpenMoreKernel = TKernel3x3::FromRows({{-4, -2, -4}, {-2, 40, -2}, {-4, -2, -4}});
const TKernel3x3 SoftenKernel = TKernel3x3::FromRows({{1, 1, 1}, {1, 12, 1}, {1, 1, 1}});
const TKernel3x3 SoftenMoreKernel = TKernel3x3::FromRows({{1, 2, 1}, {2, 8, 2}, {1, 2, 1}});

namespace {

// OpenImage compares its argument with these to choose a source other than a file.
const char* const ScanName = "*scan*";
const char* const PasteName = "*pp*";

const char* const UnavailableText = "Cette fenêtre n'est pas disponible dans cette version de Corvinel.";
const char* const SaveNotActiveText =
    "L'image à enregistrer n'a pas pu être mise au premier plan : elle n'a pas été enregistrée.";
const char* const DirectSaveFormatsText =
    "Corvinel n'enregistre directement que les fichiers .bmp, .gif, .jpg, .jpeg et .png : "
    "l'image n'a pas été enregistrée.";

// The unsigned char cast keeps tolower defined for bytes above 127.
std::string LowerCase(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Compares only the file-name part, ignoring case, so a path whose last part is the untitled name
// in any case counts.
bool IsUntitled(const std::string& fileName)
{
    return LowerCase(ExtractFileName(fileName)) == LowerCase(UntitledName);
}


std::string SizeText(int width, int height)
{
    return std::to_string(width) + " x " + std::to_string(height);
}

} // namespace

const char* const OpenFailedText = "Impossible d'ouvrir le fichier ";
const char* const SaveFailedText = "Impossible d'enregistrer le fichier ";

// A message "bad header" for /a/b.png becomes the failure text, then "/a/b.png : bad header".
void NameFileInError(Exception& error, const std::string& what, const std::string& fileName)
{
    // The silent exception stays silent; a text that names the file already
    // is not told twice.
    if (dynamic_cast<EAbort*>(&error) || error.Message.find(fileName) != std::string::npos)
        return;
    error.Message = what + fileName + " : " + error.Message;
}

std::string IncompleteFileText(const std::string& fileName, const std::string& warning)
{
    return "Le fichier " + fileName + " est incomplet : seule la partie lue de l'image est affichée (" + warning +
           ").";
}

std::string IncompletePasteText(const std::string& warning)
{
    return "L'image du Presse-papiers est incomplète : seule la partie lue de l'image est affichée (" + warning +
           ").";
}

// current_path throws on failure. The trailing '/' lets names be appended directly.
std::string CurrentStartDir()
{
    std::string dir = std::filesystem::current_path().string();
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    return dir;
}

// Reads the executable's path from the /proc/self/exe link. On error, or when the path is not
// absolute or has no parent, it falls back to the working folder.
std::string ProgramStartDir()
{
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !program.is_absolute() || !program.has_parent_path())
        return CurrentStartDir();
    std::string dir = program.parent_path().string();
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    return dir;
}

// Finds the smallest reduction i with ceil(size/room) ≤ i on both sides and returns step 1 - i.
// For 3000 x 2000 into 800 x 600, both sides give 4, so the result is -3 (1:4). A picture that
// fits, or a room of zero or less, gives 0; it never enlarges.
int FitZoom(int width, int height, int roomWidth, int roomHeight)
{
    if (roomWidth <= 0 || roomHeight <= 0)
        return 0;
    // height / i <= room exactly when i >= height / room.
    const long long byHeight = (static_cast<long long>(std::max(height, 0)) + roomHeight - 1) / roomHeight;
    const long long byWidth = (static_cast<long long>(std::max(width, 0)) + roomWidth - 1) / roomWidth;
    const long long i = std::max({1LL, byHeight, byWidth});
    return i == 1 ? 0 : static_cast<int>(1 - i);
}

// Absolute and lexically normalised, without resolving links. On error the path comes back
// unchanged.
std::string ExpandFileName(const std::string& path)
{
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error)
        return path;
    return absolute.lexically_normal().string();
}

bool OpenLink(IDesktop& desktop, IMessageBoxes& boxes, const std::string& link)
{
    if (desktop.OpenUrl(link))
        return true;
    boxes.MessageDlg("Le lien " + link + " n'a pas pu \u00EAtre ouvert : aucun programme ne le prend en charge.", mtError,
                     Btn(mbOK));
    return false;
}

// weakly_canonical resolves links for the part of the path that exists, so two names for one file
// compare equal. If either call fails, the expanded names are compared instead.
bool SameFile(const std::string& a, const std::string& b)
{
    std::error_code error;
    const std::filesystem::path ca = std::filesystem::weakly_canonical(ExpandFileName(a), error);
    if (error)
        return ExpandFileName(a) == ExpandFileName(b);
    const std::filesystem::path cb = std::filesystem::weakly_canonical(ExpandFileName(b), error);
    if (error)
        return ExpandFileName(a) == ExpandFileName(b);
    return ca == cb;
}

// Any std::exception while reading gives 0, which ConfirmGifFramesLost treats as nothing to lose.
int GifFileFrames(const std::string& path)
{
    try {
        TGifPicture gif;
        gif.LoadFromFile(path);
        return gif.FrameCount();
    } catch (const std::exception&) {
        return 0;
    }
}

// Asks only when a titled document is saved over its own existing GIF holding more than one frame;
// No is the default button. Five frames give lost 4 and the plural sentence.
bool ConfirmGifFramesLost(IMessageBoxes& boxes, const std::string& documentPath, const std::string& target)
{
    if (IsUntitled(documentPath) || LowerCase(ExtractExtension(target)) != "gif" || !SameFile(documentPath, target))
        return true;
    std::error_code error;
    if (!std::filesystem::is_regular_file(target, error))
        return true;
    const int frames = GifFileFrames(target);
    if (frames <= 1)
        return true;
    const int lost = frames - 1;
    const std::string text = "Le fichier " + ExtractFileName(target) + " est une animation de " +
                             std::to_string(frames) + " images. Seule l'image affichée sera enregistrée : " +
                             (lost == 1 ? std::string("l'autre image sera perdue.")
                                        : "les " + std::to_string(lost) + " autres images seront perdues.") +
                             "\n\nEnregistrer quand même ?";
    return boxes.MessageBox(text, MsgDlgCaption(mtConfirmation), MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) ==
           IDYES;
}

// Band edges are total*i/count, so leftovers spread out and the bands cover exactly 0..total.
// Height 10 with count 3 gives rows 0-3, 3-6 and 6-10, stacked when horizontal.
std::vector<TRect> TileRects(int count, int width, int height, bool horizontal)
{
    std::vector<TRect> rects;
    if (count <= 0)
        return rects;
    const int total = horizontal ? height : width;
    for (int i = 0; i < count; ++i) {
        const int from = static_cast<int>(static_cast<long long>(total) * i / count);
        const int to = static_cast<int>(static_cast<long long>(total) * (i + 1) / count);
        rects.push_back(horizontal ? Rect(0, from, width, to) : Rect(from, 0, to, height));
    }
    return rects;
}

// The shown size is capped to the space right of and below (left, top) after the window margins,
// and kept at least 1 each way. 64-bit arithmetic covers shown sizes beyond int.
TPoint DocumentClientSize(std::int64_t shownWidth, std::int64_t shownHeight, int areaWidth, int areaHeight,
                          int left, int top)
{
    const std::int64_t width = std::min<std::int64_t>(std::int64_t{areaWidth} - WindowMarginX - left, shownWidth);
    const std::int64_t height = std::min<std::int64_t>(std::int64_t{areaHeight} - WindowMarginY - top, shownHeight);
    return TPoint{static_cast<int>(std::max<std::int64_t>(1, width)),
                  static_cast<int>(std::max<std::int64_t>(1, height))};
}

// The offset is FNext times step on both axes, with a negative step counting as 0; step 30 and
// FNext 2 give (60, 60). If the window would leave the area, or keeps refuses the spot, it returns
// (0, 0) and the next call goes one step in.
TPoint TWindowCascade::Next(int width, int height, int areaWidth, int areaHeight, int step,
                            const std::function<bool(int left, int top)>& keeps)
{
    const std::int64_t at = std::int64_t{FNext} * std::max(step, 0);
    const bool fits = at + width <= areaWidth && at + height <= areaHeight &&
                      (!keeps || keeps(static_cast<int>(at), static_cast<int>(at)));
    if (!fits) {
        FNext = 1;
        return TPoint{0, 0};
    }
    ++FNext;
    return TPoint{static_cast<int>(at), static_cast<int>(at)};
}

TEditorFrame::TEditorFrame(IFrameWindows& windows, const TEditorServices& services)
    : FWindows(windows), FServices(services)
{
}

void TEditorFrame::FormCreate()
{
    StartDir = ProgramStartDir();
    ChildCount = 0;
    EnableImageCommands(false);
}

// Null when there is no active child or it holds no document.
TDocument* TEditorFrame::ActiveDocument()
{
    IChildWindow* child = FWindows.ActiveChild();
    return child ? child->Document() : nullptr;
}

IChildWindow* TEditorFrame::WindowOf(const TDocument& document)
{
    for (IChildWindow* child : FWindows.Children())
        if (child->Document() == &document)
            return child;
    return nullptr;
}

// Returns the document shown: the existing one if the file is open already, or null when scan or
// paste gives no picture. Read failures are rethrown with the file named.
TDocument* TEditorFrame::OpenImage(const std::string& fileName)
{
    std::string name = fileName;
    // Kept aside because name becomes UntitledName for pasted and scanned pictures.
    const bool pasted = name == PasteName;
    // The same file open already: that window comes to the front.
    for (IChildWindow* child : FWindows.Children()) {
        TDocument* document = child->Document();
        // Untitled documents never match, and the scan and paste names never match a file.
        if (!document || IsUntitled(document->FileName))
            continue;
        if (name != ScanName && name != PasteName && SameFile(document->FileName, name)) {
            child->Focus();
            return document;
        }
    }

    // The picture is read before a window exists, so that a failure leaves
    // none behind.
    std::unique_ptr<TBitmap> bitmap;
    std::string readWarning;
    std::shared_ptr<const TPhotoMetadata> metadata;
    // A scan shows its own feedback (the search's wait, the reading's
    // progress) and boxes and settings that wait for the user: it runs
    // before the wait cursor.
    if (name == ScanName)
        bitmap = FServices.Scanner->ScanToBitmap();
    {
        TWaitCursor wait;
        if (name == ScanName || pasted) {
            // A picture the clipboard cannot give raises, saying why.
            if (pasted) {
                bitmap = FServices.Clipboard->GetBitmap();
                readWarning = FServices.Clipboard->ReadWarning();
            }
            if (!bitmap)
                return nullptr;
            name = UntitledName;
            bitmap->SetPixelFormat(pf24bit);
        } else if (name == UntitledName) {
            // Uses NewImageWidth and NewImageHeight, which DuplicateChild sets to the source's
            // size.
            bitmap = std::make_unique<TBitmap>(NewImageWidth, NewImageHeight, pf24bit);
        } else {
            try {
                TPicture picture;
                picture.LoadFromFile(name);
                // A graphic that loads but has no size counts as a failure.
                if (!picture.Graphic() || picture.Width() <= 0 || picture.Height() <= 0)
                    throw EInvalidGraphic("Image vide");
                bitmap = std::make_unique<TBitmap>(FlattenPicture(picture));
                readWarning = picture.Graphic()->ReadWarning();
                // What the camera recorded goes back into the file with a JPEG save.
                metadata = TPhotoMetadata::Of(picture.Graphic());
            } catch (Exception& e) {
                NameFileInError(e, OpenFailedText, name);
                throw;
            }
        }
        // Any source that gives an empty bitmap raises here, before a window is made.
        if (bitmap->Empty())
            throw EInvalidGraphic("Image vide");
    }

    auto created = std::make_unique<TDocument>(States);
    TDocument& document = *created;
    document.SetPicture(std::move(*bitmap));
    bitmap.reset();
    document.Metadata = std::move(metadata);
    // Ownership of the document passes to the window. document remains the reference used below.
    IChildWindow* window = FWindows.CreateDocumentWindow(std::move(created));
    ++ChildCount;

    const int w = document.Picture().Width();
    const int h = document.Picture().Height();
    document.Aspect = StoreSingle(static_cast<Extended>(h) / w);
    // The picture is fitted into the room the window has where it sits.
    // The window is placed where it keeps the zoom and size it has at the
    // top-left corner of the frame's client area, so that where it goes
    // never makes it smaller.
    const TFitArea client = FWindows.FitArea(*window);
    // Fits into the room right of and below (left, top), less FitMarginY vertically. It then steps
    // toward 1:1 until ZoomAllowed, so a thin picture is never reduced below one pixel.
    auto zoomAt = [&](int left, int top) {
        int zoom = FitZoom(w, h, client.ClientWidth - left, client.ClientHeight - FitMarginY - top);
        while (zoom < 0 && !document.ZoomAllowed(zoom))
            ++zoom;
        return zoom;
    };
    auto sizeAt = [&](int zoom, int left, int top) {
        return DocumentClientSize(document.DisplayWidth(zoom), document.DisplayHeight(zoom), client.ClientWidth,
                                  client.ClientHeight, left, top);
    };
    const int cornerZoom = zoomAt(0, 0);
    const TPoint cornerSize = sizeAt(cornerZoom, 0, 0);
    FWindows.PlaceWindow(*window, cornerSize.X, cornerSize.Y, [&](int left, int top) {
        return zoomAt(left, top) == cornerZoom && sizeAt(cornerZoom, left, top) == cornerSize;
    });
    const TFitArea area = FWindows.FitArea(*window);
    // The zoom is computed again at the place the window actually took.
    document.Zoom = zoomAt(area.Left, area.Top);

    document.SetXorPen();
    document.SelVisible = false;
    document.Moving = false;
    // Modified is false while Affiche runs, and FileName is set only afterwards, so the caption
    // built below replaces the one Affiche made.
    document.Modified = false;
    document.StartX = -1;
    document.StartY = -1;
    document.Affiche(0, 0);

    document.FileName = name;
    std::string caption = ExtractFileName(name) + ZoomText(document.Zoom);
    // An untitled picture is modified from the start, so closing it asks to save.
    if (ExtractFileName(name) == UntitledName)
        document.Modified = true;
    if (document.Modified)
        caption += "*";
    document.SetCaptionText(caption);

    EnableImageCommands(true);
    States.SetEnabled("brecadrer", false);
    States.SetPanel(1, SizeText(w, h));
    // A damaged file still opens with what it holds; the user is told, so
    // that the filled part is not taken for the picture.
    if (!readWarning.empty())
        FServices.Boxes->MessageDlg(pasted ? IncompletePasteText(readWarning) : IncompleteFileText(name, readWarning),
                                    mtWarning, Btn(mbOK));
    return &document;
}

// The new image takes the source's size and then its frame-free pixels. NewImageWidth and
// NewImageHeight keep these values afterwards.
TDocument* TEditorFrame::DuplicateChild(TDocument& source)
{
    NewImageWidth = source.Picture().Width();
    NewImageHeight = source.Picture().Height();
    TDocument* copy = OpenImage(UntitledName);
    if (!copy)
        return nullptr;
    copy->SetPicture(*source.CopyWithoutFrame());
    copy->SetXorPen();
    copy->Affiche(0, 0);
    return copy;
}

// Opens the tool window modally when the services provide it, and otherwise shows the unavailable
// notice.
void TEditorFrame::ShowWindow(TEditorWindow window)
{
    if (FServices.Windows->Has(window))
        FServices.Windows->ShowModal(window);
    else
        FServices.Boxes->MessageDlg(UnavailableText, mtInformation, Btn(mbOK));
}

void TEditorFrame::ShowSaveAssistantFor(TDocument& document)
{
    // The assistant saves the active document: the one to save comes first.
    if (IChildWindow* window = WindowOf(document); window && ActiveDocument() != &document)
        window->Focus();
    // Never another picture in its place: that one would be taken as saved
    // and closed unsaved.
    if (ActiveDocument() != &document) {
        CloseConfirmed = false;
        FServices.Boxes->MessageDlg(SaveNotActiveText, mtWarning, Btn(mbOK));
        return;
    }
    ShowWindow(TEditorWindow::SaveAssistant);
}

// CloseConfirmed becomes true only after a successful write. Each early return clears it, so a
// pending close stays open.
void TEditorFrame::SaveDocument(TDocument& document)
{
    const std::string path = ExpandFileName(document.FileName);
    if (IsUntitled(path)) {
        CloseConfirmed = false;
        ShowSaveAssistantFor(document);
        return;
    }
    const std::string extension = ExtractExtension(path);
    // Only these five extensions are written here. Others go to the save assistant when it exists.
    if (extension != "bmp" && extension != "gif" && extension != "jpg" && extension != "jpeg" &&
        extension != "png") {
        CloseConfirmed = false;
        if (FServices.Windows->Has(TEditorWindow::SaveAssistant))
            ShowSaveAssistantFor(document);
        else
            FServices.Boxes->MessageDlg(DirectSaveFormatsText, mtWarning, Btn(mbOK));
        return;
    }

    // One picture written over an animation: the user decides first.
    if (extension == "gif" && !ConfirmGifFramesLost(*FServices.Boxes, document.FileName, path)) {
        CloseConfirmed = false;
        return;
    }

    try {
        TWaitCursor wait;
        // The file gets the picture without the selection frame.
        const std::unique_ptr<TBitmap> picture = document.CopyWithoutFrame();
        if (extension == "bmp") {
            picture->SaveToFile(path);
        } else if (extension == "gif") {
            // Octree to 256 colours with Floyd-Steinberg dithering.
            TGifPicture gif;
            gif.ReductionMethod = rdOctree;
            gif.SetPaletteBits(8);
            gif.DitherMethod = dtFloydSteinberg;
            gif.Assign(*picture);
            gif.SaveToFile(path);
        } else if (extension == "png") {
            TPngPicture png;
            png.Assign(*picture);
            // Level 9 is zlib's strongest compression.
            png.CompressionLevel = 9;
            png.SaveToFile(path);
        } else {
            TJPEGImage jpeg;
            jpeg.Assign(*picture);
            // Quality 85 on the 0 to 100 scale. Metadata may be null for pictures that did not
            // come from a JPEG.
            jpeg.SetCompressionQuality(85);
            SaveJpegFile(jpeg, document.Metadata.get(), path);
        }
    } catch (Exception& e) {
        NameFileInError(e, SaveFailedText, path);
        throw;
    }
    // The browser is told of the saved file only while its command is checked.
    if (States.Checked("Bparcourir"))
        FServices.Windows->BrowserFileSaved(path);
    CloseConfirmed = true;
}

// The save callback is bound to this document, so a Yes answer saves this one and no other.
bool TEditorFrame::DocumentCloseQuery(TDocument& document)
{
    return document.FormCloseQuery(*FServices.Boxes, [this, &document] { SaveDocument(document); });
}

// ChildCount still includes the closing window, so a value below 2 means it was the last; then the
// image, undo and duplicate commands go off.
void TEditorFrame::DocumentClosed(TDocument& document)
{
    document.ReleaseUndo();
    if (ChildCount < 2) {
        EnableImageCommands(false);
        States.SetEnabled("bannuler", false);
        States.SetEnabled("Annulerladernireaction1", false);
        States.SetEnabled("bduplique", false);
    }
    --ChildCount;
}

// Windows close newest first. CloseConfirmed is set true before each Close, so a window that
// closes without asking counts as confirmed.
bool TEditorFrame::FormClose()
{
    const std::vector<IChildWindow*> children = FWindows.Children();
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        CloseConfirmed = true;
        (*it)->Close();
        if (!CloseConfirmed)
            return false;
    }
    // Asked only after every window has closed.
    if (FServices.Clipboard->HasBitmap() &&
        FServices.Boxes->MessageBox("Vider le presse-papier avant de quitter ?", "Le presse-papier contient une image",
                                    MB_YESNO | MB_ICONQUESTION) == IDYES)
        FServices.Clipboard->Clear();
    return true;
}

// The snapshot is taken while the frame is still drawn, so undo brings back the pixels together
// with SelVisible. The frame is then erased and the selection cleared before the edit.
void TEditorFrame::Preamble(TDocument& document)
{
    document.memorise();
    if (document.SelVisible)
        document.Trace();
    document.SelVisible = false;
    document.Moving = false;
    document.Selection = Rect(-1, -1, -1, -1);
}

void TEditorFrame::ApplyKernel(TKernel3x3 kernel)
{
    TDocument* document = ActiveDocument();
    if (!document)
        return;
    TWaitCursor wait;
    Preamble(*document);
    // The filter builds its result beside the picture and puts it in the
    // picture's place: no copy beyond the undo snapshot.
    Convolve3x3(document->Picture(), kernel);
    document->PictureChanged();
    document->Modified = true;
}

void TEditorFrame::RotateActiveChild(int direction)
{
    TDocument* document = ActiveDocument();
    if (!document)
        return;
    TWaitCursor wait;
    Preamble(*document);
    Rotate90(document->Picture(), direction);
    document->PictureChanged();
    const TBitmap& turned = document->Picture();
    // The sides swap, so Aspect is recomputed and Affiche resizes the window.
    document->Aspect = StoreSingle(static_cast<Extended>(turned.Height()) / turned.Width());
    document->Affiche(0, 0);
    document->Modified = true;
}

void TEditorFrame::CropActiveChild()
{
    TDocument* document = ActiveDocument();
    if (!document || !document->SelVisible)
        return;
    TWaitCursor wait;
    const TBitmap& picture = document->Picture();
    // The selection is clamped to the picture. An empty result returns before Preamble, so no
    // snapshot is taken.
    TRect s = document->Selection;
    s.Left = std::clamp(s.Left, 0, picture.Width());
    s.Right = std::clamp(s.Right, 0, picture.Width());
    s.Top = std::clamp(s.Top, 0, picture.Height());
    s.Bottom = std::clamp(s.Bottom, 0, picture.Height());
    if (s.IsEmpty())
        return;
    Preamble(*document);
    auto part = std::make_unique<TBitmap>(s.Width(), s.Height(), pf24bit);
    // Copies 3 bytes per pixel for each row, matching the 24-bit format.
    for (int y = 0; y < s.Height(); ++y)
        std::memcpy(part->ScanLine(y), picture.ScanLine(s.Top + y) + static_cast<std::size_t>(s.Left) * 3,
                    static_cast<std::size_t>(s.Width()) * 3);
    document->SetPicture(*part);
    document->Modified = true;
    document->Aspect = StoreSingle(static_cast<Extended>(part->Height()) / part->Width());
    // A small part at a strong reduction would show as nothing.
    while (document->Zoom < 0 && !document->ZoomAllowed(document->Zoom))
        ++document->Zoom;
    document->Affiche(0, 0);
}

void TEditorFrame::benrClick()
{
    if (TDocument* document = ActiveDocument())
        SaveDocument(*document);
}

void TEditorFrame::BenrsousClick()
{
    if (ActiveDocument())
        ShowWindow(TEditorWindow::SaveAssistant);
}

void TEditorFrame::bscanClick()
{
    OpenImage(ScanName);
}

void TEditorFrame::bsourcescanClick()
{
    FServices.Scanner->SelectScanner();
}

void TEditorFrame::bcollerClick()
{
    // The clipboard is looked at once, by the paste itself: each look may
    // wait on the program that holds it.
    if (!OpenImage(PasteName))
        FServices.Boxes->MessageDlg("Pas d'image dans le Presse-papiers", mtInformation, Btn(mbOK));
}

void TEditorFrame::bdupliqueClick()
{
    if (TDocument* document = ActiveDocument())
        DuplicateChild(*document);
}

void TEditorFrame::bcopierClick()
{
    if (TDocument* document = ActiveDocument()) {
        TWaitCursor wait;
        document->ToPP(*FServices.Clipboard);
    }
}

void TEditorFrame::bannulerClick()
{
    // Does nothing when the stack is empty.
    if (TDocument* document = ActiveDocument())
        document->restitue();
}

void TEditorFrame::brecadrerClick()
{
    CropActiveChild();
    // Panel 3 is reset even when nothing was cropped.
    States.SetPanel(3, "0 x 0");
}

void TEditorFrame::blplusClick()
{
    if (TDocument* document = ActiveDocument())
        document->ZoomBy(1);
}

void TEditorFrame::blmoinsClick()
{
    if (TDocument* document = ActiveDocument())
        document->ZoomBy(-1);
}

void TEditorFrame::bcontrasteClick()
{
    if (ActiveDocument())
        ShowWindow(TEditorWindow::Contrast);
}

void TEditorFrame::bgrisClick()
{
    if (ActiveDocument())
        ShowWindow(TEditorWindow::Grey);
}

void TEditorFrame::btrameClick()
{
    TDocument* document = ActiveDocument();
    if (!document)
        return;
    // The frame is taken off at its own pen width before the step changes.
    document->SetZoomStep(0);
    ShowWindow(TEditorWindow::Halftone);
}

void TEditorFrame::bfiltrepClick()
{
    if (ActiveDocument())
        ShowWindow(TEditorWindow::Filters);
}

void TEditorFrame::BkavrelClick()
{
    if (ActiveDocument())
        ShowWindow(TEditorWindow::Resize);
}

void TEditorFrame::bimprimerClick()
{
    if (ActiveDocument())
        ShowWindow(TEditorWindow::Print);
}

void TEditorFrame::bimpvClick()
{
    ShowWindow(TEditorWindow::ContactSheet);
}

void TEditorFrame::HelpAbout1Execute()
{
    ShowWindow(TEditorWindow::AboutBox);
}

void TEditorFrame::baideClick()
{
    const QString page = QString::fromStdString(StartDir + "aide/corvinel.htm");
    // The help page is opened as a file URL. A failure shows an error box.
    OpenLink(*FServices.Shell, *FServices.Boxes, QUrl::fromLocalFile(page).toString().toStdString());
}

void TEditorFrame::bkavrelcClick()
{
    const std::string program = StartDir + "kavrel";
    // When ExecAndWait reports failure, the message tells a missing program apart from one that
    // failed to start.
    if (FServices.Shell->ExecAndWait(program))
        return;
    std::error_code error;
    if (!std::filesystem::exists(program, error))
        FServices.Boxes->MessageDlg("Le programme de redimensionnement groupé est introuvable : " + program + ".",
                                    mtError, Btn(mbOK));
    else
        FServices.Boxes->MessageDlg("Impossible de lancer le programme de redimensionnement groupé " + program + ".",
                                    mtError, Btn(mbOK));
}

void TEditorFrame::FileCloseItemClick()
{
    if (IChildWindow* child = FWindows.ActiveChild())
        child->Close();
}

// The button and the menu item are checked together. When the browser is unavailable, both are
// unchecked again.
void TEditorFrame::BparcourirClick(bool down)
{
    States.SetChecked("Bparcourir", down);
    States.SetChecked("Parcourir1", down);
    if (down) {
        if (FServices.Windows->HasBrowser()) {
            FServices.Windows->OpenBrowser();
        } else {
            States.SetChecked("Bparcourir", false);
            States.SetChecked("Parcourir1", false);
            FServices.Boxes->MessageDlg(UnavailableText, mtInformation, Btn(mbOK));
        }
    } else if (FServices.Windows->HasBrowser()) {
        FServices.Windows->CloseBrowser();
    }
}

void TEditorFrame::Parcourir1Click()
{
    // The menu item toggles from the button's checked state.
    BparcourirClick(!States.Checked("Bparcourir"));
}
