#include "model/QXRecycleModel.h"
#include "model/QXShareModel.h"
#include "screens/account/QXDeviceListModel.h"
#include "screens/account/QXRecycleCell.h"
#include "screens/account/QXShareTexts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace {

// TZ for the life of the object, restored after.
class ZoneScope {
public:
    explicit ZoneScope(const char* zone) {
        if (const char* old = std::getenv("TZ")) previous_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ZoneScope() {
        if (previous_)
            setenv("TZ", previous_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> previous_;
};

// The times the account screens show (shares, recycle records, devices) are local and change
// their date at local midnight, in any zone.
TEST(LocalTimes, ChangeTheirDateAtLocalMidnight) {
    struct Case {
        const char* zone;
        std::int64_t seconds;
        const char* shown;
    } cases[] = {
        {"Asia/Shanghai", 1796140740, "2026-12-01 23:59"},
        {"Asia/Shanghai", 1796140800, "2026-12-02 00:00"},
        {"America/Los_Angeles", 1796198340, "2026-12-01 23:59"},
        {"America/Los_Angeles", 1796198400, "2026-12-02 00:00"},
    };
    for (const Case& c : cases) {
        ZoneScope zone(c.zone);
        SCOPED_TRACE(std::string(c.zone) + " " + c.shown);
        QXShareModel share;
        share.create_at = c.seconds * 1000000;
        EXPECT_EQ(QXShareTexts::createAtText(share).toStdString(), c.shown);
        QXRecycleModel record;
        record.delete_at = c.seconds * 1000000;
        EXPECT_EQ(QXRecycleCell::deleteAtText(record).toStdString(), c.shown);
        // Devices report seconds or microseconds: the same minute either way.
        EXPECT_EQ(QXDeviceListModel::loginAtText(std::to_string(c.seconds)).toStdString(), c.shown);
        EXPECT_EQ(QXDeviceListModel::loginAtText(std::to_string(c.seconds * 1000000 + 999999))
                      .toStdString(),
                  c.shown);
    }
}

} // namespace
