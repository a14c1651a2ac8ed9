#include "screens/notes/editor/RichTextEditor.h"

#include "screens/notes/editor/RTEPictureObject.h"
#include "screens/notes/editor/RTEPictureStore.h"
#include "screens/notes/editor/RichTextEditorPrivate.h"

#include "widgets/QXScroller.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QInputMethod>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>

#include <limits>

namespace {
std::function<void()>& beepHook() {
    static std::function<void()> hook;
    return hook;
}

// The non-blank characters of a paragraph, part of the editor's running total: a paragraph
// that goes (joined, deleted, cleared) takes its count out of the total with it.
class BlockCount : public QTextBlockUserData {
public:
    explicit BlockCount(std::shared_ptr<std::int64_t> total) : total_(std::move(total)) {}
    ~BlockCount() override { *total_ -= count_; }
    void set(std::int64_t count) {
        *total_ += count - count_;
        count_ = count;
    }

private:
    std::shared_ptr<std::int64_t> total_;
    std::int64_t count_ = 0;
};

// What a picture shows while its file is being fetched (or could not be).
QImage placeholderImage() {
    static const QImage image = [] {
        QImage img(QSize(240, 160) * 2, QImage::Format_ARGB32_Premultiplied);
        img.setDevicePixelRatio(2);
        img.fill(QColor("#F2F2F2"));
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor("#C8C8C8"), 1.5, Qt::DashLine));
        p.drawRoundedRect(QRectF(1, 1, 238, 158), 6, 6);
        p.setPen(QColor("#9A9A9A"));
        QFont font = QApplication::font();
        font.setPointSizeF(12);
        p.setFont(font);
        p.drawText(QRectF(0, 0, 240, 160), Qt::AlignCenter, QStringLiteral("图片加载中…"));
        return img;
    }();
    return image;
}
} // namespace

RTEEditScope::RTEEditScope(RichTextEditor* editor, bool join)
    : editor_(editor), cursor_(editor->document()) {
    if (editor_->editDepth_++ == 0) {
        stepsBefore_ = editor_->document()->availableUndoSteps();
        if (join && stepsBefore_ > 0) {
            cursor_.joinPreviousEditBlock();
        } else {
            editor_->undoRun_.end();
            cursor_.beginEditBlock();
        }
    }
}

RTEEditScope::~RTEEditScope() {
    // The document reports the grouped change when the block ends, still inside the scope.
    if (editor_->editDepth_ == 1) {
        cursor_.endEditBlock();
        if (editor_->document()->availableUndoSteps() != stepsBefore_) editor_->recordUndoStep();
    }
    --editor_->editDepth_;
}

RTELoadScope::RTELoadScope(RichTextEditor* editor) : editor_(editor) {
    ++editor_->loadDepth_;
}

RTELoadScope::~RTELoadScope() {
    --editor_->loadDepth_;
}

RichTextEditor::RichTextEditor(QWidget* parent) : QTextEdit(parent) {
    commonInitialization();
}

RichTextEditor::~RichTextEditor() {
    if (hasFocus()) reportResign();
}

