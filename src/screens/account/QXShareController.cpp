/*
 * Shows the user's shares page by page and runs the actions on them. Page changes, filter changes
 * and finished cancellations set page_ or filter_ as needed and then go through requestPage, whose
 * reply reaches the model, the pager and the select-all button through pageDidLoad. Cancelling
 * asks first in a prompt, while details and editing open a sheet that reloads the page when it
 * reports back. Callbacks that can outlive the controller hold a weak pointer to alive_ and do
 * nothing once it has expired.
 */
#include "screens/account/QXShareController.h"

#include "platform/ui/Sheet.h"
#include "screens/account/QXRowClicks.h"
#include "screens/account/QXShareCell.h"
#include "screens/account/QXShareListModel.h"
#include "screens/account/QXShareModifyWindowController.h"
#include "screens/account/QXSharePageStyle.h"
#include "screens/account/QXShareTexts.h"
#include "sync/QXShareRequestModel.h"
#include "sync/QXShellHooks.h"
#include "widgets/QXListTable.h"
#include "widgets/QXPageNumberView.h"
#include "widgets/QXPopMenuView.h"
#include "widgets/QXPromptWindowController.h"
#include "widgets/QXScrollView.h"
#include "widgets/QXToastView.h"
#include "widgets/QXWidgetColors.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace {

// Menu title and the state value sent to the server. The title is the key: filter_ holds one of
// these, so its initial value in the header must stay in this table, or requestPage would send an
// empty state.
const std::pair<const char*, const char*> kFilters[] = {
    {"全部", "all"}, {"未失效", "valid"}, {"已失效", "expired"}, {"便签已删除", "note_deleted"}};

QLabel* columnTitle(QWidget* parent, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setStyleSheet(QStringLiteral("color: #999999; font-size: 12px;"));
    return label;
}

} // namespace

QXShareController::QXShareController() : ViewController("QXShareController") {}

// Callbacks test whether their weak pointer still locks. alive_ is the last member declared and so
// the first destroyed, which means a block fired while prompt_ or sheet_ is being torn down
// already finds it expired. Keep it last.
QXShareController::~QXShareController() {
    *alive_ = false;
}

