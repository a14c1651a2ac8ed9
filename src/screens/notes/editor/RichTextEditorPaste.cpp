// Paste, drop, drags of the selection and pictures entering the text.
#include "screens/notes/editor/RichTextEditor.h"

#include "screens/notes/editor/RTEHtml.h"
#include "screens/notes/editor/RTEPictureStore.h"
#include "screens/notes/editor/RichTextEditorPrivate.h"

#include <QBuffer>
#include <QClipboard>
#include <QDrag>
#include <QDropEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QMimeData>
#include <QTextBlock>
#include <QTextDocumentFragment>
#include <QUrl>

namespace {
// Pictures larger than this many pixels are not taken from the clipboard or a file.
constexpr qint64 kMaxPicturePixels = qint64(64) * 1024 * 1024;

// Reads the size from the header before decoding, so an oversized picture costs no pixel memory.
// 8192 x 8192 is exactly the limit and passes; 10000 x 10000 yields a null image. The product is
// taken in 64 bits so it cannot overflow an int. A format that reports no size is decoded anyway.
QImage decodePicture(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (size.isValid() && qint64(size.width()) * size.height() > kMaxPicturePixels) return {};
    return reader.read();
}

QImage pictureFile(const QString& path) {
    QImageReader reader(path);
    const QSize size = reader.size();
    if (size.isValid() && qint64(size.width()) * size.height() > kMaxPicturePixels) return {};
    return reader.read();
}

bool isPictureFormat(const QString& format) {
    return format == QStringLiteral("image/png") || format == QStringLiteral("image/tiff") ||
           format == QStringLiteral("application/x-qt-image");
}
} // namespace

// Qt asks this to decide whether a drag may enter and whether pasting is possible. It is wider
// than what gets inserted: readFromMimeData can still refuse afterwards.
bool RichTextEditor::canInsertFromMimeData(const QMimeData* source) const {
    return source && (source->hasText() || source->hasUrls() || source->hasImage() ||
                      source->hasFormat(pasteboardDataType()));
}

// Serves both copying and startSelectionDrag. It offers the selection twice, as a styled note body
// for this editor and as plain text for other programs. The caller owns the result.
QMimeData* RichTextEditor::createMimeDataFromSelection() const {
    auto* mime = new QMimeData;
    const QTextCursor cursor = textCursor();
    // Our own copy: the selection as a note body, which a rich paste takes whole.
    QTextDocument copy;
    copy.setDefaultFont(document()->defaultFont());
    QTextCursor(&copy).insertFragment(QTextDocumentFragment(cursor));
    mime->setData(pasteboardDataType(),
                  QByteArray::fromStdString(RTENoteBody::write(copy, RTEBodyFlavour::Styled)));
    QString plain = rte::selectedText(cursor);
    // Pictures stand in the text as one object character each, which means nothing elsewhere: "a",
    // picture, "b" is offered as "ab".
    plain.remove(rte::kObjectCharacter);
    mime->setText(plain);
    return mime;
}

// QTextEdit's own hook for inserting data, overridden so that whatever the base class inserts
// takes the same path as paste().
void RichTextEditor::insertFromMimeData(const QMimeData* source) {
    if (source) readFromMimeData(source, std::nullopt, true);
}

void RichTextEditor::paste() {
    sendDelegatePreviewChangeOfType(RichTextEditorPreviewChangePaste);
    if (const QMimeData* mime = QGuiApplication::clipboard()->mimeData())
        readFromMimeData(mime, std::nullopt, true);
}

void RichTextEditor::pasteAsPlainText() {
    sendDelegatePreviewChangeOfType(RichTextEditorPreviewChangePaste);
    QTextCharFormat typing = typingAttributes();
    // Just the two colours are taken out of the typing format; the rest, such as bold or the font
    // size, is kept.
    typing.clearProperty(QTextFormat::ForegroundBrush);
    typing.clearProperty(QTextFormat::BackgroundBrush);
    setTypingAttributes(typing);
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    if (!mime || !mime->hasText()) return;
    // Text brings no picture: only the length limit applies.
    editText(selectedRange(), mime->text(), int(RTEEdit::Check::Paste));
}

