// Pixel facts of the gallery's pictures (rendered beforehand by the gallery fixture).
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

namespace {

// Compares pictures already saved as PNG files with the facts saved beside them as JSON, one facts
// file per pixel ratio. Rectangles in the facts are in logical pixels, so a test scales them by
// the ratio before it looks into a picture. Blocks and the toast are checked by colour, while text
// is turned into masks of dark pixels and compared with text drawn here or with an enlarged
// picture. An environment registered in main() runs ahead of the tests and skips them when neither
// ratio has facts.
const QString kDir = QStringLiteral(QX_GALLERY_DIR);

// A file that can't be read gives a null image, which stays null through the conversion, so
// callers can test isNull().
QImage picture(const QString& scene, int ratio) {
    QImage image(QStringLiteral("%1/%2@%3x.png").arg(kDir, scene).arg(ratio));
    return image.convertToFormat(QImage::Format_ARGB32);
}

// Gives the scenes keyed by name; a missing file or broken JSON ends as an empty object, not an
// error.
QJsonObject facts(int ratio) {
    QFile file(QStringLiteral("%1/facts@%2x.json").arg(kDir).arg(ratio));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(file.readAll()).object()["scenes"].toObject();
}

// A missing group or key reads as an empty array and comes back as a null rectangle, which
// isValid() rejects.
QRect rectOf(const QJsonObject& scene, const char* group, const char* key) {
    QJsonArray a = scene[group].toObject()[key].toArray();
    return a.size() == 4 ? QRect(a[0].toInt(), a[1].toInt(), a[2].toInt(), a[3].toInt()) : QRect();
}

// Scales the size, not the corners, because right() and bottom() are inclusive: (10, 20, 30x40) at
// 2 becomes (20, 40, 60x80), whose right() is 79.
QRect scaled(const QRect& r, int ratio) {
    return QRect(r.x() * ratio, r.y() * ratio, r.width() * ratio, r.height() * ratio);
}

// Dark pixels ("ink") of a region as a mask.
std::vector<bool> ink(const QImage& image, const QRect& r) {
    // Filled row by row, so masks of two regions of the same size can be compared index by index.
    std::vector<bool> mask;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            mask.push_back(qGray(image.pixel(x, y)) < 128);
    return mask;
}

int count(const std::vector<bool>& mask) {
    return int(std::count(mask.begin(), mask.end(), true));
}

// Stops at the end of the shorter mask, so both should come from regions of equal size.
int differing(const std::vector<bool>& a, const std::vector<bool>& b) {
    int n = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        n += a[i] != b[i];
    return n;
}

// The text of the CJK scene drawn as its label draws it, in the named family.
QImage reference(const QString& family, QSize size, int ratio) {
    QImage image(size * ratio, QImage::Format_ARGB32);
    // Has to be set before the painter opens: it then works in logical units, and the 24 pixel
    // font covers 48 device pixels at ratio 2.
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::white);
    QPainter painter(&image);
    QFont font(family);
    font.setPixelSize(24);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(QRect(QPoint(0, 0), size), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("便签取消当前"));
    return image;
}

// The toast's label: opaque #808080 with white text.
void expectOpaqueToast(const QImage& image, const QRect& label, int ratio) {
    // A failure here leaves only this helper; the calling test goes on.
    ASSERT_TRUE(label.isValid());
    int grey = 0, white = 0;
    // Leaves out a border of 3 logical pixels, so the label's edges don't count.
    for (int y = label.top() + 3 * ratio; y < label.bottom() - 3 * ratio; ++y)
        for (int x = label.left() + 3 * ratio; x < label.right() - 3 * ratio; ++x) {
            QColor c = image.pixelColor(x, y);
            EXPECT_EQ(c.alpha(), 255);
            if (c == QColor("#808080")) ++grey;
            if (c.red() > 240 && c.green() > 240 && c.blue() > 240) ++white;
        }
    // A 100x40 label at ratio 1 has an area of 94 * 34 = 3196, so more than 1598 pixels must be
    // exactly grey.
    const int area = (label.width() - 6 * ratio) * (label.height() - 6 * ratio);
    EXPECT_GT(grey, area / 2);
    EXPECT_GT(white, 20 * ratio * ratio);
}

class GalleryPixels : public testing::TestWithParam<int> {};

TEST_P(GalleryPixels, EveryPictureIsThereAtItsRatioAndNothingIsClipped) {
    const int ratio = GetParam();
    QJsonObject scenes = facts(ratio);
    ASSERT_FALSE(scenes.isEmpty()) << "no gallery facts in " << kDir.toStdString();
    // One for each scene method of GalleryScenes; adding or dropping a scene changes this number.
    EXPECT_EQ(scenes.size(), 14);
    for (auto it = scenes.begin(); it != scenes.end(); ++it) {
        QJsonObject scene = it.value().toObject();
        QImage image = picture(it.key(), ratio);
        ASSERT_FALSE(image.isNull()) << it.key().toStdString();
        QJsonArray size = scene["size"].toArray();
        EXPECT_EQ(image.size(), QSize(size[0].toInt() * ratio, size[1].toInt() * ratio))
            << it.key().toStdString();
        EXPECT_TRUE(scene["clippedTexts"].toArray().isEmpty())
            << it.key().toStdString() << ": "
            << QJsonDocument(scene["clippedTexts"].toArray()).toJson().toStdString();
    }
}

