/*
 * Wraps the calling thread's bitmap drawing context and builds a renderer on it that begins a
 * context, runs the caller's drawing, takes the image and ends the context.
 */
#include "imaging/coders/IMGraphicsImageRenderer.h"

#include "platform/image/Screen.h"

namespace qx::imaging {

IMGraphicsImageRendererFormat::IMGraphicsImageRendererFormat() : scale(Screen::mainScale()) {}

bool IMBitmapContextBegin(bool opaque, Size size, double scale) {
    return qx::gui::bitmapContextBegin(opaque, size, scale);
}
bool IMBitmapContextBeginUnscaled(Size size) {
    return IMBitmapContextBegin(false, size, 1);
}
qx::gui::GraphicsContext* IMBitmapContextCurrent() {
    return qx::gui::bitmapContextCurrent();
}
IMImagePtr IMBitmapContextImage() {
    return qx::gui::bitmapContextImage();
}
void IMBitmapContextEnd() {
    qx::gui::bitmapContextEnd();
}

IMImagePtr IMGraphicsImageRenderer::imageWithActions(const Actions& actions) const {
    // Nothing was begun on failure, so this return must skip the matching end.
    if (!IMBitmapContextBegin(format.opaque, size, format.scale)) return nullptr;
    qx::gui::GraphicsContext* context = IMBitmapContextCurrent();
    if (actions) actions(*context);
    // The image has to be taken before the context ends.
    IMImagePtr image = IMBitmapContextImage();
    IMBitmapContextEnd();
    return image;
}

} // namespace qx::imaging
