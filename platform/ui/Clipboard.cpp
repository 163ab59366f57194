#include "Clipboard.h"

#include "BitmapView.h"
#include "Exceptions.h"
#include "Picture.h"
#include "Streams.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImageReader>
#include <QMimeData>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// A picture with transparency laid on white, the way an opened PNG or GIF
// is drawn into its document: each colour mixed with white by its own alpha.
std::unique_ptr<TBitmap> BitmapOnWhite(const QImage& image)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    auto bitmap = std::make_unique<TBitmap>(argb.width(), argb.height(), pf24bit);
    for (int y = 0; y < argb.height(); ++y) {
        const auto* source = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        std::uint8_t* dest = bitmap->ScanLine(y);
        for (int x = 0; x < argb.width(); ++x, dest += 3) {
            const int a = qAlpha(source[x]);
            auto mix = [a](int c) { return static_cast<std::uint8_t>((a * c + (255 - a) * 255 + 255) >> 8); };
            dest[0] = mix(qBlue(source[x]));
            dest[1] = mix(qGreen(source[x]));
            dest[2] = mix(qRed(source[x]));
        }
    }
    return bitmap;
}

} // namespace

std::unique_ptr<TBitmap> BitmapFromImage(const QImage& image)
{
    if (image.isNull())
        return nullptr;
    if (image.hasAlphaChannel())
        return BitmapOnWhite(image);
    const QImage rgb = image.convertToFormat(QImage::Format_BGR888);
    auto bitmap = std::make_unique<TBitmap>(rgb.width(), rgb.height(), pf24bit);
    const std::size_t rowBytes = static_cast<std::size_t>(rgb.width()) * 3;
    for (int y = 0; y < rgb.height(); ++y)
        std::memcpy(bitmap->ScanLine(y), rgb.constScanLine(y), rowBytes);
    return bitmap;
}

QImage ImageFromBitmap(const TBitmap& bitmap)
{
    if (bitmap.Empty())
        return QImage();
    if (bitmap.PixelFormat() == pf24bit)
        return WrapBitmap(bitmap).copy();
    TBitmap copy;
    copy.Assign(bitmap);
    copy.SetPixelFormat(pf24bit);
    return WrapBitmap(copy).copy();
}

namespace {

const char* const QtImageMime = "application/x-qt-image";

const char* const NoAnswerText = "Le Presse-papiers ne répond pas : le programme qui y a placé son contenu n'a pas "
                                 "donné la liste de ses formats";
const char* const NoDataText = "aucune donnée n'est arrivée du programme qui l'y a placée";

std::vector<std::string> FormatList(const QMimeData& data)
{
    std::vector<std::string> formats;
    for (const QString& f : data.formats())
        formats.push_back(f.toStdString());
    return formats;
}

struct TFreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename T>
using TReply = std::unique_ptr<T, TFreeReply>;

// Whether another program holds the clipboard of the X display the
// application is on, answering or not. False on other platforms, where it
// cannot be told.
bool ClipboardHeldElsewhere()
{
    if (QGuiApplication::clipboard()->ownsClipboard())
        return false;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c)
        return false;
    static const char name[] = "CLIPBOARD";
    const TReply<xcb_intern_atom_reply_t> atom(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof name - 1, name), nullptr));
    if (!atom || atom->atom == XCB_NONE)
        return false;
    const TReply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr));
    return owner && owner->owner != XCB_NONE;
}

} // namespace

bool TQtClipboard::HasBitmap()
{
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    return data && !ClipboardPictureFormat(FormatList(*data)).empty();
}

std::unique_ptr<TBitmap> TQtClipboard::GetBitmap()
{
    FReadWarning.clear();
    QClipboard* clipboard = QGuiApplication::clipboard();
    const QMimeData* data = clipboard->mimeData();
    if (!data)
        return nullptr;
    // Qt asks the program that holds the clipboard for its formats at every
    // look while it has no answer, each time waiting for it: the list is
    // asked for once, here, and the data of one format once.
    const std::vector<std::string> formats = FormatList(*data);
    if (formats.empty()) {
        if (ClipboardHeldElsewhere())
            throw EClipboardException(NoAnswerText);
        return nullptr;
    }
    const std::string format = ClipboardPictureFormat(formats);
    if (format.empty())
        return nullptr;
    // The picture this program put there itself, held in memory.
    if (format == QtImageMime)
        return BitmapFromImage(clipboard->image());
    const QByteArray bytes = data->data(QString::fromStdString(format));
    return ReadClipboardPicture(format, std::vector<std::uint8_t>(bytes.begin(), bytes.end()), FReadWarning);
}

void TQtClipboard::SetBitmap(const TBitmap& bitmap)
{
    QGuiApplication::clipboard()->setImage(ImageFromBitmap(bitmap));
}

void TQtClipboard::Clear()
{
    QGuiApplication::clipboard()->clear();
}

