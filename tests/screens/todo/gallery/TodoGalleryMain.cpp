// Renders the to-do screens' views into PNG files named <scene>@<ratio>x.png after the device
// pixel ratio of the run (QT_SCALE_FACTOR=2 gives @2x), for a person to look at.
// Usage: qx_screens_todo_gallery <output folder>
#include "TodoGallery.h"

std::vector<TodoGalleryScenes>& todoGalleryMakers() {
    static std::vector<TodoGalleryScenes> makers;
    return makers;
}

int main(int argc, char** argv) {
    return runScreenGallery(argc, argv, QDate(2026, 1, 5), todoGalleryMakers());
}
