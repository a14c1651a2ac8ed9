#pragma once
#include "screens/notes/editor/RTENoteBody.h"
#include "screens/notes/editor/RTEUndoRun.h"
#include "screens/notes/editor/RichTextEditorDelegate.h"

#include <QImage>
#include <QTextEdit>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QMenu;
class RTEPictureObject;
class QMimeData;
class QTextBlock;
class QTextDocumentFragment;
struct RTEEdit;

// The text view of every note editor: a QTextEdit whose every user edit (keys, input-method
// commits, paste, drop, cut, undo, the context menu) passes one funnel that asks the screen,
// checks the limits, applies the edit and its bulleted-list upkeep as one undo step, and reports
// the change. Formatting commands, bulleted lists, pictures named by their picture keys and the
// conversion to and from note bodies sit on top. Positions are UTF-16 indexes of the text in
// which a paragraph break is "\n" and a picture U+FFFC. Main thread only.
class RichTextEditor : public QTextEdit {
public:
    explicit RichTextEditor(QWidget* parent = nullptr);
    ~RichTextEditor() override;

    static QString pasteboardDataType() { return QStringLiteral("macOSRichTextEditor57"); }
    // The system beep of a refused edit; tests count it.
    static void setBeepHook(std::function<void()> hook);
    // Whether a picture-limit alert is up (one for all editors).
    static bool pictureAlertShown();

    // Delegates (not owned).
    RichTextEditorDelegate* rteDelegate = nullptr;
    RichTextEditorDataSource* rteDataSource = nullptr;
    void setDelegate(RichTextEditorTextDelegate* delegate) { textDelegate_ = delegate; }
    RichTextEditorTextDelegate* delegate() const { return textDelegate_; }

    // Settings and state, with their set-up values.
    double fontSizeChangeAmount = 1.0;
    double maxFontSize = 128.0;
    double minFontSize = 10.0;
    std::uint64_t levelsOfUndo = 10;
    double defaultIndentationSize = 0;
    std::int64_t MAX_INDENT = 0;
    const QString BULLET_STRING = QStringLiteral("\u2022\u00A0");
    bool allowsRichTextPasteOnlyFromThisClass = false;
    bool tabKeyAlwaysIndentsOutdents = false;
    std::int64_t imageCount = 0;
    std::int64_t maxLength = 0;
    std::uint16_t lastSingleKeyPressed = 0;
    bool isInTextDidChange = false;
    bool justDeletedBackward = false;
    bool inBulletedList = false;
    QString latestReplacementString;
    QString latestStringReplaced;
    RTERange lastAnchorPoint;
    bool shouldEndColorChangeOnLeft = false;
    std::uint64_t previousCursorPosition = 0;

    void setImageCount(std::int64_t count) { imageCount = count; }
    void setMaxLength(std::int64_t length) { maxLength = length; }
    void setBorderColor(const QColor& color);
    void setBorderWidth(double width);
    // The editor's font: the default of runs without a font of their own and the typing font.
    void setEditorFont(const QFont& font);
    // The font of the timeline's and the to-do list's item editors: the design's bold 18-unit
    // system font, 18 pixels, that is 13.5 points at 96 dpi (from `base`'s family).
    static constexpr double kItemFontPoints = 13.5;
    static QFont itemFont(const QFont& base);

    // The text and the selection.
    QString text() const;
    std::int64_t textLength() const;
    RTERange selectedRange() const;
    void setSelectedRange(RTERange range);
    bool hasText() const { return textLength() > 0; }
    bool hasSelection() const { return selectedRange().length != 0; }
    bool rangeExists(RTERange range) const;
    // The format of the character at the index; the typing format for an empty text or the end.
    QTextCharFormat dictionaryAtIndex(std::int64_t index) const;
    QFont fontAtIndex(std::int64_t index) const;
    // The format the next typed text takes: the caret's, or the selection start's.
    QTextCharFormat typingAttributes() const;
    void setTypingAttributes(const QTextCharFormat& format);
    bool isCurrentFontUnderlined() const;
    // Non-blank characters (white space and line breaks not counted), kept per paragraph.
    std::int64_t nonBlankLength() const;

