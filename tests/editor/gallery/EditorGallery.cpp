// qx_editor_gallery <folder>: the editor showing a styled note with a bulleted list and two
// pictures (note@<ratio>x.png), and the same editor with its picture-limit alert up
// (alert@<ratio>x.png), and a note of pictures loaded before its window was laid out
// (startup@<ratio>x.png), for a person to look at.
#include "screens/notes/editor/RTENoteBody.h"
#include "screens/notes/editor/RichTextEditor.h"

#include "model/QXAccountModel.h"
#include "model/QXAccountTools.h"
#include "support/TempHome.h"
#include "ui_support/EventPump.h"
#include "widgets/QXAppearance.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cstdio>

namespace {

// Lets the window server map and paint the windows (real time: this draws for a person).
void letPaint() {
    qx::test::pumpEventsUntil([] { return false; }, std::chrono::milliseconds(300));
}

QImage landscape() {
    QImage image(900, 520, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, 520);
    sky.setColorAt(0, QColor("#7FB3E8"));
    sky.setColorAt(1, QColor("#F6D7A7"));
    p.fillRect(image.rect(), sky);
    p.setBrush(QColor("#FFF3B0"));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(690, 150), 60, 60);
    QPainterPath hills;
    hills.moveTo(0, 380);
    hills.cubicTo(200, 260, 380, 420, 560, 330);
    hills.cubicTo(700, 260, 820, 340, 900, 300);
    hills.lineTo(900, 520);
    hills.lineTo(0, 520);
    p.setBrush(QColor("#4F8A5B"));
    p.drawPath(hills);
    return image;
}

QImage chart() {
    QImage image(260, 160, QImage::Format_RGB32);
    image.fill(QColor("#FFFFFF"));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor colours[] = {QColor("#E8A33D"), QColor("#5B9BD5"), QColor("#70AD47"),
                              QColor("#C0504D")};
    const int values[] = {60, 110, 85, 130};
    for (int i = 0; i < 4; ++i)
        p.fillRect(QRectF(25 + i * 58, 145 - values[i], 40, values[i]), colours[i]);
    p.setPen(QColor("#BBBBBB"));
    p.drawLine(15, 145, 250, 145);
    return image;
}

