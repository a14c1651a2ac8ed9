#pragma once
#include "shell/QXHomeController.h"

// What the home controller's parts share: the weak handle the refresh chain, the timers and the
// screens' callbacks hold instead of the controller itself.
struct QXHomeController::Anchor {
    QXHomeController* controller = nullptr;
};