    // Note bodies. Loading replaces the text without an undo step; pictures missing locally show
    // a placeholder and are downloaded into their place. Saving writes the body, stores nothing
    // new (pictures got their files when they entered) and uploads the pictures the store may
    // lack off the main thread; `uploaded` runs on the main thread when they are handled.
    // False when the text is no body (the editor is then empty): a screen should not save over
    // such a note.
    bool loadBody(const std::string& body, RTEBodyFlavour flavour);
    // Why the last body was not read (shown in the empty editor); empty after a good load.
    QString loadError() const { return loadError_; }
    // The length limit edits are held to: `maxLength`, or the length of the note as it was
    // loaded when that is longer.
    std::int64_t effectiveMaxLength() const { return std::max(maxLength, loadedLength_); }
    std::string saveBody(RTEBodyFlavour flavour, std::function<void(bool)> uploaded = {});
    // Puts text still being composed by the input method into the text (saves call it first).
    void commitPendingInput();
    // Empties the text without an undo step.
    void clearText();

    // Formatting commands (toolbar and shortcuts).
    void userSelectedBold();
    void userSelectedItalic();
    void userSelectedUnderline();
    void increaseFontSize();
    void decreaseFontSize();
    void userSelectedTextColor(std::optional<QColor> color);
    void userSelectedTextBackgroundColor(std::optional<QColor> color);
    void userSelectedIncreaseIndent();
    void userSelectedDecreaseIndent();
    void userSelectedBullet();
    void userChangedToFontSize(double size);
    void userChangedToFontName(const QString& family);
    void userSelectedParagraphFirstLineHeadIndent();
    void userSelectedTextAlignment(Qt::Alignment alignment);
    void changeToFont(const QFont& font);

    // Bulleted lists.
    QString bulletString() const { return BULLET_STRING; }
    bool isInBulletedList() const;
    bool isInEmptyBulletedListItem() const;
    // The range to select instead of `current` so neither end falls inside a marker: `start` is
    // the start of the paragraph holding the range, `previous` the selection before, `click`
    // whether the mouse (or code) set it rather than a key.
    RTERange adjustSelectedRangeForBulletsWithStart(std::int64_t start, RTERange previous,
                                                    RTERange current, bool click);

    // Edits by command (menus and keys come here too).
    void undo();
    void redo();
    void cut();
    void copy();
    void paste();
    void pasteAsPlainText();
    void pasteAsRichText();
    void deleteSelection();
    // Moves (or copies) a range to a position, as a drag inside the editor does.
    bool moveText(RTERange from, std::int64_t to, bool copy);
    // The editor's own context menu (the caller owns it).
    QMenu* createEditorContextMenu();

    // Pictures: appended at the end of the text, scaled to the editor's width. A picture gets its
    // key when it enters: JPEG at 0.5, MD5, the file saved in the picture store.
    bool insertImageIntoTextView(const QImage& image, bool isDelegate);
    std::int64_t pictureCount() const;
    // The widest a picture is shown (wider ones are scaled down to it, at every layout, so
    // they follow the editor's width).
    double pictureWidthLimit() const;
    // The size the picture at the index is laid out at now (empty when there is none).
    QSizeF shownPictureSize(std::int64_t index) const;
    std::vector<std::string> pictureKeys() const;

    // HTML helpers: export escapes text and attribute values; import loads no resources and
    // refuses HTML over 4 MB or nested deeper than note bodies may be (false, the text kept,
    // `error` says why).
    QString htmlString() const;
    bool setHtmlString(const QString& html, QString* error = nullptr);