void RichTextEditor::commonInitialization() {
    setAcceptRichText(true);
    setUndoRedoEnabled(true);
    document()->setUndoRedoEnabled(true);
    setBorderColor(QColor(Qt::lightGray));
    setBorderWidth(1.0);
    setAttribute(Qt::WA_InputMethodEnabled);
    // Text wraps and pictures fit the width; the thin overlay scroller takes no room, so the
    // width pictures are fitted to does not change when the text grows past the view.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    QXScroller::attach(this);
    document()->setDocumentMargin(12);
    pictureObject_ = RTEPictureObject::install(document());
    // One indentation step: a tab's width; Qt measures a tab as a stop 80 pixels apart, so
    // the step is four spaces of the font at the caret, and typed tabs stop at the same width.
    const QFontMetricsF metrics(resolvedFont(dictionaryAtIndex(0)));
    defaultIndentationSize = metrics.horizontalAdvance(QStringLiteral("    "));
    MAX_INDENT = static_cast<std::int64_t>(defaultIndentationSize * 10);
    document()->setDefaultTextOption([&] {
        QTextOption option = document()->defaultTextOption();
        option.setTabStopDistance(defaultIndentationSize);
        // The widget's direction, as QTextEdit gives text it sets itself: left to right for
        // these notes, and the layout need not scan every paragraph for its direction.
        option.setTextDirection(layoutDirection());
        return option;
    }());
    connect(document(), &QTextDocument::contentsChange, this, [this](int position, int, int added) {
        if (editDepth_ == 0 && loadDepth_ == 0) ++bypassCount_;
        recountParagraphs(position, added);
    });
    recountParagraphs(0, int(textLength()));
    connect(this, &QTextEdit::cursorPositionChanged, this, [this] { onCursorMoved(); });
    connect(this, &QTextEdit::selectionChanged, this, [this] { onCursorMoved(); });
    if (rte::nonBlankCount(text()) == 0 && hasText()) clearText();
    setSelectedRange({0, 0});
}

void RichTextEditor::setBeepHook(std::function<void()> hook) {
    beepHook() = std::move(hook);
}

void RichTextEditor::beep() const {
    if (beepHook())
        beepHook()();
    else
        QApplication::beep();
}

void RichTextEditor::setBorderColor(const QColor& color) {
    QPalette p = palette();
    p.setColor(QPalette::Mid, color);
    setPalette(p);
    setStyleSheet(QStringLiteral("RichTextEditor { border: %1px solid %2; background: white; }")
                      .arg(1)
                      .arg(color.name()));
}

void RichTextEditor::setBorderWidth(double width) {
    setStyleSheet(QStringLiteral("RichTextEditor { border: %1px solid %2; background: white; }")
                      .arg(qMax(0, qRound(width)))
                      .arg(palette().color(QPalette::Mid).name()));
}

QFont RichTextEditor::itemFont(const QFont& base) {
    QFont font = base;
    font.setPointSizeF(kItemFontPoints);
    font.setBold(true);
    return font;
}

void RichTextEditor::setEditorFont(const QFont& font) {
    setFont(font);
    document()->setDefaultFont(font);
    QTextCharFormat typing = typingAttributes();
    typing.setFontPointSize(font.pointSizeF());
    typing.setFontWeight(font.weight());
    setTypingAttributes(typing);
}

QString RichTextEditor::text() const {
    QString raw = document()->toRawText();
    raw.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return raw;
}

std::int64_t RichTextEditor::textLength() const {
    return document()->characterCount() - 1;
}

RTERange RichTextEditor::selectedRange() const {
    const QTextCursor c = textCursor();
    return {c.selectionStart(), c.selectionEnd() - c.selectionStart()};
}

void RichTextEditor::setSelectedRange(RTERange range) {
    const std::int64_t length = textLength();
    const std::int64_t start = std::clamp<std::int64_t>(range.location, 0, length);
    const std::int64_t end = std::clamp<std::int64_t>(range.end(), start, length);
    QTextCursor c(document());
    c.setPosition(int(start));
    c.setPosition(int(end), QTextCursor::KeepAnchor);
    if (range.length == 0) lastAnchorPoint = {start, 0};
    setTextCursor(c);
}

bool RichTextEditor::rangeExists(RTERange range) const {
    return range.location >= 0 && range.length >= 0 && range.end() <= textLength();
}

QTextCharFormat RichTextEditor::dictionaryAtIndex(std::int64_t index) const {
    const std::int64_t length = textLength();
    if (length == 0 || index >= length || index < 0) return typingAttributes();
    return rte::formatAt(document(), int(index));
}

QFont RichTextEditor::resolvedFont(const QTextCharFormat& format) const {
    return format.font().resolve(document()->defaultFont());
}

QFont RichTextEditor::fontAtIndex(std::int64_t index) const {
    return resolvedFont(dictionaryAtIndex(index));
}