// Only builds and connects the widgets; viewDidLoad gives them their first contents and sends the
// first request.
QWidget* QXShareController::loadView() {
    using namespace qx::sharestyle;
    auto* view = new QWidget;
    view->setObjectName("QXShareView");
    view->setAttribute(Qt::WA_StyledBackground);
    qx::sharestyle::paintWhite(view);
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(24, 16, 24, 12);
    column->setSpacing(10);

    auto* top = new QWidget(view);
    auto* topRow = new QHBoxLayout(top);
    topRow->setContentsMargins(0, 0, 0, 0);
    auto* title = new QLabel(QStringLiteral("我的分享"), top);
    title->setStyleSheet(QStringLiteral("color: #333333; font-size: 18px; font-weight: 600;"));
    topRow->addWidget(title);
    topRow->addStretch();
    filterView_ = new QWidget(top);
    auto* filterRow = new QHBoxLayout(filterView_);
    filterRow->setContentsMargins(0, 0, 0, 0);
    filterBtn_ = new QPushButton(filterView_);
    filterBtn_->setObjectName("filterLab");
    filterBtn_->setFixedSize(120, 30);
    filterBtn_->setCursor(Qt::PointingHandCursor);
    filterBtn_->setStyleSheet(
        QStringLiteral("QPushButton { border: 1px solid #DDDDDD; border-radius: 6px;"
                       " color: #333333; background: #FFFFFF; font-size: 13px;"
                       " text-align: left; padding-left: 12px; }"));
    // view is the connection's context object, so the connection ends when the view is destroyed.
    QObject::connect(filterBtn_, &QPushButton::clicked, view, [this] { filterEvent(); });
    filterRow->addWidget(filterBtn_);
    topRow->addWidget(filterView_);
    batchCancelBtn_ = makePlainButton(top, QStringLiteral("取消分享"));
    batchCancelBtn_->setFixedHeight(30);
    QObject::connect(batchCancelBtn_, &QPushButton::clicked, view, [this] { shareCancelEvent(); });
    topRow->addWidget(batchCancelBtn_);
    column->addWidget(top);

    auto* header = new QWidget(view);
    header->setFixedHeight(32);
    // The select-all box sits over the rows' tick boxes; its name is its tooltip, so the
    // column titles can stand over their columns.
    checkBtn_ = new QPushButton(header);
    checkBtn_->setObjectName("checkBtn");
    checkBtn_->setToolTip(QStringLiteral("全选"));
    checkBtn_->setAccessibleName(QStringLiteral("全选"));
    checkBtn_->setCheckable(true);
    checkBtn_->setFlat(true);
    checkBtn_->setCursor(Qt::PointingHandCursor);
    checkBtn_->setStyleSheet(
        QStringLiteral("QPushButton { border: none; background: transparent; }"));
    checkBtn_->setIconSize(QSize(16, 16));
    // clicked comes from the user's press, not from setChecked, so refreshCheckButton can set the
    // state without coming back into checkEvent.
    QObject::connect(checkBtn_, &QPushButton::clicked, view, [this](bool on) { checkEvent(on); });
    auto* nameTitle = columnTitle(header, QStringLiteral("便签名称"));
    nameTitle->setObjectName("nameTitle");
    auto* timeTitle = columnTitle(header, QStringLiteral("创建时间"));
    auto* modeTitle = columnTitle(header, QStringLiteral("分享方式"));
    auto* stateTitle = columnTitle(header, QStringLiteral("状态"));
    column->addWidget(header);

    scrollView_ = new QXScrollView(view);
    model_ = new QXShareListModel(view);
    cell_ = new QXShareCell(view);
    tableView_ = QXListTable::makeList(scrollView_, model_, cell_);
    tableView_->setObjectName("shareTable");
    tableView_->setSelectionMode(QAbstractItemView::NoSelection);
    // Without tracking, mouse moves are reported only while a button is down, and the rows could
    // not follow the pointer to show their operations.
    tableView_->setMouseTracking(true);
    // The tick box ticks; an operation shown on the hovered row runs.
    QXRowClicks::install(tableView_, [this](const QModelIndex& index, const QRect& row, QPoint at) {
        const std::string id = index.data(QXShareCell::kShareIdRole).toString().toStdString();
        // Operations are tested first. Otherwise the whole strip left of the name ticks the row, x
        // 0 to 47, which is a larger target than the 16 pixel box.
        QString title = QXShareCell::operationAt(row, at);
        if (title.isEmpty() && at.x() < QXShareCell::nameX()) title = QStringLiteral("选择");
        if (!title.isEmpty()) shareOperate(id, title);
    });
    column->addWidget(scrollView_, 1);
    // The header's titles follow the table's columns.
    auto placeTitles = [this, view, header, nameTitle, timeTitle, modeTitle, stateTitle] {
        const int w = tableView_->viewport()->width();
        // The viewport and the header have different parents, so both are mapped to view and dx is
        // the shift between their left edges.
        const int dx = tableView_->viewport()->mapTo(view, QPoint(0, 0)).x() -
                       header->mapTo(view, QPoint(0, 0)).x();
        const QRect tick = QXShareCell::checkRect(QRect(0, 0, w, 32));
        // The tick box covers x 16 to 31 with its centre at 23, so the 24 wide button starts at dx
        // + 11 and lies evenly around it.
        checkBtn_->setGeometry(dx + tick.center().x() - 12, 0, 24, 32);
        nameTitle->setGeometry(dx + QXShareCell::nameX(), 0, 120, 32);
        timeTitle->setGeometry(dx + QXShareCell::timeX(w), 0, 120, 32);
        modeTitle->setGeometry(dx + QXShareCell::modeX(w), 0, 80, 32);
        stateTitle->setGeometry(dx + QXShareCell::stateX(w), 0, 80, 32);
    };
    // The column positions depend on the viewport's width, so they are worked out again at each
    // resize and show. Watching the viewport rather than the window also catches width changes
    // made by the layout alone.
    struct Resized : QObject {
        std::function<void()> block;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Resize || e->type() == QEvent::Show) block();
            return false;
        }
    };
    auto* resized = new Resized;
    // The block holds plain pointers to widgets under view; as a child of view, this object goes
    // away with them.
    resized->setParent(view);
    resized->block = placeTitles;
    tableView_->viewport()->installEventFilter(resized);

    pageNumberView_ = new QXPageNumberView(view);
    pageNumberView_->setFixedHeight(44);
    pageNumberView_->setPageNumberBlock([this](std::int64_t page) { selectPage(page); });
    column->addWidget(pageNumberView_);
    return view;
}

