#pragma once
#include "platform/ui/WindowController.h"

#include <QPointer>
#include <QString>

#include <memory>
#include <string>

class CountDownButton;
class QAbstractButton;
class QLineEdit;
class QXAccountPageController;
namespace qx::ui {
class Alert;
}

// What a page asks of the login window that hosts it.
class QXAccountPageHost {
public:
    virtual ~QXAccountPageHost() = default;
    // Makes the page the window's content (the page shown before is dropped by the window
    // unless a page keeps it as its nextController).
    virtual void setContentViewController(std::shared_ptr<QXAccountPageController> page) = 0;
    virtual QWidget* window() = 0;
};

// One page of the login window (sign-in, sign-up, password reset): the services all three
// share. The window owns the page shown; a page keeps the page to return to in nextController.
// Request completions hold the page weakly, so a page that is gone ignores its late replies.
class QXAccountPageController : public qx::ui::ViewController,
                                public std::enable_shared_from_this<QXAccountPageController> {
public:
    explicit QXAccountPageController(std::string nibName);
    ~QXAccountPageController() override;

    // The page to return to (the sign-in page, for the sign-up and reset pages).
    std::shared_ptr<QXAccountPageController> nextController;
    // A page that returned here has just signed up or reset the password of `account`: the
    // page offers it for the next step (the sign-in page fills its account field).
    virtual void accountWasSet(const QString& account) { (void)account; }

    // The window hosting the page; nullptr once the window is gone.
    QXAccountPageHost* host() const { return host_; }
    void setHost(QXAccountPageHost* host) { host_ = host; }
    QWidget* hostWindow() const;

    // An account is a mobile number or a mail address.
    static bool isValidAccount(const QString& account);
    // Exactly four characters, any characters.
    static bool isValidCode(const QString& code);
    static bool isValidPassword(const QString& password);

    // The page's single-button critical alert ("确定"), as a sheet on the login window.
    void showAlert(const QString& message);
    // The toast over the login window.
    static void showToast(const QString& message);
    // Opens a page of the service's web site ("" is its home page).
    static void openWebPage(const std::string& path);

protected:
    // Makes `page` the window's content, with this page as the one to return to.
    void presentPage(const std::shared_ptr<QXAccountPageController>& page);
    // Shows nextController again; this page is then dropped by the window.
    void returnToNextController();

    // Requests a code for the account: `codeBtn` is disabled while the request runs and, on
    // success, counts down from 60 ("%ds"), then reads "重新获取" and is enabled again; a
    // failure leaves it enabled. `onSent` runs on success before the count-down starts.
    void requestCode(CountDownButton* codeBtn, const QString& account,
                     std::function<void()> onSent = nullptr);
    // Ends a running count-down at once: "重新获取", enabled.
    static void stopCountDown(CountDownButton* codeBtn);
    // Return (or Enter) anywhere in the page runs `action`, as a form's default button does:
    // in a field, on the agreement box, wherever the focus is.
    void setReturnAction(std::function<void()> action);

    // A weak handle on this page for request completions.
    std::weak_ptr<QXAccountPageController> weakPage() { return weak_from_this(); }

private:
    QXAccountPageHost* host_ = nullptr;
    std::unique_ptr<qx::ui::Alert> alert_;
};

// Disables a button while its request runs; `release` enables it again (once).
class QXBusyButton {
public:
    // False (and nothing changes) when the button is already busy: the press sends nothing.
    static bool begin(QAbstractButton* button);
    static void end(QAbstractButton* button);
    static bool isBusy(const QAbstractButton* button);
};
