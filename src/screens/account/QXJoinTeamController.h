#pragma once
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;
class QXCommonAddNameField;

// The join-team form: the invitation code, an error line under it, "取消" and "加入". The join
// button is enabled only while a code is typed and no join is under way; Return joins,
// Shift+Return breaks the line. A joined note is stored, "JOINTEAMRELOAD" is posted with its
// kind, and `finished` runs; a refused code shakes the form and shows "团签邀请错误", keeping
// the code for another try.
class QXJoinTeamController : public QWidget {
public:
    static constexpr int kWidth = 360, kHeight = 230;
    static constexpr const char* kReloadNotification = "JOINTEAMRELOAD";
    // The toast when the joined note could not be stored on this device.
    static constexpr const char* kStoreFailedMessage = "团签便签保存失败，请重试";

    explicit QXJoinTeamController(QWidget* parent = nullptr);
    ~QXJoinTeamController() override;

    void completeEvent();
    void cancelEvent();
    // Called once the sheet should end (joined or cancelled).
    std::function<void()> finished;

    QXCommonAddNameField* teamCodeTF() const { return teamCodeTF_; }
    QLabel* hintTF() const { return hintTF_; }
    QPushButton* completeBtn() const { return completeBtn_; }
    QPushButton* cancelBtn() const { return cancelBtn_; }
    bool isJoining() const { return joining_; }

private:
    void refreshCompleteState();

    QXCommonAddNameField* teamCodeTF_;
    QLabel* hintTF_;
    QPushButton* completeBtn_;
    QPushButton* cancelBtn_;
    bool joining_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