void QXShareController::viewDidLoad() {
    // Shares are made and cancelled elsewhere (the note screens, another device) while the
    // window is hidden: every showing after the first reads the first page again.
    struct Reshown : QObject {
        QXShareController* controller;
        bool hidden = false;
        bool eventFilter(QObject*, QEvent* e) override {
            // The first show comes with no hide before it and so sends nothing, because
            // loadShareData below already asks for the first page.
            if (e->type() == QEvent::Hide) hidden = true;
            if (e->type() == QEvent::Show && hidden) {
                hidden = false;
                controller->reloadFirstPage();
            }
            return false;
        }
    };
    auto* reshown = new Reshown;
    reshown->controller = this;
    reshown->setParent(view());
    view()->installEventFilter(reshown);

    filterBtn_->setText(filter_ + QStringLiteral("  ▾"));
    // An empty pager and an unticked box stand until the first reply arrives.
    pageNumberView_->pageNumberCount(0, kLimit, 1);
    refreshCheckButton();
    loadShareData();
}

QString QXShareController::filterTitle() const {
    return filter_;
}

void QXShareController::loadShareData() {
    requestPage(false);
}

void QXShareController::requestPage(bool retry) {
    view();
    std::string state;
    for (const auto& [title, value] : kFilters)
        if (filter_ == QString::fromUtf8(title)) state = value;
    // Only the newest request's reply is shown: an older one arriving late would put back a
    // page or a filter the user has left.
    const std::uint64_t generation = ++generation_;
    const std::int64_t page = page_;
    std::weak_ptr<bool> alive = alive_;
    QXShareRequestModel::loadSharePage(
        page, kLimit, state,
        [this, alive, generation, page, retry](const qx::Value& reply, bool ok) {
            // The lock must be tested first, since generation_ belongs to the controller. A failed
            // request leaves the rows and the shown page as they were.
            if (!alive.lock() || generation != generation_ || !ok) return;
            pageDidLoad(page, retry, reply);
        });
}

void QXShareController::pageDidLoad(std::int64_t page, bool retry, const qx::Value& reply) {
    auto read = QXShareListModel::pageFromReply(reply);
    // A reply that cannot be read as a page changes nothing.
    if (!read) return;
    // A page emptied under the pager (its last shares cancelled) moves to the last page that
    // still has shares. That is asked once: a server whose count keeps pointing at a page
    // without rows would otherwise be asked for ever, so after one retry the last page shown
    // stays.
    if (read->shares.empty() && page > 1 && read->count > 0) {
        if (retry) {
            // page_ goes back to the page on screen, so that the next reload asks for that one and
            // not for the page without rows.
            page_ = shownPage_;
            return;
        }
        // Rounds up to whole pages: when the only share on page 3 of 41 is cancelled, count is 40
        // and (40 + 19) / 20 gives page 2. Page 1, or a count of 0, does not come here and shows
        // an empty list.
        page_ = (read->count + kLimit - 1) / kLimit;
        return requestPage(true);
    }
    // The model must have its new rows before applyPage, which counts rows and ticks for the
    // select-all button.
    model_->setShares(std::move(read->shares));
    applyPage(page, read->count);
}

