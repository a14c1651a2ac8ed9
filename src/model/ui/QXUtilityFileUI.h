#pragma once
#include "model/QXUtilityFile.h"
#include "model/ui/QXAttributedString.h"
#include "model/ui/QXImage.h"

#include <QFont>
#include <QString>

class QMessageBox;

// The screen-touching operations of QXUtilityFile; the rest are inherited.
class QXUtilityFileUI : public QXUtilityFile {
public:
    // Height of the text wrapped to the width in the font, rounded up; 0 for no text.
    static double calculateStrheightWithStr(const QString& text, const QFont& font, float width);
    // Width of the text on one line in the font, rounded up; 0 for no text.
    static double calculateStrwidthWithStr(const QString& text, const QFont& font);

    static QFont toQFont(const QXFont& font);
    static QXAttributedString toAttributed(const QXStyledText& styled);

    // Shows a critical alert with "确定" (and "取消" unless single) as a sheet on the active
    // window, or on its own when no window is active; either button only closes it. The box
    // deletes itself when closed; it is returned so callers and tests can look at it.
    static QMessageBox* addAlertMessage(const QString& message, bool single);

    // The image re-encoded as JPEG with the factor (stored picture data uses 0.5).
    static std::optional<qx::Data> compressedImageDataWithImg(const QImage& image, double rate) {
        return QXImage::compressedImageDataWithImg(image, rate);
    }
};
