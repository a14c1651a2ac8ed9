#pragma once
#include "imaging/coders/IMImageCoder.h"
#include "platform/gui/GraphicsContext.h"

#include <functional>

namespace qx::imaging {

// How a renderer makes its bitmap: the scale (pixels per point), whether it is opaque, and a
// colour range the renderer does not read.
class IMGraphicsImageRendererFormat {
public:
    // The main screen's scale (1 when it reports 0), not opaque, range 2.
    IMGraphicsImageRendererFormat();
    static IMGraphicsImageRendererFormat preferredFormat() { return {}; }
    double scale = 1;
    bool opaque = false;
    std::int64_t preferredRange = 2;
};

// Draws into a new bitmap of a size in points and answers it as an image.
class IMGraphicsImageRenderer {
public:
    using Actions = std::function<void(qx::gui::GraphicsContext& context)>;
    explicit IMGraphicsImageRenderer(
        Size size, IMGraphicsImageRendererFormat format = IMGraphicsImageRendererFormat())
        : size(size), format(format) {}
    // None, and the actions are not run, when the size rounds to 0 pixels or exceeds the
    // pixel limit; the context current before is left alone.
    IMImagePtr imageWithActions(const Actions& actions) const;

    Size size;
    IMGraphicsImageRendererFormat format;
};

// The calling thread's bitmap drawing contexts (see qx::gui::bitmapContextBegin). Begin answers
// whether a context was made; only then may the image be taken and the context ended.
bool IMBitmapContextBegin(bool opaque, Size size, double scale);
bool IMBitmapContextBeginUnscaled(Size size);
qx::gui::GraphicsContext* IMBitmapContextCurrent();
IMImagePtr IMBitmapContextImage();
void IMBitmapContextEnd();

} // namespace qx::imaging
