#pragma once
#include "screens/interfaces/QXScreenProtocols.h"

#include <functional>
#include <memory>

// The factories of the screens the home window hosts and opens. A screen library sets its
// factory at start-up; a factory left empty means the screen is not part of this program, and
// the home window shows its tab button or menu row disabled. Tests set recorders.
struct QXScreenRegistry {
    template <class T> using Factory = std::function<std::unique_ptr<T>()>;

    Factory<QXCommonControllerProtocol> commonController;
    Factory<QXTodoControllerProtocol> todoController;
    Factory<QXTimelineControllerProtocol> timelineController;
    Factory<QXMineWindowControllerProtocol> mineWindowController;
    Factory<QXShareWindowControllerProtocol> shareWindowController;
    Factory<QXRecycleWindowControllerProtocol> recycleWindowController;
    Factory<QXJoinTeamWindowControllerProtocol> joinTeamWindowController;
    Factory<QXUpdateApplicationWindowControllerProtocol> updateApplicationWindowController;

    // The program's registry (main thread only).
    static QXScreenRegistry& shared();
};
