/*
 * Converts between a note's JSON body and a text document. Writing walks blocks and fragments and
 * feeds them to a writer that joins neighbouring runs of equal style into one entry. Reading
 * checks size and depth, parses, and then inserts each entry at the cursor as text, a picture or
 * an inert placeholder. Keys and entries that reading does not understand travel as properties of
 * the character formats, and writing puts them back into the JSON. Paragraph indents belong to the
 * entry that starts the paragraph, so both directions must agree on where entries begin.
 */
#include "screens/notes/editor/RTENoteBody.h"

#include "model/QXFileManager.h"
#include "model/ui/QXColorUI.h"
#include "platform/foundation/JsonString.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <unordered_map>
#include <utility>

namespace {
using Json = nlohmann::ordered_json;

// Unicode's object replacement character, one per inert entry; the entry's JSON sits in that
// character's format.
constexpr QChar kObjectCharacter = QChar(0xFFFC);

// The style a text entry is written with; runs with equal styles are one entry.
struct RunStyle {
    // False when the format sets no point size; the entry is then written with size 16 and not
    // bold.
    bool hasFont = false;
    // The size for the body, which can differ from the size drawn on screen.
    double size = 16;
    bool bold = false;
    std::string color = "#000000";
    // Unlike the text colour, which has a default, an absent background leaves its key out of the
    // entry.
    std::optional<std::string> background;
    bool underline = false;
    bool italic = false;
    // JSON object text of unrecognised keys. It takes part in the comparison, so runs with
    // different kept keys are never joined and each keeps its own.
    QString extras;
    bool operator==(const RunStyle&) const = default;
};

// No value means the format names no colour, which the caller must be able to tell from black.
std::optional<QColor> brushColor(const QTextFormat& format, int property) {
    if (!format.hasProperty(property)) return std::nullopt;
    QBrush brush = format.brushProperty(property);
    if (brush.style() == Qt::NoBrush) return std::nullopt;
    return brush.color();
}

// In the plain flavour only the kept keys count, so formatting differences do not split the text
// into several entries.
RunStyle styleOf(const QTextCharFormat& format, RTEBodyFlavour flavour) {
    RunStyle style;
    style.extras = format.stringProperty(RTENoteBody::kExtraKeysProperty);
    if (flavour == RTEBodyFlavour::Plain) return style;
    if (format.hasProperty(QTextFormat::FontPointSize)) {
        // The size given in the body wins over the drawn one, which styledFormat() may have
        // clamped. Weight is looked at only beside a size, just as the reader sets it, and from
        // DemiBold upwards it counts as bold.
        style.hasFont = true;
        style.size = format.hasProperty(RTENoteBody::kBodySizeProperty)
                         ? format.doubleProperty(RTENoteBody::kBodySizeProperty)
                         : static_cast<float>(format.fontPointSize());
        style.bold = format.fontWeight() >= QFont::DemiBold;
    }
    if (auto color = brushColor(format, QTextFormat::ForegroundBrush))
        style.color = RTENoteBody::hexString(*color);
    if (auto color = brushColor(format, QTextFormat::BackgroundBrush))
        style.background = RTENoteBody::hexString(*color);
    style.underline = format.fontUnderline();
    style.italic = format.fontItalic();
    return style;
}

// JSON text of a string as the body writes it; text that is not UTF-8 is written empty.
void appendQuoted(std::string& out, const std::string& text) {
    if (!qx::appendJSONString(text, out)) out += "\"\"";
}

// Whole sizes are written as plain integers, others as the shortest decimal: 16 and 16.5. Without
// this branch a size of 1000000 would come out as 1e+06. The bound of 1e15 keeps the conversion to
// a 64-bit integer in range.
std::string sizeText(double size) {
    const float f = static_cast<float>(size);
    if (!std::isfinite(f)) return "16";
    if (f == std::trunc(f) && std::fabs(f) < 1e15f)
        return std::to_string(static_cast<std::int64_t>(f));
    return RTENoteBody::fontSizeText(size);
}

// Keys of kept data that the written entry does not have yet, appended as ,"key":value.
void appendExtras(std::string& out, const QString& extras,
                  std::initializer_list<const char*> written) {
    if (extras.isEmpty()) return;
    // Parsing does not throw here; a failure yields a value that is not an object, and nothing is
    // added.
    Json kept = Json::parse(extras.toStdString(), nullptr, false);
    if (!kept.is_object()) return;
    for (auto& [key, value] : kept.items()) {
        bool taken = false;
        for (const char* k : written)
            taken = taken || key == k;
        // Prevents duplicate keys. A run read in the plain flavour keeps "bold" as an extra key;
        // written in the styled flavour, the entry already has its own "bold", so the kept one is
        // skipped.
        if (taken) continue;
        out += ',';
        appendQuoted(out, key);
        out += ':';
        // The replace handler substitutes invalid UTF-8, where the default handler would throw.
        out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
}

// The shortest text that reads back as the same double.
std::string numberText(double value) {
    // The shortest form of a double needs at most 24 characters. JSON has no form for infinity or
    // NaN, so these are written as 0.
    char text[32];
    auto [end, error] = std::to_chars(text, text + sizeof text, value);
    if (error != std::errc() || !std::isfinite(value)) return "0";
    return std::string(text, end);
}

// The indents of the paragraph a text entry starts; none for an unindented paragraph.
struct ParagraphIndent {
    double firstLine = 0;
    double head = 0;
    bool isZero() const { return firstLine == 0 && head == 0; }
};

// The body measures both indents from the same edge, while Qt measures the first line from the
// left margin. Margin 20 and text indent 10 give firstLine 30 and head 20; applyIndent() does the
// reverse.
ParagraphIndent indentOf(const QTextBlockFormat& format) {
    return {format.leftMargin() + format.textIndent(), format.leftMargin()};
}

// Size, weight and colour are present in each styled entry, the other attributes only when set.
// Plain text "Hi" in the default style gives
// {"type":0,"text":"Hi","font_size":16,"bold":0,"color":"#000000"}. The plain flavour ignores
// `indent`.
void appendTextEntry(std::string& out, const QString& text, const RunStyle& style,
                     RTEBodyFlavour flavour, const std::optional<ParagraphIndent>& indent) {
    out += R"({"type":0,"text":)";
    appendQuoted(out, text.toStdString());
    if (flavour == RTEBodyFlavour::Styled) {
        out += R"(,"font_size":)";
        out += style.hasFont ? sizeText(style.size) : "16";
        out += style.bold ? R"(,"bold":1,"color":)" : R"(,"bold":0,"color":)";
        appendQuoted(out, style.color);
        if (style.background) {
            out += R"(,"background_color":)";
            appendQuoted(out, *style.background);
        }
        if (style.underline) out += R"(,"underline":1)";
        if (style.italic) out += R"(,"italic":1)";
        if (indent) {
            out += R"(,")";
            out += RTENoteBody::kFirstLineIndentKey;
            out += R"(":)";
            out += numberText(indent->firstLine);
            out += R"(,")";
            out += RTENoteBody::kHeadIndentKey;
            out += R"(":)";
            out += numberText(indent->head);
        }
        // This list has to name each key written above; a key left out could appear twice in the
        // entry.
        appendExtras(out, style.extras,
                     {"type", "text", "font_size", "bold", "color", "background_color", "underline",
                      "italic", RTENoteBody::kFirstLineIndentKey, RTENoteBody::kHeadIndentKey});
    } else {
        appendExtras(out, style.extras, {"type", "text"});
    }
    out += '}';
}