// The only place that moves shownPage_, so it changes just when a page's rows have been put into
// the model.
void QXShareController::applyPage(std::int64_t page, std::int64_t count) {
    shownPage_ = page;
    pageNumberView_->pageNumberCount(count, kLimit, page);
    checkBtn_->setChecked(false);
    refreshCheckButton();
}

void QXShareController::reloadFirstPage() {
    page_ = 1;
    loadShareData();
}

void QXShareController::selectPage(std::int64_t page) {
    // Only the lower end is limited. A page past the end that comes back without rows is corrected
    // in pageDidLoad.
    page_ = std::max<std::int64_t>(1, page);
    loadShareData();
}

QXPopMenuView* QXShareController::filterEvent() {
    QStringList titles;
    for (const auto& [title, value] : kFilters)
        titles << QString::fromUtf8(title);
    // The anchor is in view coordinates. The menu is laid over view()->rect(), which starts at 0,
    // 0, so the same numbers hold inside it.
    const QRect anchor(filterView_->mapTo(view(), QPoint(0, 0)), filterView_->size());
    std::weak_ptr<bool> alive = alive_;
    auto* menu = new QXPopMenuView(
        QRect(anchor.x(), anchor.y() + anchor.height() - 5, anchor.width(), 0), titles,
        [this, alive](const QString& title) {
            if (alive.lock()) chooseFilter(title);
        },
        view());
    menu->setGeometry(view()->rect());
    menu->show();
    menu->raise();
    return menu;
}

void QXShareController::chooseFilter(const QString& title) {
    bool known = false;
    for (const auto& [name, value] : kFilters)
        known = known || title == QString::fromUtf8(name);
    // A menu dismissed without a choice ("取消") leaves the filter and sends nothing.
    if (!known) return;
    filter_ = title;
    filterBtn_->setText(filter_ + QStringLiteral("  ▾"));
    // The old page number counted pages of the old filter, so a new one starts at page 1. Choosing
    // the current filter again also reloads.
    page_ = 1;
    loadShareData();
}

// Reads back the property that refreshCheckButton stores next to the icon, since a QIcon made from
// a pixmap carries no such name.
QString QXShareController::checkImageName() const {
    return checkBtn_->property("imageName").toString();
}

// Call this after each change to the rows or their ticks, because the button does not watch the
// model. With 20 rows, 20 ticks give On, 3 give Partial and 0 give Off.
void QXShareController::refreshCheckButton() {
    const std::size_t ticked = model_->selectArray().size();
    const std::size_t rows = model_->shares().size();
    QXShareCell::Check state = QXShareCell::Check::Off;
    // Without rows > 0 an empty list would match 0 == 0 and show as fully ticked.
    if (rows > 0 && ticked == rows)
        state = QXShareCell::Check::On;
    else if (ticked > 0)
        state = QXShareCell::Check::Partial;
    // Partial leaves the button unchecked, so the next press turns it on and ticks the remaining
    // rows.
    checkBtn_->setChecked(state == QXShareCell::Check::On);
    checkBtn_->setProperty("imageName", QString::fromLatin1(QXShareCell::checkImageName(state)));
    checkBtn_->setIcon(QIcon(QXShareCell::checkPixmap(state, view()->devicePixelRatioF())));
}

void QXShareController::checkEvent(bool on) {
    model_->selectAll(on);
    // The press has already toggled the button; this sets it from the real ticks, so on an empty
    // list it goes back to unchecked.
    refreshCheckButton();
}