QTextCharFormat RichTextEditor::typingAttributes() const {
    if (selectionTyping_) return *selectionTyping_;
    const QTextCursor cursor = textCursor();
    if (!cursor.hasSelection()) return cursor.charFormat();
    QTextCharFormat format = rte::formatAt(document(), cursor.selectionStart());
    if (format.isImageFormat() || format.objectType() != QTextFormat::NoObject)
        return cursor.charFormat();
    return format;
}

void RichTextEditor::setTypingAttributes(const QTextCharFormat& format) {
    // Over a selection Qt would apply the format to the selected text; typing attributes are
    // only what the next typed text takes, so they are kept aside until the selection changes.
    if (textCursor().hasSelection()) {
        selectionTyping_ = format;
        return;
    }
    selectionTyping_.reset();
    setCurrentCharFormat(format);
}

bool RichTextEditor::isCurrentFontUnderlined() const {
    return typingAttributes().fontUnderline();
}

std::int64_t RichTextEditor::nonBlankLength() const {
    return *nonBlankTotal_;
}

void RichTextEditor::recountParagraphs(int position, int added) {
    // Only the paragraphs a change touched are counted again; the others keep their count.
    QTextBlock block = document()->findBlock(position);
    const QTextBlock last = document()->findBlock(position + added);
    while (block.isValid()) {
        auto* count = static_cast<BlockCount*>(block.userData());
        if (!count) {
            count = new BlockCount(nonBlankTotal_);
            block.setUserData(count);
        }
        count->set(rte::nonBlankCount(block.text()));
        if (block == last) break;
        block = block.next();
    }
}

void RichTextEditor::sendDelegatePreviewChangeOfType(std::int64_t type) {
    if (rteDelegate) rteDelegate->richTextEditorChangeAboutToOccurOfType(this, type);
}

void RichTextEditor::sendDelegateTypingAttrsUpdate() {
    if (!rteDelegate) return;
    const QTextCharFormat typing = typingAttributes();
    const QFont font = resolvedFont(typing);
    std::optional<QColor> background, foreground;
    if (typing.hasProperty(QTextFormat::BackgroundBrush) &&
        typing.background().style() != Qt::NoBrush)
        background = typing.background().color();
    if (typing.hasProperty(QTextFormat::ForegroundBrush) &&
        typing.foreground().style() != Qt::NoBrush)
        foreground = typing.foreground().color();
    rteDelegate->selectionForEditor(this, selectedRange(), font.weight() >= QFont::DemiBold,
                                    font.italic(), isCurrentFontUnderlined(), isInBulletedList(),
                                    background, foreground);
}

void RichTextEditor::sendDelegateTVChanged() {
    if (textDelegate_) textDelegate_->textDidChange(this);
}

void RichTextEditor::reportResign() {
    if (rteDelegate) rteDelegate->textViewDidResignFirstResponder(this);
}

void RichTextEditor::focusOutEvent(QFocusEvent* event) {
    QTextEdit::focusOutEvent(event);
    if (event->reason() != Qt::PopupFocusReason) reportResign();
}

void RichTextEditor::hideEvent(QHideEvent* event) {
    QTextEdit::hideEvent(event);
    reportResign();
}