// Walks the document's characters as runs: text runs with their style and single objects. The
// style of each character format is worked out once.
class BodyWriter {
public:
    // Opens the content array, which finish() closes. `keys` may be null; otherwise it must
    // outlive the writer.
    BodyWriter(RTEBodyFlavour flavour, std::vector<std::string>* keys)
        : flavour_(flavour), keys_(keys) {
        out_ = R"({"version":"101","content":[)";
    }

    // An indented paragraph starts: the entry holding its first character (its text, or the
    // break after it when it is empty) carries its indents.
    void paragraph(const QTextBlock& block) {
        if (flavour_ != RTEBodyFlavour::Styled) return;
        // Most paragraphs share one format: its indents are worked out once.
        const int index = block.blockFormatIndex();
        if (index != indentIndex_) {
            indentIndex_ = index;
            indent_ = indentOf(block.blockFormat());
        }
        // An unindented paragraph simply continues the running entry, because insertText() gives
        // paragraphs begun by a break inside an entry no indents.
        if (indent_.isZero()) return;
        // Ends the running entry, including the break before this paragraph, so that the next
        // character starts an entry able to carry the indents.
        flush();
        paragraphIndent_ = indent_;
    }

    // Collects characters until the style changes. The reference into the map stays valid, since
    // unordered_map does not move its elements on insertion.
    void text(const QString& chars, int formatIndex, const QTextCharFormat& format) {
        auto found = styles_.find(formatIndex);
        if (found == styles_.end())
            found = styles_.emplace(formatIndex, styleOf(format, flavour_)).first;
        const RunStyle& style = found->second;
        if (!pending_.isEmpty() && !(style == style_)) flush();
        if (pending_.isEmpty()) {
            style_ = style;
            // Moves the waiting indents to the entry just begun and clears them, so a paragraph
            // split into several styles has them on its first entry only.
            pendingIndent_ = std::exchange(paragraphIndent_, std::nullopt);
        }
        pending_ += chars;
    }

