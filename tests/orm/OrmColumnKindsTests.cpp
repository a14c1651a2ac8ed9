// Colour, structure, image and byte-data columns: the stored texts, round trips, and what
// damaged columns and missing files read as.
#include "OrmTestSupport.h"
#include "storage/orm/DBModelValues.h"

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

namespace fs = std::filesystem;
using qx::Value;

// A record with one property of each of the column kinds.
class OrmSwatch : public DBRecord<OrmSwatch> {
    QX_OBJECT(OrmSwatch, qx::Object)
public:
    // The tests use this key to find rows again; "s1" is the default wherever only one row is
    // needed.
    std::optional<std::string> swatch_id;
    // Optional, so a column that is NULL or cannot be parsed reads as no colour at all.
    std::optional<qx::Color> tint;
    // Not optional, so a text that cannot be parsed leaves this starting value in place; a test
    // below compares against the same four numbers.
    qx::Color paper{0.5, 0.5, 0.5, 1};
    qx::Rect frame;
    qx::Point anchor;
    qx::Size extent;
    qx::Range selection;
    std::shared_ptr<qx::Image> picture;
    std::optional<qx::Data> blob;

    static std::shared_ptr<DBHelper> getUsingDBHelper() { return OrmTestEnv::helper; }
    static std::string getPrimaryKey() { return "swatch_id"; }
};

QX_DEFINE_RECORD(OrmSwatch, QX_PROPERTY(swatch_id), QX_PROPERTY(tint), QX_PROPERTY(paper),
                 QX_PROPERTY(frame), QX_PROPERTY(anchor), QX_PROPERTY(extent),
                 QX_PROPERTY(selection), QX_PROPERTY(picture), QX_PROPERTY(blob))

namespace {

class OrmColumnKinds : public OrmTest {
protected:
    // The id is set before fill runs, so fill sees a complete key. A failed save is reported but
    // the object is still returned.
    std::shared_ptr<OrmSwatch> saved(const std::function<void(OrmSwatch&)>& fill,
                                     const std::string& id = "s1") {
        auto s = std::make_shared<OrmSwatch>();
        s->swatch_id = id;
        fill(*s);
        EXPECT_TRUE(s->saveToDB());
        return s;
    }
    // Reads the row back through the model, so a check on the result covers the parsing of the
    // stored text as well as the writing.
    std::shared_ptr<OrmSwatch> load(const std::string& id = "s1") {
        return OrmSwatch::searchSingleWithWhere(DBWhere("swatch_id=?", {Value(id)}));
    }
    // Fetches the raw stored text, past the model's conversions; an empty result stands for NULL.
    // The column name is spliced in because SQL cannot bind identifiers, while the id is bound.
    std::optional<std::string> column(const std::string& name, const std::string& id = "s1") {
        return helper().executeScalarWithSQL("select " + name + " from OrmSwatch where swatch_id=?",
                                             {Value(id)});
    }
    // Plants a value that a normal save would not produce. An UPDATE that matches no row is not an
    // SQL error, so the row must have been saved first or the test would check nothing.
    void setColumn(const std::string& name, const Value& value, const std::string& id = "s1") {
        helper().executeDB([&](SQLDatabase& db) {
            EXPECT_TRUE(db.executeUpdate("update OrmSwatch set " + name + "=? where swatch_id=?",
                                         {value, Value(id)}));
        });
    }
    static std::string imagePath(const std::string& name) {
        return DBModelValues::getDBImagePathWithName(OrmSwatch::staticClass(), name);
    }
    static std::string dataPath(const std::string& name) {
        return DBModelValues::getDBDataPathWithName(OrmSwatch::staticClass(), name);
    }
    // Binary mode keeps the bytes exactly as given. The stream replaces an existing file but
    // creates no folders, so the target's folder must already be there.
    static void writeFile(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // Builds opaque grey pixels, four bytes each and row by row, in squares of four by four.
    // Squares that large keep dark and light areas apart after lossy JPEG coding.
    static std::shared_ptr<qx::Image> checkerboard(int width, int height) {
        qx::Data pixels;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // Pixel (1, 1) gives 0 + 0, even, so 20; pixel (5, 1) gives 1 + 0, odd, so 230.
                std::uint8_t v = ((x / 4 + y / 4) % 2) ? 230 : 20;
                pixels.insert(pixels.end(), {v, v, v, 255});
            }
        return std::make_shared<qx::Image>(width, height, std::move(pixels));
    }
};

} // namespace

