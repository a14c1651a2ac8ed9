#pragma once
#include <QImage>
#include <QObject>
#include <QSizeF>
#include <QString>
#include <QTextObjectInterface>

#include <map>

// Lays out and draws the pictures of an editor's text. A picture's format holds its own size;
// it is shown at that size, scaled down to the width the text has at each layout. So a note
// loaded while its editor is still at its provisional size (at the program's start) shows its
// pictures at their size from the first paint in the real window, and a narrower window shows
// them whole. The scaled form of each picture is kept, so painting does not scale it again.
class RTEPictureObject : public QObject, public QTextObjectInterface {
public:
    // Installs an object for the document's pictures (the document owns it).
    static RTEPictureObject* install(QTextDocument* document);
    // Drops the scaled pictures kept (another text is shown).
    void forgetScaled() { scaled_.clear(); }

    QSizeF intrinsicSize(QTextDocument* document, int position, const QTextFormat& format) override;
    void drawObject(QPainter* painter, const QRectF& rect, QTextDocument* document, int position,
                    const QTextFormat& format) override;
    // The text layout finds the interface through the meta-object cast (no moc here).
    void* qt_metacast(const char* name) override;

    // The widest a picture is shown in the document as it is laid out now (none before the
    // layout has a width).
    static double widthLimit(const QTextDocument* document);
    // A size scaled down, keeping its shape, to the width limit (unchanged when narrower).
    static QSizeF fitted(QSizeF size, double limit);

private:
    explicit RTEPictureObject(QObject* parent) : QObject(parent) {}
    static QImage imageOf(QTextDocument* document, const QTextFormat& format);
    static QSizeF naturalSize(QTextDocument* document, const QTextFormat& format);

    struct Scaled {
        qint64 source = 0;
        QSize pixels;
        QImage image;
    };
    std::map<QString, Scaled> scaled_;
};