    void object(const QTextCharFormat& format) {
        // Text collected so far comes before the object and must be written first to keep the
        // order.
        flush();
        // A paragraph that starts with a picture: an empty text entry holds its indents.
        if (paragraphIndent_) {
            separate();
            appendTextEntry(out_, QString(), RunStyle(), flavour_,
                            std::exchange(paragraphIndent_, std::nullopt));
        }
        if (format.isImageFormat()) {
            const std::string key = format.toImageFormat().name().toStdString();
            separate();
            out_ += R"({"type":1,"filepath":)";
            appendQuoted(out_, key);
            appendExtras(out_, format.stringProperty(RTENoteBody::kExtraKeysProperty),
                         {"type", "filepath"});
            out_ += '}';
            // One key per occurrence, so a picture used twice is listed twice.
            if (keys_) keys_->push_back(key);
            return;
        }
        if (format.objectType() == RTENoteBody::kInertObjectType) {
            const QString kept = format.stringProperty(RTENoteBody::kInertEntryProperty);
            // Returns before separate(), which would otherwise leave a comma with no entry after
            // it.
            if (kept.isEmpty()) return;
            separate();
            // The entry was stored as JSON text, so it goes out as it is, without quoting.
            out_ += kept.toStdString();
        }
    }

    // Call once, after the last block: the text is moved out and the writer cannot be used
    // further.
    std::string finish() {
        flush();
        if (paragraphIndent_) {
            // An empty indented last paragraph.
            separate();
            appendTextEntry(out_, QString(), RunStyle(), flavour_,
                            std::exchange(paragraphIndent_, std::nullopt));
        }
        out_ += "]}";
        return std::move(out_);
    }

private:
    // Must run exactly once before each entry; it puts commas between entries and none before the
    // first.
    void separate() {
        if (!first_) out_ += ',';
        first_ = false;
    }
    // With nothing collected it writes nothing, so callers may call it at any time without
    // producing empty entries.
    void flush() {
        if (pending_.isEmpty()) return;
        separate();
        appendTextEntry(out_, pending_, style_, flavour_,
                        std::exchange(pendingIndent_, std::nullopt));
        pending_.clear();
    }

    RTEBodyFlavour flavour_;
    std::vector<std::string>* keys_;
    std::string out_;
    bool first_ = true;
    // Text of the entry being collected. While it is empty, style_ holds no meaningful value.
    QString pending_;
    RunStyle style_;
    // Indents of the entry in pending_, as opposed to paragraphIndent_, which still waits for the
    // paragraph's first character.
    std::optional<ParagraphIndent> pendingIndent_;
    std::optional<ParagraphIndent> paragraphIndent_;
    // Format index that indent_ was computed from; -1 matches no block's index, so the first block
    // fills the cache.
    int indentIndex_ = -1;
    ParagraphIndent indent_;
    // Keyed by character format index. Indexes mean something only within one document, so a
    // writer serves a single document.
    std::unordered_map<int, RunStyle> styles_;
};