TEST_F(OrmColumnKinds, ColumnsAreTextTypedByTheirPropertyType) {
    // A save with nothing filled in comes first, so that there is a table to inspect.
    saved([](OrmSwatch&) {});
    auto info = tableInfo("OrmSwatch");
    auto infos = OrmSwatch::getModelInfos();
    // The SQL type is the same for all of these, so only the property's type name tells the kinds
    // apart.
    const std::pair<const char*, const char*> types[] = {
        {"tint", "NSColor"},   {"paper", "NSColor"}, {"frame", "CGRect"},
        {"anchor", "CGPoint"}, {"extent", "CGSize"}, {"selection", "_NSRange"},
        {"picture", "NSImage"}};
    for (const auto& [name, type] : types) {
        EXPECT_EQ(info[name].type, "text") << name;
        auto p = infos->objectWithPropertyName(name);
        // Must be an ASSERT, because the next line dereferences the pointer.
        ASSERT_TRUE(p) << name;
        EXPECT_EQ(p->propertyType.value_or(""), type);
    }
}

TEST_F(OrmColumnKinds, StoredTextsAndRoundTrips) {
    struct Case {
        const char* column;
        std::function<void(OrmSwatch&)> set;
        // Null means that the column itself must be NULL.
        const char* text;
        std::function<void(const OrmSwatch&)> check;
    };
    const Case cases[] = {
        {"tint",
         [](OrmSwatch& s) {
             s.tint = qx::Color{1, 0.5, 0.25, 1};
         },
         "1.000,0.500,0.250,1.000",
         [](const OrmSwatch& s) {
             EXPECT_EQ(s.tint, (qx::Color{1, 0.5, 0.25, 1}));
         }},
        {"tint",
         [](OrmSwatch& s) {
             // Colours keep three decimals: 0.12345 is stored as 0.123 and 0.9999 rounds up to
             // 1.000. The trip is therefore lossy, and the check expects the rounded colour.
             s.tint = qx::Color{0.12345, 0, 0.9999, 0.5};
         },
         "0.123,0.000,1.000,0.500",
         [](const OrmSwatch& s) {
             EXPECT_EQ(s.tint, (qx::Color{0.123, 0, 1, 0.5}));
         }},
        {"tint", [](OrmSwatch& s) { s.tint.reset(); }, nullptr,
         [](const OrmSwatch& s) { EXPECT_FALSE(s.tint); }},
        {"paper",
         [](OrmSwatch& s) {
             // All zeros differs from the starting 0.5 grey, so this fails if transparent black is
             // taken for a missing value.
             s.paper = qx::Color{0, 0, 0, 0};
         },
         "0.000,0.000,0.000,0.000",
         [](const OrmSwatch& s) {
             EXPECT_EQ(s.paper, (qx::Color{0, 0, 0, 0}));
         }},
        {"frame",
         [](OrmSwatch& s) {
             s.frame = {{1.5, -2}, {640, 480}};
         },
         "{{1.5, -2}, {640, 480}}",
         [](const OrmSwatch& s) {
             EXPECT_EQ(s.frame, (qx::Rect{{1.5, -2}, {640, 480}}));
         }},
        {"frame",
         [](OrmSwatch& s) {
             // Unlike colours, coordinates are not cut to three decimals, so very small and very
             // large numbers come back equal.
             s.frame = {{0.1, 0}, {1e-7, 1e300}};
         },
         "{{0.1, 0}, {1e-07, 1e+300}}",
         [](const OrmSwatch& s) {
             EXPECT_EQ(s.frame, (qx::Rect{{0.1, 0}, {1e-7, 1e300}}));
         }},
        {"anchor",
         [](OrmSwatch& s) {
             s.anchor = {3, 4.25};
         },
         "{3, 4.25}",
         [](const OrmSwatch& s) {
             EXPECT_EQ(s.anchor, (qx::Point{3, 4.25}));
         }},
        {"extent",
         [](OrmSwatch& s) {
             s.extent = {0, 12};
         },
         "{0, 12}",
         [](const OrmSwatch& s) {
             EXPECT_EQ(s.extent, (qx::Size{0, 12}));
         }},
        {"selection",
         [](OrmSwatch& s) {
             // This length is the largest unsigned 64-bit number. A double cannot hold it and
             // would round it to 18446744073709551616, so it has to be written and parsed as an
             // integer.
             s.selection = {7, 18446744073709551615ULL};
         },
         "{7, 18446744073709551615}",
         [](const OrmSwatch& s) {
             EXPECT_EQ(s.selection, (qx::Range{7, 18446744073709551615ULL}));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column);
        // Every case saves under the same id, so the table is emptied to keep an earlier row out
        // of the result. The outcome is not checked, since on the first pass this test has saved
        // nothing yet.
        helper().executeDB([](SQLDatabase& db) { db.executeUpdate("delete from OrmSwatch"); });
        saved(c.set);
        auto text = column(c.column);
        if (c.text)
            EXPECT_EQ(text.value_or("(null)"), c.text);
        else
            EXPECT_FALSE(text);
        auto back = load();
        ASSERT_TRUE(back);
        c.check(*back);
    }
}

TEST_F(OrmColumnKinds, TheProcessLocaleDoesNotChangeTheTexts) {
    // Copied into a string because a later setlocale call may overwrite the buffer behind the
    // returned pointer.
    std::string old = std::setlocale(LC_ALL, nullptr);
    // German writes a decimal comma, which would collide with the commas between colour parts: 0.5
    // and 0.25 would become "0,500,0,250". The machine must have this locale installed, or the
    // test fails here.
    ASSERT_TRUE(std::setlocale(LC_ALL, "de_DE.UTF-8"));
    saved([](OrmSwatch& s) {
        s.tint = qx::Color{0.5, 0.25, 1, 1};
        s.anchor = {2.5, -0.5};
    });
    auto back = load();
    auto tint = column("tint"), anchor = column("anchor");
    // Restored after both the writing and the reading, but before any check that could leave the
    // test early and pass the German locale on to later tests.
    std::setlocale(LC_ALL, old.c_str());
    EXPECT_EQ(tint.value_or(""), "0.500,0.250,1.000,1.000");
    EXPECT_EQ(anchor.value_or(""), "{2.5, -0.5}");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->tint, (qx::Color{0.5, 0.25, 1, 1}));
    EXPECT_EQ(back->anchor, (qx::Point{2.5, -0.5}));
}

