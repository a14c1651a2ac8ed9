/*
 * Drives the share sheet from its editor page to its details page and back, against a test server
 * whose stored records are read back to prove what was saved. A test opens the sheet over a plain
 * parent widget, presses its buttons, then pumps events until the reply has changed the page. The
 * sheet's callbacks feed counters in the fixture, so a test can tell a save, a cancelled share and
 * the end of the sheet apart. Faults set on a server path before the press make a save fail or
 * arrive late. A last test checks the password and state texts without a sheet.
 */
#include "ShareTestSupport.h"

#include "platform/ui/Sheet.h"
#include "screens/account/QXShareDetailsController.h"
#include "screens/account/QXShareModifyController.h"
#include "screens/account/QXShareModifyWindowController.h"
#include "screens/account/QXShareTexts.h"
#include "widgets/QXPromptWindowController.h"
#include "widgets/QXTextField.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace qx::test {
namespace {

class ShareEditorTest : public ShareScreenTest {
protected:
    void SetUp() override {
        ShareScreenTest::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone, so this stops the
        // setup from going on to use a fixture that is half built.
        if (HasFatalFailure()) return;
        parent = new QWidget;
        parent->resize(800, 600);
        parent->show();
        // The shares in these tests are made from note n1, so it has to exist before a test body
        // runs.
        makeNote("n1", "购物清单");
    }
    // The order matters: the sheet was begun over parent and its callbacks point into this
    // fixture, so it goes first, then the parent, then the base. After a SetUp that stopped early
    // both pointers are null, and resetting or deleting them does nothing.
    void TearDown() override {
        sheet.reset();
        delete parent;
        ShareScreenTest::TearDown();
    }
    // With details set, the sheet starts on the details page, which the tests use for a share that
    // already has a share_id; otherwise it starts in the editor. The callbacks are attached before
    // beginSheet so that nothing reported from the start is lost.
    void open(const QXShareModel& share, bool details = false) {
        sheet = std::make_unique<QXShareModifyWindowController>(share, details);
        sheet->shareModifyBlock = [this] { ++modified; };
        sheet->shareDetailsBlock = [this] { ++cancelled; };
        sheet->beginSheet(parent, [this](ui::ModalResponse code) { ended.push_back(code); });
        settle();
    }
    void click(QPushButton* button) {
        QTest::mouseClick(button, Qt::LeftButton);
        settle();
    }
    // Returns null when the wait runs out. EXPECT is used because ASSERT cannot be used in a
    // function that returns a value, so a caller has to check the pointer before using it.
    std::shared_ptr<QXShareDetailsController> waitForDetails() {
        EXPECT_TRUE(pumpUntil([&] { return sheet->details() != nullptr; }));

        return sheet->details();
    }
    // Reads the record as the server holds it, independent of what the sheet believes. The
    // callback writes to locals, so the function pumps events until it has run. A failed load
    // leaves a null json, whose fields compare unequal to the expected strings, so the calling
    // test fails there.
    nlohmann::json serverShare(const std::string& id) {
        nlohmann::json found;
        bool done = false;
        QXShareRequestModel::loadShareDetailsShare_id(id, [&](const Value& reply, bool ok) {
            if (ok) found = nlohmann::json::parse(reply["data"].toJSON().value_or("null"));
            done = true;
        });
        EXPECT_TRUE(pumpUntil([&] { return done; }));
        return found;
    }

