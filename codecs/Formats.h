#pragma once

class TCanvas;
class TGraphic;
struct TRect;

// Registers every picture format of the programs with the picture registry,
// in start-up order: the graphics layer's own formats, then PNG, the other
// readers and GIF. Later registrations win an extension. Idempotent.
void RegisterPictureFormats();

// Draws a loaded picture stretched over rect as a thumbnail shows it, at a
// fraction of the cost of the whole picture where that is possible: a JPEG
// photo read at the smallest of its decoder's sizes that covers rect, and
// an animation's first frame with pixels (the frames before it paint
// nothing), drawn without the painter threads that play an animation. Safe
// on any thread, for pictures of its own.
void StretchDrawThumbnail(TCanvas& canvas, const TRect& rect, TGraphic& graphic);