void RichTextEditor::onCursorMoved() {
    selectionTyping_.reset();
    if (editDepth_ > 0 || loadDepth_ > 0 || adjustingCaret_) return;
    // The caret moved by a key, the mouse or code: the next typing is a step of its own.
    undoRun_.end();
    QTextCursor c = textCursor();
    if (!c.hasSelection() && !justDeletedBackward) {
        // The caret never stands inside a bullet marker: between "•" and its no-break space it
        // goes after the marker, or to the end of the previous paragraph when it came from
        // later; before the marker it goes after it.
        const QTextBlock block = c.block();
        const int start = block.position();
        const int pos = c.position();
        std::optional<int> moved;
        if (block.text().startsWith(BULLET_STRING)) {
            if (pos == start + 1)
                moved = previousCursorPosition > std::uint64_t(pos) ? (start == 0 ? 2 : start - 1)
                                                                    : start + 2;
            else if (pos == start && previousCursorPosition != std::uint64_t(start))
                moved = start + 2;
        }
        if (moved) {
            adjustingCaret_ = true;
            c.setPosition(*moved);
            setTextCursor(c);
            adjustingCaret_ = false;
        }
        lastAnchorPoint = {textCursor().position(), 0};
    } else if (c.hasSelection()) {
        keepSelectionOutOfMarkers();
        c = textCursor();
        // The fixed end of the selection decides where a background-colour change leaves the
        // caret.
        shouldEndColorChangeOnLeft = c.position() < c.anchor();
        lastAnchorPoint = {c.anchor(), 0};
    }
    previousCursorPosition = std::uint64_t(textCursor().selectionStart());
    lastSelection_ = selectedRange();
    sendDelegateTypingAttrsUpdate();
    if (textDelegate_) textDelegate_->textViewDidChangeSelection(this);
}

void RichTextEditor::keepSelectionOutOfMarkers() {
    if (justDeletedBackward) return;
    const RTERange current = selectedRange();
    const bool click = !keyMoving_;
    // The mouse and code give no previous range to compare with.
    const RTERange previous =
        click ? RTERange{std::numeric_limits<std::int64_t>::max() / 2, 0} : lastSelection_;
    const std::int64_t start = document()->findBlock(int(current.location)).position();
    const RTERange adjusted =
        adjustSelectedRangeForBulletsWithStart(start, previous, current, click);
    if (adjusted == current) return;
    // The moving end stays the moving end.
    const QTextCursor now = textCursor();
    const bool backward = now.position() < now.anchor();
    QTextCursor c(document());
    c.setPosition(int(backward ? adjusted.end() : adjusted.location));
    c.setPosition(int(backward ? adjusted.location : adjusted.end()), QTextCursor::KeepAnchor);
    adjustingCaret_ = true;
    setTextCursor(c);
    adjustingCaret_ = false;
}

void RichTextEditor::clearText() {
    RTELoadScope load(this);
    document()->setUndoRedoEnabled(false);
    const QTextCharFormat typing = typingAttributes();
    document()->clear();
    placeholders_.clear();
    pictureObject_->forgetScaled();
    document()->setUndoRedoEnabled(true);
    resetUndoSteps();
    loadedLength_ = 0;
    loadError_.clear();
    setPlaceholderText(QString());
    setTypingAttributes(typing);
}

bool RichTextEditor::loadBody(const std::string& body, RTEBodyFlavour flavour) {
    RTELoadScope load(this);
    const QTextCharFormat typing = typingAttributes();
    document()->setUndoRedoEnabled(false);
    document()->clear();
    placeholders_.clear();
    pictureObject_->forgetScaled();
    std::vector<std::string> missing;
    // Item text is shown in the editor's own font, which the item screens set (the bold item
    // font of their design): the runs need no format of their own, so typed and loaded text
    // look alike and the layout need not resolve a format per paragraph.
    const QTextCharFormat plain;
    RTENoteBody::ReadError error = RTENoteBody::ReadError::None;
    QTextCursor cursor(document());
    // One grouped change: the layout runs once for the whole body, not once per entry.
    cursor.beginEditBlock();
    const bool read = RTENoteBody::read(
        cursor, body, flavour,
        [&](const std::string& key) {
            const QSize size = RTEPictureStore::localImageSize(key);
            if (!size.isValid()) {
                missing.push_back(key);
                placeholders_.insert(key);
            }
            return pictureFormat(key, size);
        },
        plain, &error);
    indentUnindentedItems();
    cursor.endEditBlock();
    // A note refused for its size or depth says so where its text would be; it is not saved
    // over unless the user types (the screens keep the stored body then). An empty or foreign
    // text shows as an empty note, as it always has.
    loadError_ = RTENoteBody::errorText(error);
    const bool refused =
        error == RTENoteBody::ReadError::TooLarge || error == RTENoteBody::ReadError::TooDeep;
    setPlaceholderText(refused ? loadError_ : QString());
    // A note already longer than the screen's limit can be edited down and typed in up to
    // its own length.
    loadedLength_ = nonBlankLength();
    document()->setUndoRedoEnabled(true);
    document()->setModified(false);
    resetUndoSteps();
    QTextCursor start(document());
    setTextCursor(start);
    if (!hasText()) setTypingAttributes(flavour == RTEBodyFlavour::Plain ? plain : typing);
    requestMissingPictures(missing);
    return read;
}

