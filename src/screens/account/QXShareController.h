#pragma once
#include "platform/foundation/Value.h"
#include "platform/ui/WindowController.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <string>

class QLabel;
class QPushButton;
class QTableView;
class QXPageNumberView;
class QXPopMenuView;
class QXPromptWindowController;
class QXScrollView;
class QXShareCell;
class QXShareListModel;
class QXShareModifyWindowController;

// "My shares": the user's share links twenty a page, straight from the server, filtered by
// state. Rows can be ticked (and cancelled together), opened in the share sheet's details or
// editor, copied, or cancelled one by one. Only the reply to the latest page request is shown;
// an emptied last page moves to the last page that still has shares.
class QXShareController : public qx::ui::ViewController {
public:
    static constexpr std::int64_t kLimit = 20;

    QXShareController();
    ~QXShareController() override;

    // Requests the current page of the current filter.
    void loadShareData();
    // The reply to the request for `page` (`retry`: the request was the one retry after a page
    // without rows). Public so that replies a server should never send can be tried.
    void pageDidLoad(std::int64_t page, bool retry, const qx::Value& reply);
    // Reads page 1 of the current filter again (each time the list is shown anew).
    void reloadFirstPage();
    // The pager chose a page.
    void selectPage(std::int64_t page);
    // Opens the filter menu; choosing a title filters from page 1.
    QXPopMenuView* filterEvent();
    void chooseFilter(const QString& title);
    // The select-all button was pressed (its new state given).
    void checkEvent(bool on);
    void shareCancelEvent();
    // A row operation ("选择", "详情", "编辑", "复制", "取消") on the share with this id.
    void shareOperate(const std::string& shareId, const QString& title);

    std::int64_t page() const { return page_; }
    QString filterTitle() const;
    QXShareListModel* listModel() const { return model_; }
    QTableView* tableView() const { return tableView_; }
    QXPageNumberView* pageNumberView() const { return pageNumberView_; }
    QPushButton* checkBtn() const { return checkBtn_; }
    QPushButton* batchCancelBtn() const { return batchCancelBtn_; }
    QPushButton* filterBtn() const { return filterBtn_; }
    // The image name the select-all button shows.
    QString checkImageName() const;
    QXShareModifyWindowController* shareSheet() const { return sheet_.get(); }
    QXPromptWindowController* prompt() const { return prompt_.get(); }

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;

private:
    void requestPage(bool retry);
    void applyPage(std::int64_t page, std::int64_t count);
    void refreshCheckButton();
    void confirmCancel(std::function<void()> confirmed);
    void openSheet(const std::string& shareId, bool details);

    std::int64_t page_ = 1;
    // The page the list shows (the last page whose reply had rows, or page 1).
    std::int64_t shownPage_ = 1;
    std::uint64_t generation_ = 0;
    QString filter_ = QStringLiteral("全部");
    QXShareListModel* model_ = nullptr;
    QXShareCell* cell_ = nullptr;
    QXScrollView* scrollView_ = nullptr;
    QTableView* tableView_ = nullptr;
    QXPageNumberView* pageNumberView_ = nullptr;
    QPushButton* checkBtn_ = nullptr;
    QPushButton* batchCancelBtn_ = nullptr;
    QPushButton* filterBtn_ = nullptr;
    QWidget* filterView_ = nullptr;
    std::unique_ptr<QXShareModifyWindowController> sheet_;
    std::unique_ptr<QXPromptWindowController> prompt_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
