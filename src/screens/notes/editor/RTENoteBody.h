#pragma once
#include <QColor>
#include <QSize>
#include <QString>
#include <QTextFormat>

#include <functional>
#include <string>
#include <vector>

class QTextCursor;
class QTextDocument;

// The two flavours of note body: styled (common notes and backup previews: text entries carry
// font size, bold, colours, underline and italic) and plain (to-do and timeline items: text
// only, shown in one fixed font).
enum class RTEBodyFlavour { Styled, Plain };

// The conversion between a text document and a note body {"version":"101","content":[...]}.
// Pictures are image characters named by their picture key; what a body holds that the editor
// does not understand (entries of other types, keys it does not know, picture entries whose key
// could not name a file) is kept on the text and written back unchanged.
class RTENoteBody {
public:
    // Properties of kept data on a character format.
    static constexpr int kExtraKeysProperty = QTextFormat::UserProperty + 1;
    static constexpr int kInertEntryProperty = QTextFormat::UserProperty + 2;
    // The size a body gave when it is beyond what is drawn (kept to be written back).
    static constexpr int kBodySizeProperty = QTextFormat::UserProperty + 3;
    // Sizes a run is drawn at, whatever its body says.
    static constexpr double kMinDrawnSize = 1.0;
    static constexpr double kMaxDrawnSize = 512.0;
    // The object type of a kept entry: one U+FFFC that draws nothing.
    static constexpr int kInertObjectType = QTextFormat::UserObject + 1;
    // Bodies larger than this are not read (the editor stays empty): the notes server takes
    // no request over 8 MiB, so no note of this size can come from it or reach it.
    static constexpr std::size_t kMaxBodyBytes = 8u * 1024u * 1024u;
    // Nor bodies nested deeper than this.
    static constexpr std::size_t kMaxBodyDepth = 256;
    // Keys of a styled text entry that start a paragraph: the paragraph's first-line and head
    // indents in points (absent when both are 0). Readers that do not know them keep the text.
    static constexpr const char* kFirstLineIndentKey = "first_line_indent";
    static constexpr const char* kHeadIndentKey = "head_indent";

    // Why a body was not read.
    enum class ReadError { None, TooLarge, TooDeep, NotABody };
    // The message a person is shown for a body that was not read.
    static QString errorText(ReadError error);

    // Places a picture entry: the image format for the key (its size known or not).
    using PictureFormat = std::function<QTextImageFormat(const std::string& key)>;

    // The body of the whole document; the picture keys in text order when asked for.
    static std::string write(const QTextDocument& document, RTEBodyFlavour flavour,
                             std::vector<std::string>* pictureKeys = nullptr);
    // Appends the body's entries at the cursor; false when the body is not a body (nothing is
    // appended then, and `error` says why). Plain text entries take `plainFormat`.
    static bool read(QTextCursor& cursor, const std::string& body, RTEBodyFlavour flavour,
                     const PictureFormat& pictureFormat, const QTextCharFormat& plainFormat,
                     ReadError* error = nullptr);

    // "#RRGGBB" of a colour, each component times 255 cut to a whole number.
    static std::string hexString(const QColor& color);
    // The point size written for a run: whole sizes as integers, others as the shortest text of
    // the single-precision value.
    static std::string fontSizeText(double size);
};
