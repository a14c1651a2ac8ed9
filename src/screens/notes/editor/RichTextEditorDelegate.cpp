/*
 * Turns a change code into its label by using the code as an index, so the table must keep the
 * order of the enum values.
 */
#include "screens/notes/editor/RichTextEditorDelegate.h"

QString convertPreviewChangeTypeToString(std::int64_t type, bool withNonSpecialChangeText) {
    struct Label {
        const char* text;
        bool special;
    };
    static const Label labels[] = {
        {"Bold", true},
        {"Italic", true},
        {"Underline", true},
        {"Font Resize", true},
        {"Text Highlight", true},
        {"Font Resize", true},
        {"Font Color", true},
        {"Text Indent", true},
        {"Text Indent", true},
        {"Cut", true},
        {"Paste", true},
        {"Space", false},
        {"Enter [Return] Key", false},
        {"Bulleted List", true},
        {"Mouse Down", false},
        {"Arrow Key Movement", false},
        {"Key Down", false},
        {"Delete", false},
        {"Find & Replace", true},
    };
    // Rejects codes outside the table before they index it.
    if (type < 0 || type >= std::int64_t(std::size(labels))) return {};
    const Label& label = labels[type];
    // Code 11 gives "Space" when the flag is set and an empty string otherwise; code 0 gives
    // "Bold" either way.
    if (!label.special && !withNonSpecialChangeText) return {};
    return QString::fromUtf8(label.text);
}
