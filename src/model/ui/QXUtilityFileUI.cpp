/*
 * Measures text, turns the model's fonts and styled text into toolkit types, and shows alerts.
 * Styled text passes through toAttributed, which converts each run to a format range in the same
 * order, ready for QXAttributedString to apply.
 */
#include "model/ui/QXUtilityFileUI.h"

#include "model/ui/QXColorUI.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QMessageBox>
#include <QPushButton>
#include <QTextCursor>
#include <QTextDocument>

#include <cfloat>
#include <cmath>

double QXUtilityFileUI::calculateStrheightWithStr(const QString& text, const QFont& font,
                                                  float width) {
    if (text.isEmpty()) return 0;
    QFontMetricsF metrics(font);
    // The huge height leaves only the width as a limit, so wrapped lines are not cut short.
    QRectF box = metrics.boundingRect(QRectF(0, 0, width, FLT_MAX),
                                      Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text);
    return std::ceil(box.height());
}

double QXUtilityFileUI::calculateStrwidthWithStr(const QString& text, const QFont& font) {
    if (text.isEmpty()) return 0;
    QFontMetricsF metrics(font);
    // With no wrap flag, only line breaks in the text start a new line; the widest line then
    // decides.
    QRectF box = metrics.boundingRect(QRectF(0, 0, FLT_MAX, font.pointSizeF()),
                                      Qt::AlignLeft | Qt::AlignTop, text);
    return std::ceil(box.width());
}

QFont QXUtilityFileUI::toQFont(const QXFont& font) {
    // An empty family means the application's font, with just its size replaced below.
    QFont out =
        font.family.empty() ? QApplication::font() : QFont(QString::fromStdString(font.family));
    out.setPointSizeF(font.pointSize);
    return out;
}

QXAttributedString QXUtilityFileUI::toAttributed(const QXStyledText& styled) {
    QXAttributedString out;
    out.text = QString::fromStdString(styled.text);
    for (const auto& run : styled.runs) {
        QTextLayout::FormatRange range;
        // Run offsets carry over unchanged because QString also counts UTF-16 units.
        range.start = static_cast<int>(run.location);
        range.length = static_cast<int>(run.length);
        range.format.setForeground(QXColorUI::toQColor(run.color));
        range.format.setFont(toQFont(run.font));
        if (run.background) range.format.setBackground(QXColorUI::toQColor(*run.background));
        out.formats.push_back(range);
    }
    return out;
}

QMessageBox* QXUtilityFileUI::addAlertMessage(const QString& message, bool single) {
    QWidget* window = QApplication::activeWindow();
    auto* box = new QMessageBox(window);
    // The box is deleted once closed, so callers must not keep the returned pointer beyond that.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Critical);
    box->setText(message);
    box->addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
    if (!single) box->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    // A sheet on the active window; free-standing when there is none.
    box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    // Unlike exec(), open() returns at once, so the caller gets the box while it is still showing.
    box->open();
    return box;
}