// The deepest nesting of arrays and objects in a JSON text (strings skipped), so a hostile
// body cannot make the parser or the writer recurse without end.
std::size_t nestingDepth(const std::string& text) {
    // One pass without recursion: {"content":[{}]} gives 3. Surplus closing brackets do not take
    // the depth below zero, where the unsigned counter would wrap round.
    std::size_t depth = 0, deepest = 0;
    bool inString = false, escaped = false;
    for (char c : text) {
        // Brackets inside strings do not count, and the character after a backslash is skipped so
        // that \" does not end the string.
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

// A missing type means text (0). Numbers lose their fraction, and strings must be a whole integer:
// "1" gives 1, "1x" no value. Without a value the entry matches no known type and read() keeps it
// inert.
std::optional<std::int64_t> entryType(const Json& entry) {
    auto it = entry.find("type");
    if (it == entry.end()) return 0;
    if (it->is_number()) return static_cast<std::int64_t>(it->get<double>());
    if (it->is_string()) {
        const std::string& s = it->get_ref<const std::string&>();
        std::int64_t value = 0;
        auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
        if (error == std::errc() && end == s.data() + s.size()) return value;
    }
    return std::nullopt;
}

// Text that is not a string still shows: 12 becomes "12" and true becomes "true", while null
// becomes empty text.
QString stringForm(const Json& value) {
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    if (value.is_null()) return {};
    return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// The keys of an entry that the flavour does not read, kept as a JSON object text.
QString extraKeys(const Json& entry, std::initializer_list<const char*> known) {
    Json kept = Json::object();
    for (auto& [key, value] : entry.items()) {
        bool isKnown = false;
        for (const char* k : known)
            isKnown = isKnown || key == k;
        if (!isKnown) kept[key] = value;
    }
    // An empty string rather than "{}", so that entries without extra keys get no property and can
    // share a format.
    if (kept.empty()) return {};
    return QString::fromStdString(kept.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// Strings are judged by their leading integer, so "1" is true, while "0" and "true" are not.
// Arrays, objects and null are false.
bool truthy(const Json& value) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) return value.get<double>() != 0;
    if (value.is_string()) return std::atoi(value.get<std::string>().c_str()) != 0;
    return false;
}

// Strings are read as far as they look like a number: "16.5" gives 16.5 and "abc" gives 0. Other
// kinds of value give 0.
double numberOf(const Json& value) {
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) return std::atof(value.get<std::string>().c_str());
    return 0;
}

// Sets only what the entry states, since styleOf() tells set properties from unset ones when the
// text is written again.
QTextCharFormat styledFormat(const Json& entry) {
    QTextCharFormat format;
    const double size = entry.contains("font_size") ? numberOf(entry["font_size"]) : 0;
    // A size that is missing, zero, negative or not finite sets neither size nor weight.
    if (size > 0 && std::isfinite(size)) {
        // Drawn within a sane bound, written back as given.
        const double drawn =
            std::clamp(size, RTENoteBody::kMinDrawnSize, RTENoteBody::kMaxDrawnSize);
        format.setFontPointSize(drawn);
        // Stored only when clamping changed the size; otherwise the drawn size is already the one
        // to write.
        if (drawn != size) format.setProperty(RTENoteBody::kBodySizeProperty, size);
        const bool bold = entry.contains("bold") && truthy(entry["bold"]);
        format.setFontWeight(bold ? QFont::Bold : QFont::Normal);
    }
    for (auto [key, property] :
         {std::pair{"color", int(QTextFormat::ForegroundBrush)},
          std::pair{"background_color", int(QTextFormat::BackgroundBrush)}}) {
        auto it = entry.find(key);
        // An empty string or a value that is not a string leaves the brush unset, so the text
        // keeps the default colour.
        if (it == entry.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
            continue;
        format.setProperty(property, QBrush(QXColorUI::hexStringToColor(it->get<std::string>())));
    }
    // The number is cut to an integer before the test: 1 turns underlining on, 0.5 and -1 leave it
    // off.
    if (auto it = entry.find("underline"); it != entry.end())
        format.setFontUnderline(static_cast<std::int64_t>(numberOf(*it)) > 0);
    if (auto it = entry.find("italic"); it != entry.end() && truthy(*it))
        format.setFontItalic(true);
    return format;
}

// An entry holding the indents of the paragraph it starts in gives them to that paragraph.
void applyIndent(QTextCursor& cursor, const Json& entry) {
    auto first = entry.find(RTENoteBody::kFirstLineIndentKey);
    auto head = entry.find(RTENoteBody::kHeadIndentKey);
    // An entry without either key may continue a paragraph begun by an earlier entry, so that
    // paragraph's indents are left alone.
    if (first == entry.end() && head == entry.end()) return;
    auto indent = [](const Json& value) {
        const double points = numberOf(value);
        // Limits indents to 0..10000 and turns infinity and NaN into 0, which keeps absurd values
        // out of the layout.
        return std::isfinite(points) ? std::clamp(points, 0.0, 10000.0) : 0.0;
    };
    const double firstLine = first == entry.end() ? 0 : indent(*first);
    const double headIndent = head == entry.end() ? 0 : indent(*head);
    // Starts from the current block format, so its other properties survive.
    QTextBlockFormat format = cursor.blockFormat();
    format.setLeftMargin(headIndent);
    // The first line becomes relative to the margin: firstLine 30 with head 20 gives 10, and
    // firstLine 0 with head 20 gives -20, a hanging indent.
    format.setTextIndent(firstLine - headIndent);
    cursor.setBlockFormat(format);
}

// Inserts text whose breaks start unindented paragraphs: Qt would give each new paragraph the
// indents of the one the text starts in, which only an entry of its own may give it.
void insertText(QTextCursor& cursor, const QString& chars, const QTextCharFormat& format) {
    // Read before the insertion, which moves the cursor to the end of the new text.
    const QTextBlockFormat startFormat = cursor.blockFormat();
    const bool indented = startFormat.leftMargin() != 0 || startFormat.textIndent() != 0;
    const int firstBlock = cursor.blockNumber();
    cursor.insertText(chars, format);
    if (!indented || cursor.blockNumber() == firstBlock) return;
    // Starts after the block the text began in, which keeps its indents. Inserting "a\nb\nc" in
    // block 4 clears blocks 5 and 6.
    for (QTextBlock block = cursor.document()->findBlockByNumber(firstBlock).next();
         block.isValid() && block.blockNumber() <= cursor.blockNumber(); block = block.next()) {
        QTextBlockFormat plain = block.blockFormat();
        plain.setLeftMargin(0);
        plain.setTextIndent(0);
        // Uses a temporary cursor, so the caller's stays at the end of the inserted text for the
        // next entry.
        QTextCursor(block).setBlockFormat(plain);
    }
}

// Stores the entire entry as JSON text on a single character. The object type makes write() pass
// that character to BodyWriter::object(), which puts the entry back in the same place.
void appendInert(QTextCursor& cursor, const Json& entry) {
    QTextCharFormat format;
    format.setObjectType(RTENoteBody::kInertObjectType);
    format.setProperty(
        RTENoteBody::kInertEntryProperty,
        QString::fromStdString(entry.dump(-1, ' ', false, Json::error_handler_t::replace)));
    cursor.insertText(QString(kObjectCharacter), format);
}
} // namespace

// Alpha is not written.
std::string RTENoteBody::hexString(const QColor& color) {
    // 16-bit components times 255 over 65535, cut: 0.5 grey gives 7F, a read "#7F" stays 7F.
    const QRgba64 rgb = color.toRgb().rgba64();
    // Room for "#", six digits and the terminating zero; each component is at most 255, so two
    // digits are enough.
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", unsigned(rgb.red()) * 255u / 65535u,
                  unsigned(rgb.green()) * 255u / 65535u, unsigned(rgb.blue()) * 255u / 65535u);
    return text;
}

// Converting to float first gives the short form: 16.1 is written as 16.1, not with the extra
// digits its float value shows as a double.
std::string RTENoteBody::fontSizeText(double size) {
    char text[32];
    auto [end, error] = std::to_chars(text, text + sizeof text, static_cast<float>(size));
    if (error != std::errc()) return "16";
    return std::string(text, end);
}

// Produces the complete body in document order; `pictureKeys`, when given, has the key of each
// picture appended in that order.
std::string RTENoteBody::write(const QTextDocument& document, RTEBodyFlavour flavour,
                               std::vector<std::string>* pictureKeys) {
    BodyWriter writer(flavour, pictureKeys);
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        // Must come before the block's fragments, so the indents are waiting when its first
        // character arrives.
        writer.paragraph(block);
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            if (format.isImageFormat() || format.objectType() == kInertObjectType) {
                // Equal neighbouring objects, such as the same picture twice, can share one
                // fragment; each of its characters is an entry of its own.
                for (int i = 0; i < fragment.length(); ++i)
                    writer.object(format);
                continue;
            }
            writer.text(fragment.text(), fragment.charFormatIndex(), format);
        }
        // The break belongs to the next paragraph's format (as the reader gives it).
        QTextBlock next = block.next();
        // No break follows the last block, so three paragraphs give two breaks and reading does
        // not add an empty paragraph.
        if (next.isValid())
            writer.text(QStringLiteral("\n"), next.charFormatIndex(), next.charFormat());
    }
    return writer.finish();
}

