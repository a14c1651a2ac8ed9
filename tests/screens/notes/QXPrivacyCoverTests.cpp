#include "screens/notes/QXPrivacyCover.h"

#include "NotesTestFixture.h"

#include "model/QXProjectConfigTools.h"
#include "widgets/QXToastView.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace qx::test {
namespace {

class PrivacyCoverTest : public NotesTest {
protected:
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
    EXPECT_FALSE(cover.coverNote("n1", "off", "theme2"));
    EXPECT_FALSE(cover.isVisible());
    ASSERT_TRUE(cover.coverNote("n1", "on", "theme2"));
    EXPECT_TRUE(cover.isVisible());

    QTest::keyClicks(cover.privacyTF(), QStringLiteral("wrong"));
    QTest::keyClick(cover.privacyTF(), Qt::Key_Return);
    EXPECT_EQ(toastText(), QStringLiteral("密码错误"));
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

TEST_F(PrivacyCoverTest, PasswordsAreCheckedAgainstTheSignedInAccountOnly) {
    EXPECT_TRUE(QXPrivacyCover::passwordMatches(password));
    EXPECT_FALSE(QXPrivacyCover::passwordMatches(password + "x"));
    EXPECT_FALSE(QXPrivacyCover::passwordMatches(""));
    QXAccountTools::removeAccount();
    EXPECT_FALSE(QXPrivacyCover::passwordMatches(password));
}

} // namespace
} // namespace qx::test
