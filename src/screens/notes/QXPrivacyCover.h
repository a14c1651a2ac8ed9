#pragma once
#include <QWidget>

#include <functional>
#include <string>

class QLabel;
class QLineEdit;

// The cover over a locked private note: nothing of the note under it, the theme's lock picture
// ("icon_lockBg_<theme>") over its background colour, and a password field. Return checks the
// password against the signed-in account: right, the note is unlocked for the rest of the run
// (QXProjectConfigTools::unlockArray) and the cover hides; wrong (or no account), the field shakes
// and "密码错误" is shown. The field is emptied either way.
class QXPrivacyCover : public QWidget {
public:
    explicit QXPrivacyCover(QWidget* parent = nullptr);

    // Shows the cover for the note when it is private and still locked; hides it otherwise.
    // Answers whether the cover is shown.
    bool coverNote(const std::string& noteId, const std::string& privacy, const std::string& theme);
    const std::string& noteId() const { return noteId_; }

    // Called after a right password, with the unlocked note's id.
    std::function<void(const std::string& noteId)> unlockedBlock;
    // A row-menu entry chosen on the locked note waits here for its password: the field takes
    // the keyboard, and `then` runs after `unlockedBlock` once the right password unlocked that
    // note. A later ask replaces it; covering another note drops it (the user went elsewhere).
    // The screen puts the cover over the note first.
    void askPassword(const std::string& noteId, std::function<void()> then);

    // The typed password checked against the stored account: md5(md5(typed) + salt) equals the
    // account's password digest (both deciphered). False without an account.
    static bool passwordMatches(const std::string& typed);
    // Whether the note is private and not yet unlocked in this run.
    static bool isLocked(const std::string& noteId, const std::string& privacy);

    void privacyEvent();
    QLineEdit* privacyTF() const { return privacyTF_; }
    // The lock picture shown above the field.
    QLabel* privacyImg() const { return privacyImg_; }
    static constexpr int kPictureSize = 96;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void showTheme();
    QColor backgroundColor() const;
    // The padlock of a theme without a picture, for `ratio` device pixels per point.
    static QPixmap drawnLock(qreal ratio);

    std::string noteId_;
    std::string waitingId_;
    std::function<void()> waitingThen_;
    QString theme_;
    QLabel* privacyImg_;
    QLabel* hint_;
    QWidget* box_;
    QLineEdit* privacyTF_;
};
