/*
 * Exercises the path of a picture from its bytes to a content-derived key, to a file in the
 * signed-in user's folder, and to a signed download address. The file tests work below a temporary
 * home and compare the store's answers with the real file system. The theme tests cover a separate
 * lookup table, which is either assigned by the test or read from the bundled resource, and which
 * decides between a stored colour, a default and no value.
 */
#include "model/QXAccountTools.h"
#include "model/QXFileManager.h"
#include "model/QXPictureAddress.h"
#include "model/QXProjectConfigTools.h"

#include "platform/crypto/Encoding.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

TEST(QXFileManager, KeysAndFolders) {
    qx::test::TempHome home;
    auto store = QXFileManager::fileManager();
    const qx::Data picture = qx::dataFromString("fake jpeg bytes");
    // printf 'fake jpeg bytes' | md5sum
    const std::string key = QXFileManager::objectKeyForData(picture);
    // The key is the MD5 of the bytes in lower-case hex plus .png, so equal pictures share one
    // key. The suffix is fixed and does not depend on the picture's real format.
    EXPECT_EQ(key, "39804c884a3174b0f531118110527017.png");

    // Nobody signed in: the anonymous folder.
    const std::string anonymous = home.path() + "/Documents/note.files/anonymous";
    EXPECT_EQ(store->searchObjectPathToObjectKey(key), anonymous + "/" + key);
    // Asking for a path is enough to have the folder made, although no picture has been saved yet.
    EXPECT_TRUE(fs::is_directory(anonymous));
    EXPECT_FALSE(store->existsObjectToObjectKey(key));

    // The same store object must switch from the anonymous folder to 42 once the account is saved,
    // so the folder cannot be fixed when the store is obtained.
    QXAccountModel account;
    account.user_id = "42";
    ASSERT_TRUE(QXAccountTools::saveAccount(account));
    bool reported = false;
    // The callback has to run before saveObjectData returns, because the local flag is read on the
    // very next line.
    EXPECT_TRUE(store->saveObjectData(picture, key, [&](bool ok) { reported = ok; }));
    EXPECT_TRUE(reported);
    const std::string file = home.path() + "/Documents/note.files/42/" + key;
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(store->searchObjectDataToObjectKey(key), picture);
    // Saving again keeps the file and reports success.
    EXPECT_TRUE(store->saveObjectData(qx::dataFromString("other"), key));
    // The second save passed different bytes under the same key. The first bytes must survive,
    // since an existing file counts as already saved.
    EXPECT_EQ(store->searchObjectDataToObjectKey(key), picture);

    // A link to a file elsewhere is followed one level.
    const std::string elsewhere = home.file("elsewhere.jpg");
    std::ofstream(elsewhere) << "linked";
    const std::string linkKey = std::string(32, 'a') + ".png";
    EXPECT_TRUE(store->createObjectSymlink(linkKey, elsewhere));
    // A second link under the same key is refused, not replaced.
    EXPECT_FALSE(store->createObjectSymlink(linkKey, elsewhere));
    // For a link the path lookup gives the target, not the link's own place in the user's folder.
    EXPECT_EQ(store->searchObjectPathToObjectKey(linkKey), elsewhere);
    EXPECT_EQ(store->searchObjectDataToObjectKey(linkKey), qx::dataFromString("linked"));
    EXPECT_TRUE(store->existsObjectToObjectKey(linkKey));

    // Deleting by key removes the stored file and the link but must leave the link's target alone,
    // as the last check shows.
    store->deleteObjectToObjectArray({key, linkKey});
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(fs::exists(elsewhere));
}

TEST(QXFileManager, MalformedKeysNeverReachTheFileSystem) {
    qx::test::TempHome home;
    auto store = QXFileManager::fileManager();
    // A valid key is exactly 32 lower-case hex digits followed by .png. The list breaks that rule
    // one way at a time: path parts before or after, upper-case digits, a wrong suffix, an empty
    // key, and 31 digits in the last entry.
    for (const char* bad :
         {"../../etc/passwd", "5A0C77D26C2C7F4D37E8A8A41A8EC8F1.png", "k.png", "",
          "5a0c77d26c2c7f4d37e8a8a41a8ec8f1.jpg", "5a0c77d26c2c7f4d37e8a8a41a8ec8f1.png/x",
          "/39804c884a3174b0f531118110527017.png", "5a0c77d26c2c7f4d37e8a8a41a8ec8f.png"}) {
        // Starts as true so that a false afterwards proves the callback was also called for a
        // refused key.
        bool reported = true;
        EXPECT_FALSE(store->saveObjectData(qx::dataFromString("x"), bad, [&](bool ok) {
            reported = ok;
        })) << bad;
        EXPECT_FALSE(reported);
        EXPECT_FALSE(store->searchObjectDataToObjectKey(bad));
        EXPECT_EQ(store->searchObjectPathToObjectKey(bad), "");
        EXPECT_FALSE(store->existsObjectToObjectKey(bad));
        EXPECT_FALSE(store->createObjectSymlink(bad, home.file("x")));
        store->deleteObjectToObjectKey(bad);
    }
    // Not even the folder was made.
    EXPECT_FALSE(fs::exists(home.path() + "/Documents/note.files"));
}

