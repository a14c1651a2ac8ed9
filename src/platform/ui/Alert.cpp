#include "platform/ui/Alert.h"

#include "platform/ui/AlertSheetBox.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>

#include <memory>

namespace qx::ui {

Alert::Alert() = default;

Alert::~Alert() {
    if (box_) box_->deleteLater();
}

void Alert::addButtonWithTitle(const QString& title) {
    titles_.push_back(title);
}

void Alert::beginSheetModalForWindow(QWidget* window, std::function<void(ModalResponse)> handler) {
    if (box_) box_->deleteLater();
    auto* box = new AlertSheetBox(window, style_ == Style::Critical ? AlertSheetBox::Icon::Critical
                                          : style_ == Style::Informational
                                              ? AlertSheetBox::Icon::Informational
                                              : AlertSheetBox::Icon::Warning);
    box_ = box;
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setText(messageText_);
    box->setInformativeText(informativeText_);
    std::vector<QString> titles = titles_;
    if (titles.empty()) titles.push_back(QStringLiteral("确定"));
    // The first button is the rightmost, as on the program's prompts ("取消" left, "确定"
    // right): the buttons are added from the last to the first.
    std::vector<QAbstractButton*> buttons(titles.size(), nullptr);
    for (size_t i = titles.size(); i-- > 0;) {
        QPushButton* button = box->addButton(titles[i], QMessageBox::ActionRole);
        buttons[i] = button;
        if (i == 0) box->setDefaultButton(button);
        if (titles[i] == QStringLiteral("Cancel") || titles[i] == QStringLiteral("取消"))
            box->setEscapeButton(button);
    }
    auto pending = std::make_shared<std::function<void(ModalResponse)>>(std::move(handler));
    auto answer = [pending](ModalResponse code) {
        auto h = std::move(*pending);
        *pending = nullptr;
        if (h) h(code);
    };
    QObject::connect(box, &QMessageBox::buttonClicked, box, [answer, buttons](QAbstractButton* b) {
        for (size_t i = 0; i < buttons.size(); ++i)
            if (buttons[i] == b) return answer(AlertFirstButtonReturn + ModalResponse(i));
        answer(ModalResponseCancel);
    });
    // Closed without a button (or destroyed with its window): the handler still runs once.
    QObject::connect(box, &QObject::destroyed, [answer] { answer(ModalResponseCancel); });
    if (!window) {
        box->setWindowModality(Qt::ApplicationModal);
        box->open();
        return;
    }
    // Over a window the box holds the window's input itself as it shows (see AlertSheetBox):
    // no Qt modality, which QDialog::open would set.
    box->show();
    box->raise();
    box->activateWindow();
}

} // namespace qx::ui
