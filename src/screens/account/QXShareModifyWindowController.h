#pragma once
#include "platform/ui/WindowController.h"

#include <functional>
#include <memory>
#include <string>

class QXPageHost;
class QXShareDetailsController;
class QXShareModel;
class QXShareModifyController;

// The share sheet: the editor of a share (new or existing) or its details, moving between the
// two inside one sheet. The caller's record is copied and never changed; `shareModel` is the
// share as the server last confirmed it. After each successful save `shareModifyBlock` runs,
// after a cancelled share `shareDetailsBlock` (then the sheet ends); closing ends the sheet.
class QXShareModifyWindowController : public qx::ui::WindowController {
public:
    QXShareModifyWindowController(const QXShareModel& share, bool isDetails);
    ~QXShareModifyWindowController() override;

    // The editor of a new share of a note: public and permanent until the user picks otherwise.
    // `noteType` is the note's kind on the wire ("common_note", "todo_note", "timeline_note").
    static std::unique_ptr<QXShareModifyWindowController>
    newShareOfNote(const std::string& noteId, const std::string& title,
                   const std::string& noteType);

    std::function<void()> shareModifyBlock;
    std::function<void()> shareDetailsBlock;

    const QXShareModel& shareModel() const { return *share_; }
    // The page shown now, when it is of that kind.
    std::shared_ptr<QXShareModifyController> editor() const;
    std::shared_ptr<QXShareDetailsController> details() const;

protected:
    QWidget* loadWindow() override;

private:
    void showEditor();
    void showDetails();
    void end();

    std::shared_ptr<QXShareModel> share_;
    bool isDetails_;
    // The pages of the sheet; the host is ours, not its window's (it is no child of it).
    std::unique_ptr<QXPageHost> host_;
};