void RichTextEditor::pasteAsRichText() {
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    // With the flag set, data lacking our own format is taken as bare text, so foreign pictures do
    // not enter this way either.
    if (allowsRichTextPasteOnlyFromThisClass && mime && !mime->hasFormat(pasteboardDataType()))
        return pasteAsPlainText();
    if (mime) readFromMimeData(mime, std::nullopt, true);
}

// Picks one representation of the data and returns true if it was inserted. dropAt gives the place
// of a drop; without it the current selection is replaced. Formats are walked in the order offered
// and unknown ones are skipped: with text/html, image/png, text/plain the picture is taken.
bool RichTextEditor::readFromMimeData(const QMimeData* mime, std::optional<RTERange> dropAt,
                                      bool pasteCheck) {
    if (isReadOnly()) return false;
    // Pictures are counted where they enter (pictures, files, our own copy holding some);
    // text is held to the length limit only.
    const RTERange range = dropAt.value_or(selectedRange());
    const int check = int(pasteCheck ? RTEEdit::Check::Paste : RTEEdit::Check::None);
    auto plain = [&] { return mime->hasText() && editText(range, mime->text(), check); };
    // The first kind the clipboard offers decides; HTML is never read.
    for (const QString& format : mime->formats()) {
        if (format == pasteboardDataType())
            return insertBodyFragment(mime->data(format).toStdString(), range);
        if (isPictureFormat(format)) {
            QImage image = format == QStringLiteral("application/x-qt-image")
                               ? qvariant_cast<QImage>(mime->imageData())
                               : decodePicture(mime->data(format));
            // insertPictures is given no range, so pictures do not land at the caret or the drop
            // point. If the data does not decode, the text offered beside it is tried instead.
            if (!image.isNull()) return insertPictures({image});
            return plain();
        }
        if (format == QStringLiteral("text/uri-list")) {
            std::vector<QImage> images;
            for (const QUrl& url : mime->urls()) {
                // Remote links and files that do not decode are skipped one by one; a single
                // readable picture is enough to treat the list as pictures.
                if (!url.isLocalFile()) continue;
                QImage image = pictureFile(url.toLocalFile());
                if (!image.isNull()) images.push_back(std::move(image));
            }
            if (!images.empty()) return insertPictures(images);
            return plain();
        }
        if (format == QStringLiteral("text/plain")) return plain();
    }
    return false;
}

// Works in three steps: ask the limit, store the files, then make one edit for all the pictures.
// False means that the text was left as it was.
bool RichTextEditor::insertPictures(const std::vector<QImage>& images) {
    // All of them or, when they would pass the picture limit, none.
    if (refuseForPictureLimit(std::int64_t(images.size()))) return false;
    // Each file is stored before the edit (a picture that cannot be stored does not enter);
    // the files this edit made go again when the edit is refused, so nothing is left behind.
    std::vector<std::pair<std::string, QImage>> entering;
    std::vector<std::string> made;
    for (const QImage& image : images) {
        bool madeFile = false;
        if (auto key = RTEPictureStore::storeEnteringPicture(image, &madeFile)) {
            entering.emplace_back(*key, image);
            // Just the keys whose file was newly made are remembered, so a refused edit does not
            // discard a file that was there before.
            if (madeFile) made.push_back(*key);
        }
    }
    if (entering.empty()) return false;
    RTEEdit edit;
    // An empty range at the end of the text: pictures are appended and no selection is replaced.
    edit.range = {textLength(), 0};
    // One object character per stored picture, to agree with what the insert step writes. If one
    // of three images could not be stored, two characters and two images go in.
    edit.replacement = QString(int(entering.size()), rte::kObjectCharacter);
    edit.upkeep = false;
    // The list is captured by value, so the step does not depend on this function's locals. Each
    // image is registered under its key before being inserted, so the layout finds it in the
    // document's resources.
    edit.insert = [this, entering](QTextCursor& cursor) {
        for (const auto& [key, image] : entering) {
            document()->addResource(QTextDocument::ImageResource, QUrl(QString::fromStdString(key)),
                                    image);
            cursor.insertImage(pictureFormat(key, image.size()));
        }
    };
    if (performEdit(edit)) return true;
    RTEPictureStore::discardEnteringPictures(made);
    return false;
}

