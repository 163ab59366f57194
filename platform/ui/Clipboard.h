#pragma once
// The desktop clipboard behind a small interface, so that tests use their own
// clipboard and the programs the system's. Pictures go on it and come off it
// as 24-bit bitmaps.

#include "Bitmap.h"
#include "Exceptions.h"

#include <QImage>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A paste that found a picture it could not read, or a program holding the
// clipboard that does not answer. The text says why.
DECLARE_EXCEPTION(EClipboardException, Exception);

class IClipboard {
public:
    virtual ~IClipboard() = default;
    // True when the clipboard holds a picture (a GIF stream counts, read by
    // the picture class registered for "GIF Image").
    virtual bool HasBitmap() = 0;
    // The picture on the clipboard as a new 24-bit bitmap, or null when it
    // holds none. A picture that cannot be read, or a clipboard whose program
    // does not answer, raises EClipboardException with the reason.
    virtual std::unique_ptr<TBitmap> GetBitmap() = 0;
    // The fault that left the picture of the last GetBitmap incomplete, in
    // the reader's words (as TGraphic::ReadWarning); "" when it was whole.
    virtual std::string ReadWarning() const { return {}; }
    // Puts a copy of the picture on the clipboard in place of its contents.
    virtual void SetBitmap(const TBitmap& bitmap) = 0;
    // Empties the clipboard.
    virtual void Clear() = 0;
};

// QImage <-> TBitmap, both ways through 24 bits; a picture with transparency
// comes off the clipboard laid on white, as an opened file is.
std::unique_ptr<TBitmap> BitmapFromImage(const QImage& image);
QImage ImageFromBitmap(const TBitmap& bitmap);

// The system clipboard through QClipboard. A look at it asks the program
// that holds it once for its formats, and a paste once more for the picture
// it chooses, so that a program that does not answer costs one of the
// system's clipboard waits. The picture is read by the program's own
// readers, as an opened file is, under the same pixel budget.
class TQtClipboard : public IClipboard {
public:
    bool HasBitmap() override;
    std::unique_ptr<TBitmap> GetBitmap() override;
    std::string ReadWarning() const override { return FReadWarning; }
    void SetBitmap(const TBitmap& bitmap) override;
    void Clear() override;

private:
    std::string FReadWarning;
};

// A clipboard of the process's own, for tests.
class TMemoryClipboard : public IClipboard {
public:
    bool HasBitmap() override { return FBitmap != nullptr; }
    std::unique_ptr<TBitmap> GetBitmap() override;
    void SetBitmap(const TBitmap& bitmap) override;
    void Clear() override { FBitmap.reset(); }

private:
    std::unique_ptr<TBitmap> FBitmap;
};

// Registered clipboard formats beside the bitmap: "GIF Image" travels on the
// desktop clipboard under its name and as image/gif.

// The MIME type of a registered format's name; empty when there is none.
std::string ClipboardMimeType(const std::string& formatName);
// Adds the bytes of a registered clipboard format to what the system
// clipboard holds, under the format's name and its MIME type. False when
// there is no clipboard to take them.
bool PlaceClipboardFormat(TClipboardFormat format, const TClipboardData& data);
// The format of a clipboard's list that a paste reads its picture from:
// PNG, the GIF stream ("GIF Image" or image/gif), BMP, JPEG, then any other
// picture type Qt reads, then Qt's own image form; "" when none is there.
std::string ClipboardPictureFormat(const std::vector<std::string>& formats);
// The picture in the bytes of one clipboard format, read as a file of its
// type is opened and laid on white; warning receives the reader's read
// warning. Bytes that give no picture raise EClipboardException: "Impossible
// de lire l'image du Presse-papiers (format) : " and the reason.
std::unique_ptr<TBitmap> ReadClipboardPicture(const std::string& format, std::vector<std::uint8_t> bytes,
                                              std::string& warning);
