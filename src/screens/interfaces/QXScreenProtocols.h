#pragma once
#include <cstdint>
#include <functional>

class QWidget;
namespace qx {
class Value;
}

// What the home window needs of each screen it hosts (the three tabs) or opens (the secondary
// windows). The screen libraries implement them; the shell reaches them only through these,
// created by the factories of QXScreenRegistry. All calls on the main thread.

// Tab 0: the common notes screen.
class QXCommonControllerProtocol {
public:
    virtual ~QXCommonControllerProtocol() = default;
    // The tab's view; the home window places it in its tab view (which then owns it).
    virtual QWidget* view() = 0;
    // Re-reads the notes from the local database and redraws.
    virtual void searchCommonData() = 0;
};

// Tab 1: the to-do screen.
class QXTodoControllerProtocol {
public:
    virtual ~QXTodoControllerProtocol() = default;
    virtual QWidget* view() = 0;
    virtual void searchTodoData() = 0;
};

// Tab 2: the timeline screen.
class QXTimelineControllerProtocol {
public:
    virtual ~QXTimelineControllerProtocol() = default;
    virtual QWidget* view() = 0;
    virtual void searchTimelineData() = 0;
};

// The account centre window (account page 0, about page 1).
class QXMineWindowControllerProtocol {
public:
    virtual ~QXMineWindowControllerProtocol() = default;
    virtual QWidget* window() = 0;
    // The page shown: its mine controller's selectIndex.
    virtual void setSelectIndex(std::int64_t index) = 0;
};

// The window listing the user's shares.
class QXShareWindowControllerProtocol {
public:
    virtual ~QXShareWindowControllerProtocol() = default;
    virtual QWidget* window() = 0;
};

// The recycle-bin window; its callback reports 2 after a restore and 1 when it closes.
class QXRecycleWindowControllerProtocol {
public:
    virtual ~QXRecycleWindowControllerProtocol() = default;
    virtual QWidget* window() = 0;
    virtual void setRecycleBlock(std::function<void(std::int64_t type)> block) = 0;
};

// The join-team sheet, begun on the home window.
class QXJoinTeamWindowControllerProtocol {
public:
    virtual ~QXJoinTeamWindowControllerProtocol() = default;
    virtual QWidget* window() = 0;
};

// The sheet offering a newer version of the application, begun on the home window.
class QXUpdateApplicationWindowControllerProtocol {
public:
    virtual ~QXUpdateApplicationWindowControllerProtocol() = default;
    virtual QWidget* window() = 0;
    // The store's version reply that offered the version (it may name the download), given
    // before the window is first used.
    virtual void setVersionReply(const qx::Value& reply) { (void)reply; }
};
