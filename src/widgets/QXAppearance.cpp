/*
 * Sets the application-wide look in one pass: font, Qt's translation, palette, tooltips, window
 * icon and alert style. It works on the application's current font and palette and changes only
 * the parts it names, so the rest of the desktop's settings stay. A QApplication must already
 * exist.
 */
#include "widgets/QXAppearance.h"

#include "platform/foundation/Log.h"
#include "widgets/QXAppIcon.h"
#include "widgets/QXSecondaryWindow.h"
#include "widgets/QXWidgetColors.h"

#include <QApplication>
#include <QFont>
#include <QLibraryInfo>
#include <QToolTip>
#include <QTranslator>

void QXAppearance::apply() {
    QFont font = QApplication::font();
    font.setFamilies({QString::fromLatin1(kFontFamily)});
    QApplication::setFont(font);
    installQtTranslation();
    const QPalette colours = palette(QApplication::palette());
    QApplication::setPalette(colours);
    // Tooltips keep a palette and font of their own, so both are set here besides the
    // application's.
    QToolTip::setPalette(colours);
    QToolTip::setFont(font);
    QApplication::setWindowIcon(QXAppIcon::icon());
    QXSecondaryWindow::installAlertLook();
}

QString QXAppearance::qtTranslationsPath() {
    return QLibraryInfo::path(QLibraryInfo::TranslationsPath);
}

bool QXAppearance::installQtTranslation() {
    // Once per application: the translator lives as long as it does.
    static QTranslator* installed = nullptr;
    // Only success is remembered: after a failed load the next call tries again, and logs again.
    if (installed) return true;
    // Held here until the load succeeds, so a failure frees it at once; after release() qApp, its
    // parent, owns it.
    auto translator = std::make_unique<QTranslator>(qApp);
    if (!translator->load(QStringLiteral("qtbase_zh_CN"), qtTranslationsPath())) {
        qx::Log::write("qxnotes: Qt's Chinese translation (qtbase_zh_CN.qm) is not installed in " +
                       qtTranslationsPath().toStdString() +
                       "; Qt's own texts stay in English (package qt6-translations-l10n)");
        return false;
    }
    installed = translator.release();
    QCoreApplication::installTranslator(installed);
    return true;
}

QPalette QXAppearance::palette(QPalette base) {
    const QColor text = QXWidgetColors::text();
    const QColor theme = QXWidgetColors::themeColor();
    base.setColor(QPalette::ToolTipBase, Qt::white);
    base.setColor(QPalette::ToolTipText, text);
    // The Disabled group keeps the colours of the base palette.
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        base.setColor(group, QPalette::Highlight, theme);
        base.setColor(group, QPalette::HighlightedText, Qt::white);
        base.setColor(group, QPalette::Link, theme);
    }
    return base;
}
