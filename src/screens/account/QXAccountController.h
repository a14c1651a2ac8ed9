#pragma once
#include "platform/ui/WindowController.h"

#include <QString>

#include <memory>

class QLabel;
class QPushButton;
class QXCommonAddWindowController;

namespace qx::ui {
class Alert;
}

// The account centre's account page: user name, nickname, SMS count and number; changing the
// nickname; logging out (after a confirmation, through the application's one logout); and
// how to have the account deleted (the customer-service number, a user default).
class QXAccountController : public qx::ui::ViewController {
public:
    static constexpr int kLogoutTag = 101, kDeletionTag = 102;
    // The user default holding the customer-service telephone number (set in the program's
    // settings or for a run: -CustomerServicePhone NUMBER). There is no built-in number.
    static constexpr const char* kServicePhoneKey = "CustomerServicePhone";
    // The account-deletion notice: with the number when one is set, without it otherwise.
    static QString deletionNotice();

    QXAccountController();
    ~QXAccountController() override;

    // Fills the labels from the stored account.
    void reloadAccountData();
    void updateNicknameEvent();
    void logoutEvent(int tag);

    QLabel* phoneLab() const { return phoneLab_; }
    QLabel* nicknameLab() const { return nicknameLab_; }
    QLabel* smsCountLab() const { return smsCountLab_; }
    QLabel* smsPhoneLab() const { return smsPhoneLab_; }
    QPushButton* nicknameBtn() const { return nicknameBtn_; }
    QPushButton* logoutBtn() const { return logoutBtn_; }
    QPushButton* deletionBtn() const { return deletionBtn_; }
    QXCommonAddWindowController* nicknameSheet() const { return nicknameSheet_.get(); }
    qx::ui::Alert* alert() const { return alert_.get(); }

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;

private:
    QLabel* phoneLab_ = nullptr;
    QLabel* nicknameLab_ = nullptr;
    QLabel* smsCountLab_ = nullptr;
    QLabel* smsPhoneLab_ = nullptr;
    QPushButton* nicknameBtn_ = nullptr;
    QPushButton* logoutBtn_ = nullptr;
    QPushButton* deletionBtn_ = nullptr;
    std::unique_ptr<QXCommonAddWindowController> nicknameSheet_;
    std::shared_ptr<qx::ui::Alert> alert_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