    // Document changes that did not pass the funnel (tests).
    int funnelBypassCount() const { return bypassCount_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    QMimeData* createMimeDataFromSelection() const override;
    void dropEvent(QDropEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    QVariant loadResource(int type, const QUrl& name) override;

private:
    friend class RTEEditScope;
    friend class RTELoadScope;

    // Set-up and reports.
    void commonInitialization();
    void applyBorder();
    void sendDelegatePreviewChangeOfType(std::int64_t type);
    void sendDelegateTypingAttrsUpdate();
    void sendDelegateTVChanged();
    void reportResign();
    void onCursorMoved();
    void beep() const;

    // The funnel.
    bool performEdit(const RTEEdit& edit);
    bool shouldChangeText(RTERange range, const QString& replacement);
    bool passesLengthCheck(const RTEEdit& edit, const QString& replaced) const;
    bool refuseForPictureLimit(std::int64_t adding);
    void afterEdit();
    void recordUndoStep();
    void stepHistory(bool back);
    void resetUndoSteps();
    std::uint64_t undoLevels() const;
    void insertPlainText(QTextCursor& cursor, const QString& text, const QTextCharFormat& format);
    bool editText(RTERange range, const QString& text, int lengthCheck);
    bool doCommand(const std::string& selector);
    void deleteBackward();
    void deleteForward();
    void deleteByMove(int moveOperation, bool backward);

    // Keys.
    bool handleShortcut(QKeyEvent* event);
    bool isNavigationKey(QKeyEvent* event) const;
    bool isTypedText(QKeyEvent* event) const;

    // Paste and drop.
    bool readFromMimeData(const QMimeData* mime, std::optional<RTERange> dropAt, bool pasteCheck);
    bool insertPictures(const std::vector<QImage>& images);
    bool insertBodyFragment(const std::string& body, RTERange range);
    bool copyText(RTERange from, std::int64_t to, const QTextDocumentFragment& fragment);
    void startSelectionDrag();
    void showLengthAlert(bool onKeyWindow);
    void showPictureAlert();

    // Formatting internals.
    void applyCharFormat(const QTextCharFormat& format, bool onTyping);
    void applyFontChange(std::optional<bool> bold, std::optional<bool> italic,
                         std::optional<QString> family, std::optional<double> size);
    void changeFontSizeWithOperation(double delta);
    void removeAttributeFromSelection(int property);
    void restoreSelection(int anchor, int position);
    void userSelectedParagraphIndentation(int direction);
    void forEachSelectedBlock(const std::function<void(QTextBlock&)>& block);
    QFont resolvedFont(const QTextCharFormat& format) const;
    double markerWidth(const QTextCharFormat& format) const;
    bool markerAt(std::int64_t position) const;
    void keepSelectionOutOfMarkers();

    // Bulleted-list upkeep after an edit.
    void runListUpkeep();
    void applyBulletListIfApplicable();
    bool deleteBulletListWhenApplicable();
    void removeMarkerAfterJoinedLine();
    void removeBulletIndentation(int position);
    void bulletToggle();
    void indentUnindentedItems();

    // Pictures.
    QTextImageFormat pictureFormat(const std::string& key, QSize size) const;
    void fillPicture(const std::string& key);
    void requestMissingPictures(const std::vector<std::string>& keys);

    RichTextEditorTextDelegate* textDelegate_ = nullptr;
    int editDepth_ = 0;
    int loadDepth_ = 0;
    int bypassCount_ = 0;
    // The border's width in pixels (its colour is the palette's Mid).
    int borderWidth_ = 1;
    void recountParagraphs(int position, int added);
    std::shared_ptr<std::int64_t> nonBlankTotal_ = std::make_shared<std::int64_t>(0);
    // Steps of the editor's own that undo and redo may take (Qt's stack has no depth limit).
    std::uint64_t undoable_ = 0;
    std::uint64_t redoable_ = 0;
    // The typing run the next edit may join.
    RTEUndoRun undoRun_;
    RTEUndoRun::Kind runKindOf(const RTEEdit& edit) const;
    bool adjustingCaret_ = false;
    // A key is moving the caret or the selection (else the mouse or code does).
    bool keyMoving_ = false;
    RTERange lastSelection_;
    bool resignReported_ = false;
    QPoint dragStart_;
    bool dragCandidate_ = false;
    std::set<std::string> placeholders_;
    // Lays the pictures out at the text's width (owned by the document).
    RTEPictureObject* pictureObject_ = nullptr;
    QString preedit_;
    std::optional<RTERange> dragRange_;
    std::optional<QTextCharFormat> selectionTyping_;
    std::int64_t loadedLength_ = 0;
    QString loadError_;
};