TEST_F(OrmColumnKinds, NullAndBadTextsReadAsNoneOrZero) {
    // Starts from a white tint and a non-zero frame, so that none or zero afterwards must come
    // from the planted column.
    saved([](OrmSwatch& s) {
        s.tint = qx::Color{1, 1, 1, 1};
        s.frame = {{1, 2}, {3, 4}};
    });
    struct Case {
        const char* column;
        Value stored;
        std::function<void(const OrmSwatch&)> check;
    };
    const qx::Color defaultPaper{0.5, 0.5, 0.5, 1};
    // Numeric texts are read as far as they go: "{{1, 2}" keeps the origin and zeroes the size, a
    // negative location becomes 0 while its length stays 2, and 42, held as text in a text column,
    // fills x only. Colours are stricter: three parts, words or a nan give no colour.
    const Case cases[] = {
        {"tint", Value(), [](const OrmSwatch& s) { EXPECT_FALSE(s.tint); }},
        {"tint", Value("1,2,3"), [](const OrmSwatch& s) { EXPECT_FALSE(s.tint); }},
        {"tint", Value("red"), [](const OrmSwatch& s) { EXPECT_FALSE(s.tint); }},
        {"tint", Value("a,b,c,d"), [](const OrmSwatch& s) { EXPECT_FALSE(s.tint); }},
        {"tint", Value("1,1,1,nan"), [](const OrmSwatch& s) { EXPECT_FALSE(s.tint); }},
        {"tint", Value(""), [](const OrmSwatch& s) { EXPECT_FALSE(s.tint); }},
        {"tint", Value(qx::Data{0xff, 0x00}), [](const OrmSwatch& s) { EXPECT_FALSE(s.tint); }},
        {"paper", Value("garbage"),
         [&](const OrmSwatch& s) { EXPECT_EQ(s.paper, defaultPaper) << "a colour is never nil"; }},
        {"frame", Value(), [](const OrmSwatch& s) { EXPECT_EQ(s.frame, qx::Rect{}); }},
        {"frame", Value("garbage"), [](const OrmSwatch& s) { EXPECT_EQ(s.frame, qx::Rect{}); }},
        {"frame", Value("{{1, 2}"),
         [](const OrmSwatch& s) {
             EXPECT_EQ(s.frame, (qx::Rect{{1, 2}, {0, 0}}));
         }},
        {"selection", Value("{-3, 2}"),
         [](const OrmSwatch& s) {
             EXPECT_EQ(s.selection, (qx::Range{0, 2}));
         }},
        {"anchor", Value(42),
         [](const OrmSwatch& s) {
             EXPECT_EQ(s.anchor, (qx::Point{42, 0}));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.column) + " = " + c.stored.description());
        // The cases share one row, and values planted earlier stay in it; each check looks only at
        // the column its own case has set.
        setColumn(c.column, c.stored);
        auto back = load();
        ASSERT_TRUE(back);
        c.check(*back);
    }
}