std::string RichTextEditor::saveBody(RTEBodyFlavour flavour, std::function<void(bool)> uploaded) {
    // Text still being composed belongs to the body.
    commitPendingInput();
    std::vector<std::string> keys;
    std::string body = RTENoteBody::write(*document(), flavour, &keys);
    std::vector<std::string> present;
    for (const auto& key : keys)
        if (!placeholders_.count(key)) present.push_back(key);
    RTEPictureStore::shared().uploadKeys(present, std::move(uploaded));
    return body;
}

QTextImageFormat RichTextEditor::pictureFormat(const std::string& key, QSize size) const {
    // The picture's own size: the layout fits it to the text's width (RTEPictureObject).
    QTextImageFormat format;
    format.setName(QString::fromStdString(key));
    if (size.isValid()) {
        format.setWidth(size.width());
        format.setHeight(size.height());
    }
    return format;
}

double RichTextEditor::pictureWidthLimit() const {
    const double margins = 2 * document()->documentMargin() + 2;
    return qMax(1.0, viewport()->width() - margins);
}

QSizeF RichTextEditor::shownPictureSize(std::int64_t index) const {
    const QTextCharFormat format = rte::formatAt(document(), int(index));
    if (!format.isImageFormat()) return {};
    QAbstractTextDocumentLayout* layout = document()->documentLayout();
    QTextObjectInterface* object = layout->handlerForObject(QTextFormat::ImageObject);
    return object ? object->intrinsicSize(document(), int(index), format) : QSizeF();
}

void RichTextEditor::requestMissingPictures(const std::vector<std::string>& keys) {
    QPointer<RichTextEditor> self(this);
    for (const auto& key : keys)
        RTEPictureStore::shared().download(key, [self, key](bool ok) {
            if (self && ok) self->fillPicture(key);
        });
}

void RichTextEditor::fillPicture(const std::string& key) {
    // Only a placeholder of this key in the text now is filled: a late picture never lands
    // anywhere else (another note showing keeps the file only).
    if (!placeholders_.count(key)) return;
    QImage image = RTEPictureStore::localImage(key);
    if (image.isNull()) return;
    placeholders_.erase(key);
    // Laid out at its own size, fitted to the width (the entry has no size of its own).
    RTELoadScope load(this);
    document()->addResource(QTextDocument::ImageResource, QUrl(QString::fromStdString(key)), image);
    document()->markContentsDirty(0, document()->characterCount());
    viewport()->update();
}

QVariant RichTextEditor::loadResource(int type, const QUrl& name) {
    // Pictures come from the picture store by key, nothing else is ever read from disk.
    if (type != QTextDocument::ImageResource) return {};
    const std::string key = name.toString().toStdString();
    if (placeholders_.count(key)) return placeholderImage();
    QImage image = RTEPictureStore::localImage(key);
    if (image.isNull()) return placeholderImage();
    return image;
}

std::int64_t RichTextEditor::pictureCount() const {
    return std::int64_t(pictureKeys().size());
}

std::vector<std::string> RichTextEditor::pictureKeys() const {
    std::vector<std::string> keys;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (!format.isImageFormat()) continue;
            for (int i = 0; i < it.fragment().length(); ++i)
                keys.push_back(format.toImageFormat().name().toStdString());
        }
    return keys;
}
