// Renders the notes screens' views into PNG files named <scene>@<ratio>x.png after the device
// pixel ratio of the run (QT_SCALE_FACTOR=2 gives @2x), for a person to look at.
// Usage: qx_screens_notes_gallery <output folder>
#include "NotesGalleryScenes.h"

int main(int argc, char** argv) {
    return runScreenGallery(argc, argv, QDate(2025, 3, 10), {[] { return notesGalleryScenes(); }});
}
