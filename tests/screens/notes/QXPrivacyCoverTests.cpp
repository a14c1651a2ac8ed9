/*
 * Drives the cover that hides a locked note: key events go into its password field, and the tests
 * read back visibility, the toast, the callback and the picture shown. Which notes count as
 * unlocked is kept outside the cover, in the shared configTools() object, so it outlives any one
 * cover and has to be emptied between tests. The account password and the toast lookup come from
 * the base fixture.
 */
#include "screens/notes/QXPrivacyCover.h"

#include "NotesTestFixture.h"

#include "model/QXProjectConfigTools.h"
#include "platform/ui/Images.h"
#include "widgets/QXToastView.h"

#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace qx::test {
namespace {

class PrivacyCoverTest : public NotesTest {
protected:
    // configTools() is shared by the tests of this process, so without the clear "n1", unlocked by
    // one test, would start the next one already unlocked.
    void TearDown() override {
        QXProjectConfigTools::configTools()->unlockArray.clear();
        NotesTest::TearDown();
    }
};

TEST_F(PrivacyCoverTest, AWrongPasswordShakesAndTheRightOneUnlocksForTheRun) {
    QWidget window;
    window.resize(500, 400);
    QXPrivacyCover cover(&window);
    cover.resize(500, 400);
    window.show();
    std::vector<std::string> unlocked;
    cover.unlockedBlock = [&](const std::string& id) { unlocked.push_back(id); };
    // coverNote returns whether the cover went up; with the lock flag "off" it returns false and
    // stays hidden.
    EXPECT_FALSE(cover.coverNote("n1", "off", "theme2"));
    EXPECT_FALSE(cover.isVisible());
    ASSERT_TRUE(cover.coverNote("n1", "on", "theme2"));
    EXPECT_TRUE(cover.isVisible());

    QTest::keyClicks(cover.privacyTF(), QStringLiteral("wrong"));
    QTest::keyClick(cover.privacyTF(), Qt::Key_Return);
    EXPECT_EQ(toastText(), QStringLiteral("密码错误"));
    // A refused password has to be wiped, or the keys typed next would be appended to "wrong" and
    // the right password would fail as well.
    EXPECT_TRUE(cover.privacyTF()->text().isEmpty());
    EXPECT_TRUE(cover.isVisible());
    EXPECT_TRUE(unlocked.empty());
    EXPECT_TRUE(QXPrivacyCover::isLocked("n1", "on"));

    QTest::keyClicks(cover.privacyTF(), QString::fromStdString(password));
    QTest::keyClick(cover.privacyTF(), Qt::Key_Return);
    EXPECT_FALSE(cover.isVisible());
    EXPECT_EQ(unlocked, std::vector<std::string>{"n1"});
    EXPECT_FALSE(QXPrivacyCover::isLocked("n1", "on"));
    EXPECT_TRUE(QXPrivacyCover::isLocked("n2", "on")); // only that note
    // Shown again in this run: no cover.
    EXPECT_FALSE(cover.coverNote("n1", "on", "theme2"));
    advance(std::chrono::seconds(1)); // the shake comes to rest
}

// Every theme's cover shows its own picture, drawn for 1x and 2x screens; a theme this version
// does not know still shows a lock.
TEST_F(PrivacyCoverTest, EveryThemeShowsItsLockPictureAtBothRatios) {
    ASSERT_TRUE(QXProjectConfigTools::configTools()->loadThemeResource());
    const auto& themes = QXProjectConfigTools::configTools()->themeArray;
    // The floor on the theme count keeps the loop from passing on an empty or half-loaded list.
    ASSERT_TRUE(themes && themes->size() >= 16);
    QXPrivacyCover cover;
    cover.resize(500, 400);
    for (const Value& entry : *themes) {
        const std::string theme = entry["theme"].description();
        SCOPED_TRACE(theme);
        const std::string name = "icon_lockBg_" + theme;
        const QIcon variants = qx::ui::Images::iconNamed(name);
        ASSERT_FALSE(variants.isNull());
        const QList<QSize> sizes = variants.availableSizes();
        EXPECT_TRUE(
            sizes.contains(QSize(QXPrivacyCover::kPictureSize, QXPrivacyCover::kPictureSize)));
        EXPECT_TRUE(
            sizes.contains(QSize(QXPrivacyCover::kPictureSize, QXPrivacyCover::kPictureSize) * 2));
        ASSERT_TRUE(cover.coverNote("n-" + theme, "on", theme));
        const QPixmap shown = cover.privacyImg()->pixmap();
        ASSERT_FALSE(shown.isNull());
        // Copies of a QPixmap share a cache key until one is changed, so equal keys mean the label
        // holds the very picture imageNamed hands out, not merely one that looks like it.
        EXPECT_EQ(shown.cacheKey(), qx::ui::Images::imageNamed(name).cacheKey());
    }
    ASSERT_TRUE(cover.coverNote("n-new", "on", "theme99"));
    EXPECT_FALSE(cover.privacyImg()->pixmap().isNull());
}

TEST_F(PrivacyCoverTest, PasswordsAreCheckedAgainstTheSignedInAccountOnly) {
    EXPECT_TRUE(QXPrivacyCover::passwordMatches(password));
    EXPECT_FALSE(QXPrivacyCover::passwordMatches(password + "x"));
    EXPECT_FALSE(QXPrivacyCover::passwordMatches(""));
    // The password that matched above must fail once the account is gone, so a match cannot rest
    // on an earlier success.
    QXAccountTools::removeAccount();
    EXPECT_FALSE(QXPrivacyCover::passwordMatches(password));
}

} // namespace
} // namespace qx::test