std::string note() {
    auto run = [](const char* text, int size, int bold, const char* colour,
                  const char* extra = "") {
        return std::string(R"({"type":0,"text":")") + text + R"(","font_size":)" +
               std::to_string(size) + R"(,"bold":)" + std::to_string(bold) + R"(,"color":")" +
               colour + "\"" + extra + "}";
    };
    std::string content = run("周末计划 Weekend plan\\n", 22, 1, "#222222") + "," +
                          run("天气预报说周六晴朗，适合去郊外走走。", 16, 0, "#333333") + "," +
                          run(" Pack light", 16, 0, "#333333", R"(,"underline":1)") + "," +
                          run("，记得带上", 16, 0, "#333333") + "," +
                          run("相机", 16, 1, "#C0392B", R"(,"background_color":"#FFF2A8")") + "," +
                          run(" and ", 16, 0, "#333333", R"(,"italic":1)") + "," +
                          run("水壶\\n", 16, 0, "#333333");
    return R"({"version":"101","content":[)" + content + "]}";
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    QXAppearance::apply(); // as the program looks
    qx::test::TempHome home;
    QXAccountModel account;
    account.user_id = "42";
    QXAccountTools::saveAccount(account);
    RichTextEditor::setBeepHook([] {});

    QWidget window;
    window.setWindowTitle(QStringLiteral("便签"));
    window.setStyleSheet(QStringLiteral("QWidget#desk { background: #F4F5F7; }"));
    window.setObjectName(QStringLiteral("desk"));
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(20, 20, 20, 20);
    auto* editor = new RichTextEditor(&window);
    layout->addWidget(editor);
    window.resize(620, 720);
    window.show();
    editor->setEditorFont(QFont(QApplication::font().family(), 16));
    editor->setMaxLength(10000);
    editor->setImageCount(3);
    letPaint();

    editor->loadBody(note(), RTEBodyFlavour::Styled);
    editor->setSelectedRange({editor->textLength(), 0});
    editor->userSelectedBullet();
    for (const char* item : {"相机和备用电池", "Sandwiches & fruit", "防晒霜"}) {
        QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, QString::fromUtf8(item));
        QApplication::sendEvent(editor, &key);
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        QApplication::sendEvent(editor, &enter);
    }
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    QApplication::sendEvent(editor, &enter);
    editor->insertImageIntoTextView(landscape(), true);
    editor->insertImageIntoTextView(chart(), true);
    // The second item one step further in.
    editor->setSelectedRange({editor->text().indexOf(QStringLiteral("Sandwiches")), 0});
    editor->userSelectedIncreaseIndent();
    editor->setSelectedRange({5, 0});
    letPaint();

    const QString folder = QString::fromLocal8Bit(argv[1]);
    const QString ratio = QString::number(window.devicePixelRatioF());
    bool saved = window.grab().save(folder + "/note@" + ratio + "x.png");

    // The same note saved and opened again: the list keeps its indents.
    // (The body written directly: a save would start picture uploads this program does not
    // wait for.)
    editor->loadBody(RTENoteBody::write(*editor->document(), RTEBodyFlavour::Styled),
                     RTEBodyFlavour::Styled);
    editor->setSelectedRange({5, 0});
    letPaint();
    saved = window.grab().save(folder + "/reopened@" + ratio + "x.png") && saved;

    // The right-click menu over a selection, in the note menus' look.
    editor->setSelectedRange({0, 4});
    QMenu* menu = editor->createEditorContextMenu();
    menu->popup(window.mapToGlobal(QPoint(160, 60)));
    letPaint();
    {
        QPixmap shot = window.grab();
        QPainter painter(&shot);
        painter.drawPixmap(QPointF(160, 60), menu->grab());
        painter.end();
        saved = shot.save(folder + "/menu@" + ratio + "x.png") && saved;
    }
    menu->close();
    delete menu;
    editor->setSelectedRange({5, 0});
    letPaint();

    // A third picture over the limit of three: the alert is shown over the window.
    editor->insertImageIntoTextView(chart(), true);
    editor->insertImageIntoTextView(chart(), true);
    letPaint();
    QMessageBox* box = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible()) box = b;
    QPixmap picture = window.grab();
    if (box) {
        QPainter painter(&picture);
        const qreal r = picture.devicePixelRatio();
        painter.fillRect(QRectF(0, 0, picture.width() / r, picture.height() / r),
                         QColor(0, 0, 0, 40));
        const QPixmap sheet = box->grab();
        painter.drawPixmap(
            QPointF((picture.width() / r - sheet.deviceIndependentSize().width()) / 2, 40), sheet);
    }
    saved = picture.save(folder + "/alert@" + ratio + "x.png") && saved && box;
    if (box) box->close();
    letPaint();

    // A note with three pictures (3000x2000, 200x900, 48x48) loaded before its window has its
    // size, as at the program's start: drawn at their size, the wide one fitted to the width.
    {
        QWidget start;
        start.setObjectName(QStringLiteral("desk"));
        start.setStyleSheet(window.styleSheet());
        auto* startLayout = new QVBoxLayout(&start);
        startLayout->setContentsMargins(20, 20, 20, 20);
        auto* shown = new RichTextEditor(&start);
        shown->setEditorFont(QFont(QApplication::font().family(), 16));
        const QImage sources[] = {landscape().scaled(3000, 2000), chart().scaled(200, 900),
                                  chart().scaled(48, 48)};
        std::string content;
        for (const QImage& source : sources) {
            shown->insertImageIntoTextView(source, false);
            content += std::string(content.empty() ? "" : ",") + R"({"type":1,"filepath":")" +
                       shown->pictureKeys().back() + R"("})";
        }
        shown->loadBody(R"({"version":"101","content":[)" + content + "]}",
                        RTEBodyFlavour::Styled);
        startLayout->addWidget(shown);
        start.resize(620, 720);
        start.show();
        letPaint();
        saved = start.grab().save(folder + "/startup@" + ratio + "x.png") && saved;
    }
    return saved ? 0 : 1;
}
