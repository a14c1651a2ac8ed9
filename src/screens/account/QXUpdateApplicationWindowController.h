#pragma once
#include "platform/ui/WindowController.h"
#include "screens/interfaces/QXScreenProtocols.h"

#include <string>

class QLabel;
class QPushButton;

// The prompt offering a newer version, begun by the home window as a sheet. "更新" opens the
// download address of this system's build in the browser and leaves the prompt open; "取消"
// closes it. The address is the one the version reply names ("download_url" of its first
// result), else the user default "ApplicationDownloadURL"; with neither (or one that is not
// http or https) the prompt only tells that a new version exists and offers "知道了", never a
// button that cannot work.
class QXUpdateApplicationWindowController : public qx::ui::WindowController,
                                            public QXUpdateApplicationWindowControllerProtocol {
public:
    static constexpr const char* kDownloadURLKey = "ApplicationDownloadURL";

    QXUpdateApplicationWindowController();

    QWidget* window() override { return WindowController::window(); }
    void setVersionReply(const qx::Value& reply) override;
    // The address "更新" opens for this reply; empty when there is none to open.
    static std::string downloadURL(const qx::Value& versionReply);
    const std::string& downloadURL() const { return downloadURL_; }
    void updateBtnEvent();
    void cancelBtnEvent();

    // Null when there is no address to open.
    QPushButton* updateBtn() const { return updateBtn_; }
    QPushButton* cancelBtn() const { return cancelBtn_; }
    QLabel* textLab() const { return textLab_; }

protected:
    QWidget* loadWindow() override;

private:
    std::string downloadURL_;
    QPushButton* updateBtn_ = nullptr;
    QPushButton* cancelBtn_ = nullptr;
    QLabel* textLab_ = nullptr;
};