// Two ways in: with isDelegate the picture is a user's edit, with limit and undo; without it the
// picture is loaded content, appended directly and not undoable.
bool RichTextEditor::insertImageIntoTextView(const QImage& image, bool isDelegate) {
    if (isDelegate) return insertPictures({image});
    auto key = RTEPictureStore::storeEnteringPicture(image);
    if (!key) return false;
    RTELoadScope load(this);
    // Switching undo off also empties Qt's undo stack, so resetUndoSteps() must follow to bring
    // the editor's own step counts in line.
    document()->setUndoRedoEnabled(false);
    document()->addResource(QTextDocument::ImageResource, QUrl(QString::fromStdString(*key)),
                            image);
    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    end.insertImage(pictureFormat(*key, image.size()));
    document()->setUndoRedoEnabled(true);
    resetUndoSteps();
    return true;
}

// Reads the body into a scratch document first, so an unreadable body or a refused picture count
// leaves the note untouched. The same document then supplies both the plain replacement text and
// the styled fragment.
bool RichTextEditor::insertBodyFragment(const std::string& body, RTERange range) {
    QTextDocument source;
    source.setDefaultFont(document()->defaultFont());
    QTextCursor cursor(&source);
    std::int64_t pictures = 0;
    const bool read =
        RTENoteBody::read(cursor, body, RTEBodyFlavour::Styled,
                          [&](const std::string& key) {
                              // Pictures are counted as the reader asks for their format, so the
                              // limit is tested with the real number before any edit.
                              ++pictures;
                              return pictureFormat(key, RTEPictureStore::localImageSize(key));
                          },
                          {});
    if (!read) return false;
    if (pictures > 0 && refuseForPictureLimit(pictures)) return false;
    QString replacement = source.toRawText();
    // Raw text separates paragraphs with U+2029, while edits use a line feed: paragraphs "ab" and
    // "c" become "ab\nc", four characters either way.
    replacement.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    RTEEdit edit;
    edit.range = range;
    edit.replacement = replacement;
    edit.check = RTEEdit::Check::Paste;
    const QTextDocumentFragment fragment(&source);
    edit.insert = [fragment](QTextCursor& at) { at.insertFragment(fragment); };
    return performEdit(edit);
}

// Runs the whole drag and returns when it has ended. dragRange_ is set just for that time, and
// dropEvent uses it to know a drop of our own selection.
void RichTextEditor::startSelectionDrag() {
    const RTERange dragged = selectedRange();
    auto* drag = new QDrag(this);
    drag->setMimeData(createMimeDataFromSelection());
    dragRange_ = dragged;
    const Qt::DropAction action = drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::MoveAction);
    // A drop back into this editor was already carried out by moveText. Without the target test
    // below, the old range would be deleted again, now holding other text.
    QObject* target = drag->target();
    dragRange_.reset();
    // A move to another place removes the selection only once that place took it.
    if (action == Qt::MoveAction && target != this && target != viewport() && !isReadOnly())
        editText(dragged, QString(), int(RTEEdit::Check::None));
}

