#pragma once
#include "platform/ui/WindowController.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <string>

class QTableView;
class QXCommonAddWindowController;
class QXDeviceCell;
class QXDeviceListModel;
class QXPromptWindowController;
class QXScrollView;

// The account centre's devices page: the devices signed in to the account, as the server
// lists them. The list is fetched when the page loads and again each time it is shown (other
// devices sign in while the account centre stays open), unless a fetch made since it was last
// hidden is still on its way. A device can be renamed (only its row changes) or, unless it is
// this one, removed after a confirmation (its sessions end; the list is fetched again).
// Refusals show the server's message; rows are named by device id.
class QXDeviceController : public qx::ui::ViewController {
public:
    static constexpr const char* kDeleteQuestion = "确定删除吗？删除后登录需安全验证。";

    QXDeviceController();
    ~QXDeviceController() override;

    void loadLoginDeviceData();
    // Fetches the list again unless a fetch made since the page was last hidden is still on
    // its way (the page is shown, or its tab pressed while it is shown).
    void refreshLoginDeviceData();
    // Row actions: 1 remove (asks first), 2 rename (asks the name).
    void deviceEvent(const std::string& deviceId, int action);
    void renameDevice(const std::string& deviceId, const QString& name);
    void deleteDevice(const std::string& deviceId);

    QXDeviceListModel* listModel() const { return model_; }
    QTableView* tableView() const { return tableView_; }
    QXPromptWindowController* prompt() const { return prompt_.get(); }
    QXCommonAddWindowController* nameSheet() const { return nameSheet_.get(); }

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;

private:
    QXDeviceListModel* model_ = nullptr;
    QXDeviceCell* cell_ = nullptr;
    QXScrollView* scrollView_ = nullptr;
    QTableView* tableView_ = nullptr;
    std::unique_ptr<QXPromptWindowController> prompt_;
    std::unique_ptr<QXCommonAddWindowController> nameSheet_;
    // List fetches by number: the last made, the last answered (whatever the answer) and the
    // one whose list is shown, so that a late answer never replaces a newer list.
    std::uint64_t listFetched_ = 0;
    std::uint64_t listAnswered_ = 0;
    std::uint64_t listShown_ = 0;
    bool hiddenSinceFetch_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