    QWidget* parent = nullptr;
    std::unique_ptr<QXShareModifyWindowController> sheet;
    std::vector<ui::ModalResponse> ended;
    // modified goes up once per successful save, first or later, and stays 0 after a refused one;
    // cancelled goes up when the share is withdrawn from the details page.
    int modified = 0, cancelled = 0;
};

TEST_F(ShareEditorTest, ANewShareAtItsDefaultsIsPermanentAndPublic) {
    open(newShare("n1", "购物清单"));
    auto editor = sheet->editor();
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->titleLab()->text(), QStringLiteral("购物清单"));
    EXPECT_TRUE(
        editor->button(QXShareModifyController::kPermanentTag)->property("chosen").toBool());
    EXPECT_TRUE(editor->button(QXShareModifyController::kPublicTag)->property("chosen").toBool());
    EXPECT_TRUE(editor->privateView()->isHidden());
    click(editor->completeBtn());
    auto details = waitForDetails();
    ASSERT_TRUE(details);
    EXPECT_EQ(modified, 1);
    // The new share starts without an id; a successful save fills it in on the sheet's own record.
    const std::string id = sheet->shareModel().share_id;
    ASSERT_FALSE(id.empty());
    nlohmann::json stored = serverShare(id);
    EXPECT_EQ(stored["validity_type"], "permanent");
    EXPECT_EQ(stored["share_type"], "public");
    // value() falls back to an empty string, so a field the server leaves out counts the same as
    // one stored empty.
    EXPECT_EQ(stored.value("validity_duration", ""), "");
    EXPECT_EQ(stored.value("access_pwd", ""), "");
    EXPECT_EQ(details->linkLab()->text().toStdString(), stored["share_link"].get<std::string>());
    EXPECT_TRUE(details->passwordView()->isHidden());
    EXPECT_EQ(details->linkBtn()->text(), QStringLiteral("复制链接"));
    EXPECT_EQ(details->linkBtn()->width(), 120);
    click(details->linkBtn());
    EXPECT_EQ(hooks->pasteboard.back(), "分享链接：" + stored["share_link"].get<std::string>());
    EXPECT_TRUE(waitForToast(QStringLiteral("复制成功")));
}

TEST_F(ShareEditorTest, PrivateSharesGetAPasswordOfTheAlphabetAndBadOnesAreRefused) {
    QXShareModel original = newShare("n1", "购物清单");
    open(original);
    auto editor = sheet->editor();
    click(editor->button(QXShareModifyController::kPrivateTag));
    EXPECT_FALSE(editor->privateView()->isHidden());
    // Choosing private fills in a password at once, in the draft as well as in the text field.
    const std::string pwd = editor->draft().access_pwd;
    ASSERT_EQ(pwd.size(), 4u);
    for (char c : pwd)
        EXPECT_NE(std::string(QXShareTexts::kPasswordAlphabet).find(c), std::string::npos);
    EXPECT_EQ(editor->passwordTF()->text().toStdString(), pwd);
    EXPECT_TRUE(original.access_pwd.empty()); // the caller's record is not edited

    // One value for each rule: abc is too short, while ab#1 has the right length but a character
    // that is not allowed.
    for (const char* bad : {"abc", "ab#1"}) {
        editor->passwordTF()->setText(QString::fromLatin1(bad));
        click(editor->completeBtn());
        EXPECT_TRUE(waitForToast(QString::fromUtf8(QXShareTexts::kPasswordRuleMessage)));
    }
    // Both were refused before anything was sent, so the server has seen no request for a new
    // share.
    EXPECT_EQ(server->requestCount("/note/share"), 0);
    editor->passwordTF()->clear();
    editor->passwordTF()->setFocus();
    // Five characters are offered to an empty field and the first four stay: Ab3xZ becomes Ab3x.
    editor->passwordTF()->insertLimited(QStringLiteral("Ab3xZ"));
    EXPECT_EQ(editor->passwordTF()->text(), QStringLiteral("Ab3x"));

    // One day, then permanent: no duration left.
    click(editor->button(QXShareModifyController::kOneDayTag));
    EXPECT_EQ(editor->draft().validity_duration, "1d");
    click(editor->button(QXShareModifyController::kPermanentTag));
    EXPECT_EQ(editor->draft().validity_type, "permanent");
    EXPECT_EQ(editor->draft().validity_duration, "");
    // Back to public keeps the password typed in the record.
    click(editor->button(QXShareModifyController::kPublicTag));
    EXPECT_EQ(editor->draft().access_pwd, "Ab3x");
    // Going private again must not draw a new password over the typed one: the details page and
    // the copied text below still carry Ab3x.
    click(editor->button(QXShareModifyController::kPrivateTag));
    click(editor->completeBtn());
    auto details = waitForDetails();
    ASSERT_TRUE(details);
    EXPECT_FALSE(details->passwordView()->isHidden());
    EXPECT_EQ(details->passwordLab()->text(), QStringLiteral("Ab3x"));
    EXPECT_EQ(details->linkBtn()->text(), QStringLiteral("复制链接及访问密码"));
    EXPECT_EQ(details->linkBtn()->width(), 165);
    click(details->linkBtn());
    EXPECT_EQ(hooks->pasteboard.back(),
              "分享链接：" + sheet->shareModel().share_link + "\n访问密码：Ab3x");
}