TEST(QXPictureAddress, SignedHttpsAddressOfTheConfiguredBucket) {
    QXPictureAddress::Config config;
    config.bucket = "vorlanejotpads";
    config.endpointHost = "store.example";
    config.accessKeyId = "ID";
    config.accessKeySecret = "secret";
    const std::string key = std::string(32, 'b') + ".png";
    // The last argument is the current time in seconds. The address expires 180 seconds later, so
    // 1000 gives the 1180 seen in both the signed text and the query.
    auto url = QXPictureAddress::imageURLWithKey(key, config, 1000);
    ASSERT_TRUE(url);
    // printf 'GET\n\n\n1180\n/vorlanejotpads/bbb...b.png' | openssl dgst -sha1 -hmac secret -binary
    // | base64
    const std::string signature =
        QXPictureAddress::calBase64Sha1WithData("GET\n\n\n1180\n/vorlanejotpads/" + key, "secret");
    EXPECT_EQ(signature, "fZfb2gXx11WIHlBVz28MAGZgZmc=");
    // The signed text names the bucket in its path, while the address carries it in the host. The
    // closing = of the Base64 signature must be escaped as %3D to survive in a query.
    EXPECT_EQ(*url, "https://vorlanejotpads.store.example/" + key +
                        "?Expires=1180&CSAccessKeyId=ID&Signature=fZfb2gXx11WIHlBVz28MAGZgZmc%3D");
    EXPECT_FALSE(QXPictureAddress::imageURLWithKey("../x.png", config, 1000));
}

TEST(QXPictureAddress, Helpers) {
    // Twenty bytes are six groups of three, giving 24 characters, plus two bytes that give three
    // characters and one padding sign: 27 letters and =.
    EXPECT_EQ(QXPictureAddress::calBase64WithData(qx::Data(20, 0)), std::string(27, 'A') + "=");
    EXPECT_EQ(QXPictureAddress::determineFileSuffixToData(qx::dataFromString("GIF89a!")), "gif");
    EXPECT_EQ(QXPictureAddress::determineFileSuffixToData(qx::dataFromString("GIF87a!!")), "gif");
    // The six signature bytes alone are not enough; the same text with a seventh byte is
    // recognised above.
    EXPECT_EQ(QXPictureAddress::determineFileSuffixToData(qx::dataFromString("GIF89a")), "");
    EXPECT_EQ(QXPictureAddress::determineFileSuffixToData(qx::dataFromString("\x89PNG\r\n\x1a")),
              "png");
}

TEST(QXProjectConfigTools, ThemeLookups) {
    QXProjectConfigTools config;
    // An empty array counts as loaded, so the lookups fall back to defaults instead of reading the
    // resource.
    config.themeArray = qx::Array{};
    EXPECT_EQ(config.searchColorNavBackgroundColorToTheme("theme1"), "#F5F5F5");
    EXPECT_EQ(config.searchBorderSelToTheme("theme1"), "#333333");
    EXPECT_FALSE(config.searchThemeColorToTheme("theme1"));
    config.themeArray =
        *qx::Value::fromJSON(
             R"([{"theme":"theme1","color_nav":"#000000"},{"theme":"theme1","color_nav":"#111111"},)"
             R"({"theme":"theme2","color_bg":"#222222","color_border_sel":"#123456"}])")
             ->array();
    // Two entries are called theme1, and the first one wins.
    EXPECT_EQ(config.searchColorNavBackgroundColorToTheme("theme1"), "#000000");
    // An unknown name gives the default colour, whereas a matched theme without the key gives no
    // value at all, as the next check shows.
    EXPECT_EQ(config.searchColorNavBackgroundColorToTheme("theme9"), "#F5F5F5");
    EXPECT_FALSE(config.searchBorderSelToTheme("theme1")); // matched, key missing
    EXPECT_EQ(config.searchBorderSelToTheme("theme2"), "#123456");
    EXPECT_EQ(config.searchColorBackgroundColorToTheme("theme2"), "#222222");
    EXPECT_EQ(config.searchBorderNorToTheme("theme2"), std::nullopt);
    // Unlike the single-colour lookups, this one answers an unknown name with the first theme of
    // the array.
    EXPECT_EQ(config.searchThemeColorToTheme("nope")->get("color_nav").stringOr(), "#000000");
}

TEST(QXProjectConfigTools, ThemesNotReadYetAreReadAtTheFirstLookup) {
    QXProjectConfigTools config;
    ASSERT_FALSE(config.themeArray);
    const auto lazily = config.searchColorBackgroundColorToTheme("theme2");
    ASSERT_TRUE(config.themeArray);
    QXProjectConfigTools loaded;
    ASSERT_TRUE(loaded.loadThemeResource());
    EXPECT_EQ(lazily, loaded.searchColorBackgroundColorToTheme("theme2"));
    // Without this check the test could pass with both objects merely returning the default.
    EXPECT_NE(lazily, "#FFFFFF") << "the resource's colour, not the default";
}

TEST(QXProjectConfigTools, ThemeResourceHasSixteenThemes) {
    auto shared = QXProjectConfigTools::configTools();
    EXPECT_EQ(shared, QXProjectConfigTools::configTools());
    EXPECT_TRUE(shared->unlockArray.empty());
    ASSERT_TRUE(shared->loadThemeResource());
    ASSERT_EQ(shared->themeArray->size(), 16u);
    for (int i = 1; i <= 16; ++i) {
        const std::string name = "theme" + std::to_string(i);
        for (auto colour :
             {shared->searchColorNavBackgroundColorToTheme(name),
              shared->searchColorBackgroundColorToTheme(name), shared->searchBorderNorToTheme(name),
              shared->searchBorderSelToTheme(name)}) {
            ASSERT_TRUE(colour) << name;
            // Seven characters are a # and six digits; the digits themselves are not checked.
            EXPECT_EQ(colour->size(), 7u) << name;
            EXPECT_EQ((*colour)[0], '#') << name;
        }
    }
}
