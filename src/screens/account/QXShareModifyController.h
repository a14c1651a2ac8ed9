#pragma once
#include "platform/ui/WindowController.h"

#include <QString>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;
class QWidget;
class QXShareModel;
class QXTextField;

// The share editor: validity (tags 101-104: 1, 7, 30 days, permanent) and mode (201 private
// with a four-character access password, 202 public) of one share. It edits its own copy of
// the record; the record given stays as the server has it until a save succeeds. Saving
// creates the share (no share_id yet) or modifies it, one request at a time; a success hands
// the saved record to `saved`.
class QXShareModifyController : public qx::ui::ViewController {
public:
    static constexpr int kOneDayTag = 101, kSevenDaysTag = 102, kThirtyDaysTag = 103,
                         kPermanentTag = 104, kPrivateTag = 201, kPublicTag = 202;

    explicit QXShareModifyController(const QXShareModel& share);
    ~QXShareModifyController() override;

    std::function<void(std::shared_ptr<QXShareModel> saved)> saved;
    std::function<void()> closed;

    void expireEvent(int tag);
    void shareModeEvent(int tag);
    void completeEvent();
    void closeEvent();

    // The record as edited so far (not sent yet).
    const QXShareModel& draft() const { return *draft_; }
    QPushButton* button(int tag);
    int expireTag() const { return expireTag_; }
    int modeTag() const { return modeTag_; }
    QXTextField* passwordTF() const { return passwordTF_; }
    QWidget* privateView() const { return privateView_; }
    QPushButton* completeBtn() const { return completeBtn_; }
    QLabel* titleLab() const { return titleLab_; }
    bool isSaving() const { return saving_; }

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;

private:
    void highlight(int oldTag, int newTag);
    void refreshCompleteState();

    std::shared_ptr<QXShareModel> draft_;
    int expireTag_ = 0, modeTag_ = 0;
    bool saving_ = false;
    QLabel* titleLab_ = nullptr;
    QWidget* privateView_ = nullptr;
    QXTextField* passwordTF_ = nullptr;
    QPushButton* completeBtn_ = nullptr;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
