#pragma once
#include "platform/ui/WindowController.h"

#include <string>

class QLabel;
class QPushButton;

// The account centre's about page: this build's version and five pages of the service's web
// site (tags 101 contact, 102 help, 103 downloads, 104 user agreement, 105 privacy policy),
// opened in the user's browser.
class QXAbountController : public qx::ui::ViewController {
public:
    QXAbountController();

    // The address of the page of that tag ("" for another tag).
    static std::string pageURL(int tag);
    void abountEvent(int tag);

    QLabel* versionLab() const { return versionLab_; }
    QPushButton* linkButton(int tag);

protected:
    QWidget* loadView() override;

private:
    QLabel* versionLab_ = nullptr;
};
