#pragma once
#include "platform/ui/WindowController.h"
#include "screens/interfaces/QXScreenProtocols.h"

#include <string>

class QPushButton;

// The prompt offering a newer version, begun by the home window as a sheet: "更新" opens the
// application's page in the store in the browser and leaves the prompt open; "取消" closes it.
class QXUpdateApplicationWindowController : public qx::ui::WindowController,
                                            public QXUpdateApplicationWindowControllerProtocol {
public:
    // The user default holding the store's application-page address; "%@" stands for the
    // application's store identifier.
    static constexpr const char* kStorePageFormatKey = "StoreApplicationPageFormat";
    static constexpr const char* kDefaultStorePageFormat = "https://apps.apple.com/app/id%@";

    QXUpdateApplicationWindowController();

    QWidget* window() override { return WindowController::window(); }
    static std::string storePageURL();
    void updateBtnEvent();
    void cancelBtnEvent();

    QPushButton* updateBtn() const { return updateBtn_; }
    QPushButton* cancelBtn() const { return cancelBtn_; }

protected:
    QWidget* loadWindow() override;

private:
    QPushButton* updateBtn_ = nullptr;
    QPushButton* cancelBtn_ = nullptr;
};
