#pragma once
#include "platform/ui/Sheet.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <string>

namespace qx::ui {

// Owns one top-level window. The window is built on first use by loadWindow(), our code
// standing in for the nib named windowNibName() (see docs/ui.md); windowDidLoad() then runs
// once. Outlets are members of the subclass that loadWindow fills in.
class WindowController {
public:
    explicit WindowController(std::string windowNibName = {});
    virtual ~WindowController();
    WindowController(const WindowController&) = delete;
    WindowController& operator=(const WindowController&) = delete;

    const std::string& windowNibName() const { return nibName_; }
    // The window, loaded on first access; owned by the controller.
    QWidget* window();
    bool isWindowLoaded() const { return window_ != nullptr; }
    void showWindow();
    void close();

    // Shows the window as a sheet of `parentWindow`; `completion` runs once with the code.
    void beginSheet(QWidget* parentWindow, Sheet::Completion completion = {});
    // Ends the sheet with the code (no effect unless shown as a sheet).
    void endSheet(ModalResponse returnCode);

protected:
    // Builds the window's view tree; the default makes an empty window.
    virtual QWidget* loadWindow();
    virtual void windowDidLoad() {}

private:
    std::string nibName_;
    QPointer<QWidget> window_;
};

// Owns one view, built on first use by loadView() (the view's nib in code); viewDidLoad() runs
// once after. The view is owned by the controller until it is placed in a parent widget.
class ViewController {
public:
    explicit ViewController(std::string nibName = {});
    virtual ~ViewController();
    ViewController(const ViewController&) = delete;
    ViewController& operator=(const ViewController&) = delete;

    const std::string& nibName() const { return nibName_; }
    QWidget* view();
    bool isViewLoaded() const { return view_ != nullptr; }

protected:
    virtual QWidget* loadView();
    virtual void viewDidLoad() {}

private:
    std::string nibName_;
    QPointer<QWidget> view_;
};

} // namespace qx::ui