TEST_F(OrmColumnKinds, ImagesAreJpegFilesBesideTheDatabase) {
    saved([&](OrmSwatch& s) { s.picture = checkerboard(24, 16); });
    std::string name = column("picture").value_or("");
    EXPECT_TRUE(std::regex_match(name, std::regex("img[0-9]+"))) << name;
    auto bytes = qx::Paths::readFile(imagePath(name));
    ASSERT_TRUE(bytes);
    // Guards the indexing below.
    ASSERT_GT(bytes->size(), 3u);
    // FF D8 opens every JPEG file. The casts matter where char is signed, since 0xFF would
    // otherwise compare as -1.
    EXPECT_EQ(static_cast<unsigned char>((*bytes)[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>((*bytes)[1]), 0xD8);
    EXPECT_EQ(fs::path(imagePath(name)).parent_path(),
              fs::path(home_->path()) / "Documents/dbimg/OrmSwatch");

    auto back = load();
    ASSERT_TRUE(back && back->picture);
    EXPECT_EQ(back->picture->width(), 24);
    EXPECT_EQ(back->picture->height(), 16);
    // The shift takes the top byte, a colour channel. The limits 60 and 190 leave room for JPEG
    // loss around the original 20 and 230.
    EXPECT_LT(back->picture->pixel(1, 1) >> 24, 60u);
    EXPECT_GT(back->picture->pixel(5, 1) >> 24, 190u);

    auto second = saved([&](OrmSwatch& s) { s.picture = checkerboard(2, 2); }, "s2");
    EXPECT_NE(column("picture", "s2").value_or(""), name) << "every write makes a new file";
}

TEST_F(OrmColumnKinds, MissingDamagedOrForeignImageFilesReadAsNone) {
    saved([&](OrmSwatch& s) { s.picture = checkerboard(8, 8); });
    std::string name = column("picture").value_or("");
    // Only the file goes; the column still names it.
    ASSERT_TRUE(fs::remove(imagePath(name)));
    auto back = load();
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->picture) << "missing file";

    // The text begins with real JPEG marker bytes, so looking at the start of the file is not
    // enough to reject it; decoding has to fail.
    writeFile(imagePath(name), "\xFF\xD8\xFF not really a jpeg");
    back = load();
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->picture) << "damaged file";

    // A column may only name a file of the class's own folder.
    std::string outside = home_->file("Documents/dbimg/elsewhere.jpg");
    // A genuine image is placed one folder up, so for "../elsewhere.jpg" an empty picture means
    // the name was refused, not that the file was missing or damaged.
    writeFile(outside, qx::stringFromData(checkerboard(4, 4)->JPEGRepresentation()));
    for (const char* text : {"../elsewhere.jpg", "/etc/passwd", ".", "..", ""}) {
        setColumn("picture", Value(text));
        back = load();
        ASSERT_TRUE(back);
        EXPECT_FALSE(back->picture) << text;
    }
    setColumn("picture", Value());
    back = load();
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->picture) << "NULL";
}