TEST_F(ShareEditorTest, ModifyFromTheDetailsSendsAModifyAndShowsTheSavedRecord) {
    open(newShare("n1", "购物清单"));
    click(sheet->editor()->completeBtn());
    auto details = waitForDetails();
    const std::string id = sheet->shareModel().share_id;
    click(details->modifyBtn());
    // The page has changed, so the editor is fetched from the sheet again instead of keeping the
    // one used for the first save.
    auto editor = sheet->editor();
    ASSERT_TRUE(editor);
    click(editor->button(QXShareModifyController::kSevenDaysTag));
    click(editor->completeBtn());
    details = waitForDetails();
    // Requests are counted by exact path: the first save goes to /note/share and the second to
    // /note/share/modify, one each. A second request on the first path would have made another
    // share instead of changing this one.
    EXPECT_EQ(server->requestCount("/note/share"), 1);
    EXPECT_EQ(server->requestCount("/note/share/modify"), 1);
    EXPECT_EQ(sheet->shareModel().share_id, id);
    EXPECT_EQ(details->shareModel().validity_duration, "7d");
    EXPECT_EQ(serverShare(id)["validity_duration"], "7d");
    EXPECT_EQ(modified, 2);
}

TEST_F(ShareEditorTest, DetailsFirstThenModifySavesToo) {
    const std::string id = makeShare("n1", "permanent", "");
    QXShareModel share = newShare("n1", "购物清单");
    // The record is built locally and only its id ties it to the share on the server. With an id
    // present, completing the editor changes that share.
    share.share_id = id;
    open(share, true);
    click(sheet->details()->modifyBtn());
    auto editor = sheet->editor();
    ASSERT_TRUE(editor);
    click(editor->button(QXShareModifyController::kThirtyDaysTag));
    click(editor->completeBtn());
    auto details = waitForDetails();
    EXPECT_EQ(serverShare(id)["validity_duration"], "30d");
    EXPECT_EQ(details->shareModel().validity_duration, "30d");
    EXPECT_EQ(modified, 1);
}

TEST_F(ShareEditorTest, AFailedSaveChangesNeitherTheRecordNorTheServer) {
    server::PathFault refused;
    refused.code = "ParamsError";
    refused.msg = "参数错误";
    // The fault applies to one request and is then used up.
    refused.times = 1;
    server->setFault("/note/share", refused);
    open(newShare("n1", "购物清单"));
    auto editor = sheet->editor();
    click(editor->button(QXShareModifyController::kOneDayTag));
    click(editor->completeBtn());
    ASSERT_TRUE(waitForToast(QStringLiteral("参数错误")));
    ASSERT_TRUE(waitForIdle());
    settle();
    // The same editor is still up, with its button enabled again, so the user can retry. One day
    // was chosen in the draft, yet the sheet's record still says permanent: a draft reaches the
    // record only after the server has accepted it.
    EXPECT_EQ(sheet->editor(), editor);
    EXPECT_TRUE(sheet->shareModel().share_id.empty());
    EXPECT_EQ(sheet->shareModel().validity_type, "permanent");
    EXPECT_TRUE(editor->completeBtn()->isEnabled());
    EXPECT_EQ(modified, 0);
    EXPECT_TRUE(serverShareIds().empty());
}