// NotABody leaves the switch for the final text, which also serves any value outside the
// enumeration.
QString RTENoteBody::errorText(ReadError error) {
    switch (error) {
    case ReadError::None:
        return {};
    case ReadError::TooLarge:
        return QStringLiteral("便签内容超过8MB，无法打开");
    case ReadError::TooDeep:
        return QStringLiteral("便签内容嵌套过深，无法打开");
    case ReadError::NotABody:
        break;
    }
    return QStringLiteral("便签内容已损坏，无法打开");
}

// Inserts the body at the cursor. Refusals happen before the first insertion, so false means the
// document is unchanged. After the checks no single entry can make the read fail: what is not
// understood becomes inert.
bool RTENoteBody::read(QTextCursor& cursor, const std::string& body, RTEBodyFlavour flavour,
                       const PictureFormat& pictureFormat, const QTextCharFormat& plainFormat,
                       ReadError* error) {
    auto refuse = [error](ReadError why) {
        if (error) *error = why;
        return false;
    };
    if (error) *error = ReadError::None;
    // Checked before anything is parsed: a body the server would never take is not read.
    if (body.size() > kMaxBodyBytes) return refuse(ReadError::TooLarge);
    // Comes after the size check, which bounds this scan, and before the parse.
    if (nestingDepth(body) > kMaxBodyDepth) return refuse(ReadError::TooDeep);
    // Malformed JSON does not throw; it gives a value that is not an object and is refused on the
    // next line.
    Json root = Json::parse(body, nullptr, false);
    if (!root.is_object()) return refuse(ReadError::NotABody);
    auto list = root.find("content");
    if (list == root.end() || !list->is_array()) return refuse(ReadError::NotABody);
    for (const Json& entry : *list) {
        // The lookups below need an object; a bare value such as 5 is kept as an inert entry.
        if (!entry.is_object()) {
            appendInert(cursor, entry);
            continue;
        }
        auto type = entryType(entry);
        // An absent type value equals neither 0 nor 1, so such entries reach the inert case at the
        // end.
        if (type == 0) {
            // In the plain flavour all text takes the caller's format, and style keys in the entry
            // are kept as extra keys instead.
            QTextCharFormat format =
                flavour == RTEBodyFlavour::Styled ? styledFormat(entry) : plainFormat;
            auto text = entry.find("text");
            if (text == entry.end()) {
                // No text to show: kept whole, as entries of other types are.
                appendInert(cursor, entry);
                continue;
            }
            // The listed keys are the ones appendTextEntry() writes itself. Keep the lists in
            // step: a key listed here but not written there would vanish from the body.
            const QString extras =
                flavour == RTEBodyFlavour::Styled
                    ? extraKeys(entry,
                                {"type", "text", "font_size", "bold", "color", "background_color",
                                 "underline", "italic", kFirstLineIndentKey, kHeadIndentKey})
                    : extraKeys(entry, {"type", "text"});
            if (!extras.isEmpty()) format.setProperty(kExtraKeysProperty, extras);
            // Has to come before the insertion, while the cursor is still in the paragraph where
            // the entry starts; a break in the text moves it on.
            if (flavour == RTEBodyFlavour::Styled) applyIndent(cursor, entry);
            // Qt makes a paragraph of each CR as well as each LF: CR LF and CR are one break.
            QString chars = stringForm(*text);
            // CR LF goes first: "a\r\nb" becomes "a\nb", whereas replacing single CRs first would
            // make two breaks of it.
            chars.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
            chars.replace(QLatin1Char('\r'), QLatin1Char('\n'));
            // The text may be empty: the writer puts such an entry before a picture that starts an
            // indented paragraph, and then only the indents take effect.
            insertText(cursor, chars, format);
            continue;
        }
        auto path = entry.find("filepath");
        if (type == 1 && path != entry.end() && path->is_string() &&
            QXFileManager::isValidObjectKey(path->get<std::string>())) {
            // The writer takes the key from the format's name, so the format returned here must
            // carry the key as its name.
            QTextImageFormat format = pictureFormat(path->get<std::string>());
            const QString extras = extraKeys(entry, {"type", "filepath"});
            if (!extras.isEmpty()) format.setProperty(kExtraKeysProperty, extras);
            cursor.insertImage(format);
            continue;
        }
        // Takes entries of other types as well as pictures without a valid key, so that saving the
        // note does not lose them.
        appendInert(cursor, entry);
    }
    // Also reached for an empty content array, which inserts nothing.
    return true;
}