TEST_F(OrmColumnKinds, ImagesTheCoderCannotWriteStoreNull) {
    // The pointer is set but the image has no pixels, so the NULL comes from the failed encoding.
    // The save as a whole must still succeed, as saved() expects.
    saved([&](OrmSwatch& s) { s.picture = std::make_shared<qx::Image>(0, 0, qx::Data{}); });
    EXPECT_FALSE(column("picture")) << "no file name that points nowhere";
}

TEST_F(OrmColumnKinds, DataFilesWrittenInOneSecondNeverReplaceEachOther) {
    // 4096 random parts per second: among a few hundred writes, some draw the same one.
    constexpr int kCount = 300;
    // 300 writes make 44850 pairs; with 4096 possible parts that is about 11 expected clashes if
    // all fall within one second.
    OrmSwatch::Records records;
    for (int i = 0; i < kCount; ++i) {
        auto s = std::make_shared<OrmSwatch>();
        s->swatch_id = "d" + std::to_string(i);
        s->blob = qx::dataFromString("payload " + std::to_string(i));
        records.push_back(s);
    }
    // One batch call keeps the writes close together in time, which makes equal names likely.
    OrmSwatch::insertToDBWithArray(records);
    std::set<std::string> names;
    for (int i = 0; i < kCount; ++i) {
        std::string id = "d" + std::to_string(i);
        auto name = column("blob", id);
        ASSERT_TRUE(name) << id;
        names.insert(*name);
        auto back = load(id);
        ASSERT_TRUE(back && back->blob) << id;
        // Had a later write reused a name, the earlier row would read the later payload here.
        EXPECT_EQ(qx::stringFromData(*back->blob), "payload " + std::to_string(i));
    }
    EXPECT_EQ(names.size(), static_cast<std::size_t>(kCount));
}

TEST_F(OrmColumnKinds, DataColumnsReadOnlyTheirOwnFolder) {
    saved([](OrmSwatch& s) { s.blob = qx::dataFromString("mine"); });
    std::string name = column("blob").value_or("");
    auto back = load();
    // Shows that reading works for the row's own file, so the empty result further down is a
    // refusal.
    ASSERT_TRUE(back && back->blob);
    EXPECT_EQ(qx::stringFromData(*back->blob), "mine");

    // A real file is put where the planted name is meant to lead, so its absence cannot explain
    // the empty result.
    writeFile(home_->file("Documents/secret"), "not yours");
    setColumn("blob", Value("../../secret"));
    back = load();
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->blob);
}