// Shared by the single and the batch cancel; the request is sent only from confirmed. The prompt
// is kept in prompt_ because it must live on after this returns, and a new question replaces the
// previous one.
void QXShareController::confirmCancel(std::function<void()> confirmed) {
    prompt_ = std::make_unique<QXPromptWindowController>();
    prompt_->setContent(QString::fromUtf8(QXShareTexts::kCancelQuestion), QStringLiteral("确定"),
                        QStringLiteral("取消"));
    std::weak_ptr<bool> alive = alive_;
    prompt_->promptController()->doublePromptBlock = [alive, confirmed](long) {
        if (alive.lock()) confirmed();
    };
    prompt_->beginSheetModalForWindow(view()->window());
}

void QXShareController::shareCancelEvent() {
    if (model_->selectArray().empty()) {
        QXToastView::showTipMessageInWindow(QStringLiteral("请选择内容"));
        return;
    }
    // A copy, so the shares cancelled are those ticked when the question was asked, even if the
    // list reloads or ticks change before the answer.
    const std::vector<std::string> ids = model_->selectArray();
    std::weak_ptr<bool> alive = alive_;
    confirmCancel([this, alive, ids] {
        qx::Array shares;
        // Each id becomes its own dictionary, so two ticks send two entries with a share_id each.
        for (const std::string& id : ids)
            shares.push_back(qx::Value(qx::Dictionary{{"share_id", id}}));
        QXShareRequestModel::loadShareBatchDeleteShares(shares,
                                                        [this, alive](const qx::Value&, bool ok) {
                                                            if (!alive.lock() || !ok) return;
                                                            // A batch may empty several pages, so the list
                                                            // starts again at page 1. After a failure the rows
                                                            // and ticks stay.
                                                            page_ = 1;
                                                            loadShareData();
                                                        });
    });
}

// The titles come from QXShareCell::operations(), apart from "选择", which the row click handler in
// loadView supplies. An unknown title does nothing.
void QXShareController::shareOperate(const std::string& shareId, const QString& title) {
    // The click hands over an id rather than a row, so a share that is no longer in the model is
    // ignored.
    auto share = model_->shareWithId(shareId);
    if (!share) return;
    if (title == QStringLiteral("选择")) {
        model_->toggle(shareId);
        refreshCheckButton();
    } else if (title == QStringLiteral("详情")) {
        openSheet(shareId, true);
    } else if (title == QStringLiteral("编辑")) {
        // Only editing needs the note itself; details, copying and cancelling stay open for a
        // share whose note is deleted.
        if (share->is_note_deleted) {
            QXToastView::showTipMessageInWindow(QStringLiteral("便签已删除，无法编辑"));
            return;
        }
        openSheet(shareId, false);
    } else if (title == QStringLiteral("复制")) {
        QXShellHooks::current()->setPasteboardString(QXShareTexts::copyText(*share).toStdString());
    } else if (title == QStringLiteral("取消")) {
        std::weak_ptr<bool> alive = alive_;
        confirmCancel([this, alive, shareId] {
            QXShareRequestModel::loadShareDeleteShare_id(shareId,
                                                         [this, alive](const qx::Value&, bool ok) {
                                                             // Unlike the batch, this stays on the current page.
                                                             // If that was its last share, pageDidLoad moves to
                                                             // the last page that has some.
                                                             if (alive.lock() && ok)
                                                                 loadShareData();
                                                         });
        });
    }
}

void QXShareController::openSheet(const std::string& shareId, bool details) {
    auto share = model_->shareWithId(shareId);
    if (!share) return;
    // The sheet is given the share as the list has it now, and details chooses between showing and
    // editing. Assigning here destroys the sheet opened before.
    sheet_ = std::make_unique<QXShareModifyWindowController>(*share, details);
    std::weak_ptr<bool> alive = alive_;
    auto reload = [this, alive] {
        if (alive.lock()) loadShareData();
    };
    // Both blocks are set before the sheet begins, so no report is missed. Either one reads the
    // current page again with the same filter.
    sheet_->shareModifyBlock = reload;
    sheet_->shareDetailsBlock = reload;
    sheet_->beginSheet(view()->window());
}