std::unique_ptr<TBitmap> TMemoryClipboard::GetBitmap()
{
    if (!FBitmap)
        return nullptr;
    auto copy = std::make_unique<TBitmap>();
    copy->Assign(*FBitmap);
    copy->SetPixelFormat(pf24bit);
    return copy;
}

void TMemoryClipboard::SetBitmap(const TBitmap& bitmap)
{
    auto copy = std::make_unique<TBitmap>();
    copy->Assign(bitmap);
    FBitmap = std::move(copy);
}

// ---------------------------------------------------------------------------
// Registered formats beside the bitmap

namespace {

// Registered formats that travel under a MIME type as well.
struct TMimeOfFormat {
    const char* Name;
    const char* Mime;
};
const TMimeOfFormat MimeTypes[] = {{"GIF Image", "image/gif"}};

// The picture types the program's own readers take off the clipboard, in
// the order a paste prefers them, with the extension of their files.
struct TPictureFormat {
    const char* Format;
    const char* Extension;
};
const TPictureFormat PictureFormats[] = {
    {"image/png", "png"},   {"GIF Image", "gif"},      {"image/gif", "gif"},  {"image/bmp", "bmp"},
    {"image/x-bmp", "bmp"}, {"image/x-ms-bmp", "bmp"}, {"image/jpeg", "jpg"},
};

// The class that reads a clipboard format: the one registered for the
// clipboard format of that name (image/gif carries "GIF Image"), else the
// one registered for the extension of its files; null for a type the
// program has no reader of.
TGraphicClass ReaderClass(const std::string& format)
{
    for (const TMimeOfFormat& m : MimeTypes)
        if (format == m.Name || format == m.Mime)
            if (TGraphicClass cls = TPicture::FindClipboardClass(RegisterClipboardFormat(m.Name)))
                return cls;
    for (const TPictureFormat& p : PictureFormats)
        if (format == p.Format)
            return TPicture::FindGraphicClass(p.Extension);
    return nullptr;
}

// A picture of a type only Qt reads, under the program's pixel budget.
std::unique_ptr<TBitmap> QtPicture(const std::vector<std::uint8_t>& bytes)
{
    QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (size.isValid())
        CheckPixelBudget(size.width(), size.height());
    QImage image;
    if (!reader.read(&image))
        throw EInvalidGraphic(reader.errorString().toStdString());
    return BitmapFromImage(image);
}

} // namespace

std::string ClipboardPictureFormat(const std::vector<std::string>& formats)
{
    auto offered = [&](const std::string& f) { return std::find(formats.begin(), formats.end(), f) != formats.end(); };
    for (const TPictureFormat& p : PictureFormats)
        if (offered(p.Format) && ReaderClass(p.Format))
            return p.Format;
    const QList<QByteArray> qtTypes = QImageReader::supportedMimeTypes();
    for (const std::string& f : formats)
        if (f != QtImageMime && qtTypes.contains(QByteArray::fromStdString(f)))
            return f;
    return offered(QtImageMime) ? QtImageMime : std::string();
}

std::unique_ptr<TBitmap> ReadClipboardPicture(const std::string& format, std::vector<std::uint8_t> bytes,
                                              std::string& warning)
{
    warning.clear();
    const std::string failed = "Impossible de lire l'image du Presse-papiers (" + format + ") : ";
    if (bytes.empty())
        throw EClipboardException(failed + NoDataText);
    try {
        const TGraphicClass cls = ReaderClass(format);
        if (!cls)
            return QtPicture(bytes);
        // Read as a file of that type is opened.
        TMemoryStream stream(std::move(bytes));
        TPicture picture;
        picture.SetGraphic(cls->Create());
        picture.Graphic()->LoadFromStream(stream);
        if (picture.Width() <= 0 || picture.Height() <= 0)
            throw EInvalidGraphic("Image vide");
        auto bitmap = std::make_unique<TBitmap>(FlattenPicture(picture));
        warning = picture.Graphic()->ReadWarning();
        return bitmap;
    } catch (const Exception& e) {
        throw EClipboardException(failed + e.Message);
    }
}

std::string ClipboardMimeType(const std::string& formatName)
{
    for (const TMimeOfFormat& m : MimeTypes)
        if (formatName == m.Name)
            return m.Mime;
    return {};
}

bool PlaceClipboardFormat(TClipboardFormat format, const TClipboardData& data)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return false;
    const std::string name = ClipboardFormatName(format);
    if (name.empty())
        return false;
    // What the clipboard holds stays beside the new format.
    auto* merged = new QMimeData;
    if (const QMimeData* current = clipboard->mimeData()) {
        for (const QString& f : current->formats())
            merged->setData(f, current->data(f));
        if (current->hasImage())
            merged->setImageData(current->imageData());
    }
    const QByteArray bytes(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()));
    merged->setData(QString::fromStdString(name), bytes);
    const std::string mime = ClipboardMimeType(name);
    if (!mime.empty())
        merged->setData(QString::fromStdString(mime), bytes);
    clipboard->setMimeData(merged);
    return true;
}