// Alone and below a sheet: the toast is drawn whole, nothing over it.
TEST_P(GalleryPixels, ToastIsOpaqueGreyWithWhiteText) {
    const int ratio = GetParam();
    for (const char* name : {"toast", "toastOverSheet"}) {
        SCOPED_TRACE(name);
        expectOpaqueToast(
            picture(name, ratio),
            scaled(rectOf(facts(ratio)[name].toObject(), "rects", "toastLabel"), ratio), ratio);
    }
    const QJsonObject overSheet = facts(ratio)["toastOverSheet"].toObject();
    // Both rectangles are in the same logical coordinates, so neither needs scaling.
    EXPECT_FALSE(
        rectOf(overSheet, "rects", "toastLabel").intersects(rectOf(overSheet, "rects", "sheet")));
}

TEST_P(GalleryPixels, LayoutRectanglesWhereTheConstraintsPutThem) {
    const int ratio = GetParam();
    QJsonObject scene = facts(ratio)["layout"].toObject();
    QImage image = picture("layout", ratio);
    const struct {
        const char* key;
        QColor color;
    } blocks[] = {{"header", QColor("#6F85FF")},
                  {"sidebar", QColor("#F5F5F5")},
                  {"content", QColor("#EBF0FD")}};
    for (const auto& b : blocks) {
        // The recorded place is compared first; the pixels are then probed at the expected place,
        // so facts and picture must both agree with it.
        QRect expected = rectOf(scene, "expectedRects", b.key);
        EXPECT_EQ(rectOf(scene, "rects", b.key), expected) << b.key;
        QRect px = scaled(expected, ratio);
        // Inside (away from the rounded corners) the block's colour; just outside, white.
        EXPECT_EQ(image.pixelColor(px.center()), b.color) << b.key;
        EXPECT_EQ(image.pixelColor(px.left() + 8 * ratio, px.top() + 1), b.color) << b.key;
        EXPECT_EQ(image.pixelColor(px.left() + 8 * ratio, px.top() - 2), QColor(Qt::white))
            << b.key;
        // right() is still inside the block, so + 2 is the second column outside it.
        EXPECT_EQ(image.pixelColor(px.right() + 2, px.center().y()), QColor(Qt::white)) << b.key;
    }
}

TEST_P(GalleryPixels, ChineseIsDrawnWithNotoSansCJK) {
    const int ratio = GetParam();
    QRect text = rectOf(facts(ratio)["cjk_text"].toObject(), "rects", "text");
    ASSERT_TRUE(text.isValid());
    QImage image = picture("cjk_text", ratio);
    auto drawn = ink(image, scaled(text, ratio));
    // The closest of each family's regional variants (fontconfig may pick any of them).
    auto closest = [&](const char* family) {
        int best = std::numeric_limits<int>::max();
        for (const char* region : {"SC", "TC", "JP", "KR", "HK"}) {
            QString name = QStringLiteral("%1 %2").arg(family, region);
            // Drawn at the size of the label's rectangle, so its mask lines up with the one from
            // the picture.
            auto mask =
                ink(reference(name, text.size(), ratio), QRect(QPoint(), text.size() * ratio));
            best = std::min(best, differing(drawn, mask));
        }
        return best;
    };
    // Hides the function ink() from here on; the lambda above still calls the function.
    const int ink = count(drawn);
    ASSERT_GT(ink, 100 * ratio * ratio);
    const int sans = closest("Noto Sans CJK"), serif = closest("Noto Serif CJK");
    // With 1500 dark pixels, fewer than 150 may differ.
    EXPECT_LT(sans, ink / 10);
    // If both families fell back to the same font, the counts would be equal and this would fail.
    EXPECT_LT(sans, serif);
}

TEST(GalleryPixelsAtTwo, TextIsCrispNotUpscaled) {
    QRect text = rectOf(facts(1)["cjk_text"].toObject(), "rects", "text");
    QImage one = picture("cjk_text", 1), two = picture("cjk_text", 2);
    ASSERT_FALSE(one.isNull());
    ASSERT_FALSE(two.isNull());
    // The fast transformation repeats each pixel as a 2x2 block without smoothing, which is how an
    // upscaled picture would look.
    QImage upscaled =
        one.copy(text).scaled(text.size() * 2, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    auto drawn = ink(two, scaled(text, 2));
    auto blocky = ink(upscaled, QRect(QPoint(), text.size() * 2));
    // Glyphs rasterised at twice the resolution differ from doubled pixels along every edge.
    EXPECT_GT(differing(drawn, blocky), count(drawn) / 10);
    // And the 2x run drew the same logical layout.
    EXPECT_EQ(facts(2)["layout"].toObject()["rects"], facts(1)["layout"].toObject()["rects"]);
}

INSTANTIATE_TEST_SUITE_P(Ratios, GalleryPixels, testing::Values(1, 2),
                         [](const auto& info) { return "x" + std::to_string(info.param); });

} // namespace

// Skips every test, with the reason, when the gallery has not been rendered (no xvfb-run).
class GalleryRendered : public testing::Environment {
public:
    void SetUp() override {
        // Facts for one ratio are enough to run; the tests of the other ratio then fail instead of
        // being skipped.
        if (facts(1).isEmpty() && facts(2).isEmpty())
            GTEST_SKIP() << "no gallery pictures in " << kDir.toStdString()
                         << " (the fixture widgets_gallery_render needs xvfb-run)";
    }
};

int main(int argc, char** argv) {
    // Must come before the application object, which picks its platform when constructed; the 0
    // keeps a value already set outside.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    // GoogleTest takes ownership of the environment and deletes it.
    testing::AddGlobalTestEnvironment(new GalleryRendered);
    return RUN_ALL_TESTS();
}