// Our own selection goes to moveText, moved by default and copied with Ctrl held. Anything else is
// read like a paste, but at the drop point with an empty range, so the current selection survives.
void RichTextEditor::dropEvent(QDropEvent* event) {
    const int at = cursorForPosition(event->position().toPoint()).position();
    if (event->source() == this && dragRange_) {
        const bool move = !(event->modifiers() & Qt::ControlModifier);
        if (!moveText(*dragRange_, at, !move)) return event->ignore();
        event->setDropAction(move ? Qt::MoveAction : Qt::CopyAction);
        event->accept();
        return;
    }
    if (readFromMimeData(event->mimeData(), RTERange{at, 0}, true))
        event->acceptProposedAction();
    else
        event->ignore();
}

QString RichTextEditor::htmlString() const {
    return RTEHtml::htmlString(*document());
}

bool RichTextEditor::setHtmlString(const QString& html, QString* error) {
    // Parsed before the document is touched, so a failure returns with the old content intact.
    auto read = RTEHtml::attributedStringFromHTMLString(html, error);
    if (!read) return false;
    QTextCursor last(read.get());
    last.movePosition(QTextCursor::End);
    // One trailing line break is dropped, so no empty last paragraph is left.
    if (read->blockCount() > 1 && last.block().length() <= 1) last.deletePreviousChar();
    RTELoadScope load(this);
    document()->setUndoRedoEnabled(false);
    document()->clear();
    // Cleared along with the text, since the entries belonged to the content just removed.
    placeholders_.clear();
    QTextCursor(document()).insertFragment(QTextDocumentFragment(read.get()));
    document()->setUndoRedoEnabled(true);
    resetUndoSteps();
    return true;
}

// Inserts the fragment at the target, then removes the source, all in one edit scope. Afterwards
// the moved text is selected.
bool RichTextEditor::moveText(RTERange from, std::int64_t to, bool copy) {
    // A move inside the editor keeps its pictures (by key) and is never refused by a limit;
    // a copy adds text and pictures, so it is an insertion like a paste.
    if (isReadOnly() || !rangeExists(from) || from.length == 0) return false;
    // Only targets strictly inside the source are refused. For {5, 4} these are 6 to 8; dropping
    // at 5 or 9 leaves the text in the same place.
    if (to > from.location && to < from.end()) return false;
    const QTextDocumentFragment fragment(rte::cursorFor(document(), from));
    if (copy) return copyText(from, to, fragment);
    {
        RTEEditScope scope(this);
        QTextCursor insertAt = rte::cursorFor(document(), {to, 0});
        insertAt.insertFragment(fragment);
        // Measured from the cursor, which stands after the inserted text.
        const std::int64_t inserted = insertAt.position() - to;
        RTERange source = from;
        // Text inserted before the source pushes it along: moving {10, 4} to 3 makes the source
        // {14, 4} before it is removed.
        if (to <= from.location) source.location += inserted;
        rte::cursorFor(document(), source).removeSelectedText();
        // Removing a source that lay before the target pulls the new text back: moving {2, 3} to 9
        // selects {6, 3}.
        setSelectedRange({to <= from.location ? to : to - from.length, inserted});
    }
    afterEdit();
    return true;
}

// Copies through performEdit, so the length check for pastes applies. The source is read before
// the edit, while its positions still hold.
bool RichTextEditor::copyText(RTERange from, std::int64_t to,
                              const QTextDocumentFragment& fragment) {
    const QString copied = rte::selectedText(rte::cursorFor(document(), from));
    // Pictures among the copied objects (kept entries are objects too, but no pictures).
    std::int64_t pictures = 0;
    for (std::int64_t i = 0; i < copied.size(); ++i)
        if (copied[i] == rte::kObjectCharacter &&
            rte::formatAt(document(), int(from.location + i)).isImageFormat())
            ++pictures;
    if (pictures > 0 && refuseForPictureLimit(pictures)) return false;
    RTEEdit edit;
    edit.range = {to, 0};
    edit.replacement = copied;
    edit.check = RTEEdit::Check::Paste;
    edit.upkeep = false;
    edit.insert = [fragment](QTextCursor& at) { at.insertFragment(fragment); };
    return performEdit(edit);
}
