// The rich-text editor against plain Qt doing the same work, in one run:
//  - editor_load: a 1 MB styled body (about 2,000 runs of CJK and Latin, 50 pictures of
//    800x600 in the picture store) read into the editor and laid out, against
//    QTextEdit::setHtml of the same text, styles and picture files, laid out;
//  - editor_save: the body writer on that text (no new pictures) against toHtml;
//  - editor_keystroke: 500 letters typed mid-note into 100,000 characters of 2,000
//    paragraphs, against a plain QTextEdit holding the same text;
//  - editor_html_import: the widest HTML import the element bound accepts (unclosed table
//    cells), and the million cells it refuses, in milliseconds.
// A warm-up round, then the median of 5 rounds; the sides take turns at going first.
#include "BenchAccount.h"
#include "BenchHome.h"

#include "screens/notes/editor/RTEHtml.h"
#include "screens/notes/editor/RTENoteBody.h"
#include "screens/notes/editor/RTEPictureStore.h"
#include "screens/notes/editor/RichTextEditor.h"

#include "model/QXFileManager.h"
#include "platform/foundation/NumberText.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QTextEdit>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;
constexpr int kRounds = 5;

double seconds(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

QImage photo(int seed) {
    QImage image(800, 600, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, 800, 600);
    g.setColorAt(0, QColor::fromHsv(seed * 7 % 360, 160, 230));
    g.setColorAt(1, QColor::fromHsv(seed * 13 % 360, 200, 90));
    p.fillRect(image.rect(), g);
    for (int i = 0; i < 40; ++i) {
        p.setBrush(QColor::fromHsv((seed * 31 + i * 17) % 360, 180, 200));
        p.drawEllipse(QPoint((i * 97 + seed) % 800, (i * 53 + seed * 3) % 600), 30 + i % 20,
                      20 + i % 30);
    }
    return image;
}

struct Note {
    std::string body;
    QString html;
};

// The same note as a body and as HTML: 2,000 styled runs, a paragraph break after every fourth,
// a picture after every fortieth.
Note makeNote(const std::vector<std::string>& keys, double pictureWidth) {
    const char* colours[] = {"#000000", "#333333", "#C0392B", "#2E86C1", "#7F7F7F"};
    const QString cjk = QStringLiteral("便签记录今天的想法和计划，周末去公园散步。");
    const QString latin = QStringLiteral(" Notes keep ideas, plans and lists in order. ");
    Json content = Json::array();
    QString html = QStringLiteral("<html><body><p>");
    for (int i = 0; i < 2000; ++i) {
        QString text;
        for (int k = 0; text.size() < 210; ++k)
            text += (i + k) % 3 ? cjk : latin;
        const double size = 14 + i % 5;
        const bool bold = i % 3 == 0;
        const char* colour = colours[i % 5];
        const bool paragraphEnd = i % 4 == 3;
        content.push_back({{"type", 0},
                           {"text", (text + (paragraphEnd ? "\n" : "")).toStdString()},
                           {"font_size", int(size)},
                           {"bold", bold ? 1 : 0},
                           {"color", colour}});
        html += QStringLiteral("<span style=\"font-size:%1pt;font-weight:%2;color:%3\">%4</span>")
                    .arg(size)
                    .arg(bold ? 700 : 400)
                    .arg(QString::fromLatin1(colour), text.toHtmlEscaped());
        if (paragraphEnd) html += QStringLiteral("</p><p>");
        if (i % 40 == 39) {
            const std::string& key = keys[std::size_t(i / 40) % keys.size()];
            content.push_back({{"type", 1}, {"filepath", key}});
            const QString path = QString::fromStdString(
                QXFileManager::fileManager()->searchObjectPathToObjectKey(key));
            html += QStringLiteral("<img src=\"%1\" width=\"%2\" height=\"%3\">")
                        .arg(QUrl::fromLocalFile(path).toString())
                        .arg(pictureWidth)
                        .arg(pictureWidth * 600 / 800);
        }
    }
    html += QStringLiteral("</p></body></html>");
    Json root = {{"version", "101"}, {"content", content}};
    return {root.dump(), html};
}

void layOut(QTextEdit& edit) {
    edit.document()->documentLayout()->documentSize();
    QApplication::processEvents();
}

void type500(QWidget* target) {
    for (int i = 0; i < 500; ++i) {
        const QString letter(QChar('a' + i % 26));
        QKeyEvent down(QEvent::KeyPress, Qt::Key_A + i % 26, Qt::NoModifier, letter);
        QApplication::sendEvent(target, &down);
        QKeyEvent up(QEvent::KeyRelease, Qt::Key_A + i % 26, Qt::NoModifier, letter);
        QApplication::sendEvent(target, &up);
    }
}

struct Figure {
    std::vector<double> ours, baseline, ratios;
    void add(double o, double b) {
        ours.push_back(o);
        baseline.push_back(b);
        ratios.push_back(o / b);
    }
};

void printRatio(const char* name, const Figure& f) {
    std::printf("ratio %s %s (ours %s ms, baseline %s ms)\n", name,
                qx::numtext::formatFixed(qx::bench::median(f.ratios), 2).c_str(),
                qx::numtext::formatFixed(qx::bench::median(f.ours) * 1000, 1).c_str(),
                qx::numtext::formatFixed(qx::bench::median(f.baseline) * 1000, 1).c_str());
}

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const std::string root = (std::filesystem::temp_directory_path() / "qx-bench-editor").string();
    qx::bench::freshHome(root, "home");
    qx::bench::storeSignedInAccount("42");

    std::vector<std::string> keys;
    for (int i = 0; i < 50; ++i)
        keys.push_back(RTEPictureStore::storeEnteringPicture(photo(i)).value_or(""));

    RichTextEditor editor;
    editor.resize(700, 500);
    editor.setEditorFont(QFont(QApplication::font().family(), 16));
    editor.show();
    QTextEdit plain;
    plain.resize(700, 500);
    plain.setFont(QFont(QApplication::font().family(), 16));
    plain.show();
    QApplication::processEvents();

    const Note note = makeNote(keys, editor.pictureWidthLimit());
    std::fprintf(stderr, "body %zu bytes, html %lld characters\n", note.body.size(),
                 static_cast<long long>(note.html.size()));

    // "keystroke" as the argument runs that figure alone (for profiling).
    const bool keystrokeOnly = argc > 1 && std::string(argv[1]) == "keystroke";
    Figure load, save;
    for (int round = 0; round <= kRounds && !keystrokeOnly; ++round) {
        auto ours = [&] {
            return seconds([&] {
                editor.loadBody(note.body, RTEBodyFlavour::Styled);
                layOut(editor);
            });
        };
        auto base = [&] {
            return seconds([&] {
                plain.setHtml(note.html);
                layOut(plain);
            });
        };
        double o, b;
        if (round % 2) {
            b = base();
            o = ours();
        } else {
            o = ours();
            b = base();
        }
        std::string written;
        QString exported;
        double so = 0, sb = 0;
        auto saveOurs = [&] {
            so = seconds(
                [&] { written = RTENoteBody::write(*editor.document(), RTEBodyFlavour::Styled); });
        };
        auto saveBase = [&] { sb = seconds([&] { exported = plain.document()->toHtml(); }); };
        if (round % 2) {
            saveBase();
            saveOurs();
        } else {
            saveOurs();
            saveBase();
        }
        if (round == 0) {
            // The first load decodes every picture; later ones find them decoded.
            std::printf("ratio editor_load_first %s (ours %s ms, baseline %s ms)\n",
                        qx::numtext::formatFixed(o / b, 2).c_str(),
                        qx::numtext::formatFixed(o * 1000, 1).c_str(),
                        qx::numtext::formatFixed(b * 1000, 1).c_str());
            if (written.size() < note.body.size() / 2 || editor.pictureCount() != 50) {
                std::fprintf(stderr, "the editor did not read the note whole\n");
                return 1;
            }
            continue;
        }
        load.add(o, b);
        save.add(so, sb);
    }
    if (!keystrokeOnly) {
        printRatio("editor_load", load);
        printRatio("editor_save", save);
    }

    // Typing mid-note: 100,000 characters in 2,000 paragraphs.
    QString paragraph;
    while (paragraph.size() < 49)
        paragraph += QStringLiteral("abc 便签 ");
    paragraph.truncate(49);
    QString text;
    for (int i = 0; i < 2000; ++i)
        text += paragraph + QLatin1Char('\n');
    text.chop(1);
    const std::string typedBody =
        Json{{"version", "101"},
             {"content", Json::array({{{"type", 0}, {"text", text.toStdString()}}})}}
            .dump();
    // Both sides show the text in the items' font (bold, 18 points).
    QFont itemFont(QApplication::font().family(), 18);
    itemFont.setBold(true);
    plain.setFont(itemFont);
    editor.setEditorFont(itemFont);
    editor.setMaxLength(1000000);
    editor.setImageCount(100);
    Figure keys500;
    for (int round = 0; round <= kRounds; ++round) {
        editor.loadBody(typedBody, RTEBodyFlavour::Plain);
        editor.setSelectedRange({text.size() / 2, 0});
        plain.setPlainText(text);
        QTextCursor middle = plain.textCursor();
        middle.setPosition(text.size() / 2);
        plain.setTextCursor(middle);
        editor.setFocus();
        double o, b;
        if (round % 2) {
            b = seconds([&] { type500(&plain); });
            o = seconds([&] { type500(&editor); });
        } else {
            o = seconds([&] { type500(&editor); });
            b = seconds([&] { type500(&plain); });
        }
        if (editor.textLength() != text.size() + 500) {
            std::fprintf(stderr, "the editor did not take every key\n");
            return 1;
        }
        if (round > 0) keys500.add(o, b);
    }
    printRatio("editor_keystroke", keys500);
    std::printf(
        "rate editor_keystroke_us %s us/key (plain QTextEdit %s us/key)\n",
        qx::numtext::formatFixed(qx::bench::median(keys500.ours) / 500 * 1e6, 0).c_str(),
        qx::numtext::formatFixed(qx::bench::median(keys500.baseline) / 500 * 1e6, 0).c_str());

    // The HTML import's widest accepted inputs, imported and laid out: unclosed table cells up
    // to the cell bound, line breaks up to the element bound; and the million unclosed cells
    // (4 MB, under the size cap) it refuses by their count before Qt reads them.
    const struct {
        const char* name;
        QString html;
    } imports[] = {
        {"cells_10000",
         QStringLiteral("<table><tr>") + QStringLiteral("<td>").repeated(RTEHtml::kMaxHtmlCells)},
        {"breaks_100000", QStringLiteral("x<br>").repeated(RTEHtml::kMaxHtmlElements)},
        {"cells_1000000", QStringLiteral("<table><tr>") + QStringLiteral("<td>").repeated(1000000)},
    };
    for (const auto& import : imports) {
        bool imported = false;
        const double took = seconds([&] {
            imported = editor.setHtmlString(import.html);
            layOut(editor);
        });
        std::printf("rate editor_html_import_%s_ms %s ms (%s)\n", import.name,
                    qx::numtext::formatFixed(took * 1000, 0).c_str(),
                    imported ? "imported" : "refused");
    }
    std::filesystem::remove_all(root);
    return 0;
}