TEST_F(ShareEditorTest, TwoPressesMakeOneShare) {
    server::PathFault slow;
    // The delay keeps the first save pending while the second press comes in; with a fast reply
    // the two might not overlap.
    slow.delay = std::chrono::milliseconds(300);
    slow.times = 1;
    server->setFault("/note/share", slow);
    open(newShare("n1", "购物清单"));
    auto editor = sheet->editor();
    // completeEvent is called directly because Qt delivers no click to a disabled button. This way
    // the second call reaches the method itself, which has to ignore it while a save is pending.
    editor->completeEvent();
    EXPECT_FALSE(editor->completeBtn()->isEnabled());
    editor->completeEvent();
    waitForDetails();
    EXPECT_EQ(server->requestCount("/note/share"), 1);
    EXPECT_EQ(serverShareIds().size(), 1u);
}

TEST_F(ShareEditorTest, CancellingFromTheDetailsDeletesTheShareAndEndsTheSheet) {
    const std::string id = makeShare("n1", "permanent", "");
    QXShareModel share = newShare("n1", "购物清单");
    share.share_id = id;
    open(share, true);
    auto details = sheet->details();
    click(details->cancelBtn());
    ASSERT_NE(details->prompt(), nullptr);
    auto* prompt = details->prompt()->promptController();
    EXPECT_EQ(prompt->contentLab()->text(), QString::fromUtf8(QXShareTexts::kCancelQuestion));
    click(prompt->completeBtn());
    // The sheet ends after the server has replied, so the end is awaited before the counter and
    // the server's list are read.
    ASSERT_TRUE(pumpUntil([&] { return !ended.empty(); }));
    EXPECT_EQ(cancelled, 1);
    EXPECT_TRUE(serverShareIds().empty());
}

TEST_F(ShareEditorTest, ClosingSendsNothing) {
    open(newShare("n1", "购物清单"));
    sheet->editor()->closeEvent();
    settle();
    EXPECT_EQ(ended.size(), 1u);
    EXPECT_EQ(server->requestCount("/note/share"), 0);
}

TEST(ShareTexts, PasswordsAndStates) {
    // The passwords are random, so 200 draws, 800 characters in all, are a sample and not a proof.
    for (int i = 0; i < 200; ++i) {
        const std::string pwd = QXShareTexts::randomString(4);
        ASSERT_EQ(pwd.size(), 4u);
        EXPECT_TRUE(QXShareTexts::isFourLetterOrDigitCombination(QString::fromStdString(pwd)));
        for (char c : pwd)
            ASSERT_NE(std::string(QXShareTexts::kPasswordAlphabet).find(c), std::string::npos);
    }
    EXPECT_EQ(std::string(QXShareTexts::kPasswordAlphabet).size(), 57u);
    // Too short, a symbol, too long, a space, and four characters that are not Latin letters or
    // digits: the last has the right length, so the length test alone would let it through.
    for (const char* bad : {"abc", "ab#1", "abcde", "ab c", "中文字符"})
        EXPECT_FALSE(QXShareTexts::isFourLetterOrDigitCombination(QString::fromUtf8(bad))) << bad;

    // The cases fix the precedence: a deleted note wins over an expired share (the first has both
    // flags), expiry wins over the days left, and a permanent share ignores the days. Deletion
    // alone is shown in red.
    struct Case {
        bool deleted, expired;
        const char* validity;
        int days;
        QString text;
        QColor color;
    } cases[] = {
        {true, true, "default_duration", 0, "便签已删除", QColor(0xFF, 0, 0)},
        {false, true, "default_duration", 0, "已失效", QColor(0x7D, 0x7F, 0x8D)},
        {false, false, "default_duration", 3, "3天后失效", QColor(0x7D, 0x7F, 0x8D)},
        {false, false, "permanent", 0, "永久有效", QColor(0x7D, 0x7F, 0x8D)},
    };
    for (const Case& c : cases) {
        QXShareModel share;
        share.is_note_deleted = c.deleted;
        share.is_expired = c.expired;
        share.validity_type = c.validity;
        share.remaining_days = c.days;
        EXPECT_EQ(QXShareTexts::stateText(share), c.text);
        EXPECT_EQ(QXShareTexts::stateColor(share), c.color);
    }
}

} // namespace
} // namespace qx::test
