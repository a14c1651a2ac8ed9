#pragma once
#include "ui_support/ScreenGallery.h"

#include <vector>

using NotesGalleryScene = ScreenGalleryScene;

// The views to render, set up with sample content.
std::vector<NotesGalleryScene> notesGalleryScenes();
// The common notes screen's scenes (over notes stored in a temporary HOME).
std::vector<NotesGalleryScene> commonScreenScenes();
// The timeline screen's scenes (a local account on a temporary HOME, its tables seeded).
std::vector<NotesGalleryScene> timelineGalleryScenes();
