// Number texts read by the key-value mapping: plain, or in the locale a class names.
#include "storage/orm/DBRecord.h"

#include <gtest/gtest.h>

#include <clocale>
#include <functional>
#include <string>

using qx::Value;

// Prices written the German way ("3,5", "1.234,5").
class KvPrice : public DBRecord<KvPrice> {
    QX_OBJECT(KvPrice, qx::Object)
public:
    // Starting at -1 tells a member the mapping never touched from one set to 0, which is what
    // unreadable text such as "kein" gives.
    double amount = -1;
    std::int64_t count = -1;
    std::optional<qx::Number> badge;
    static std::string kv_numberLocale() { return "de_DE"; }
};

// The same fields with no number locale.
class KvPlainPrice : public DBRecord<KvPlainPrice> {
    QX_OBJECT(KvPlainPrice, qx::Object)
public:
    double amount = -1;
    std::int64_t count = -1;
    std::optional<qx::Number> badge;
};

// A subclass keeps its superclass's number locale.
class KvSalePrice : public DBRecord<KvSalePrice, KvPrice> {
    QX_OBJECT(KvSalePrice, KvPrice)
public:
    double discount = -1;
};

// A record lists just the members it declares: KvSalePrice names discount alone and still reads
// amount through KvPrice.
QX_DEFINE_RECORD(KvPrice, QX_PROPERTY(amount), QX_PROPERTY(count), QX_PROPERTY(badge))
QX_DEFINE_RECORD(KvPlainPrice, QX_PROPERTY(amount), QX_PROPERTY(count), QX_PROPERTY(badge))
QX_DEFINE_RECORD(KvSalePrice, QX_PROPERTY(discount))

namespace {
struct Read {
    double amount, count, badge;
};

// Works for either record class, as it needs just the three members. They are flattened to doubles
// so that one table can hold both classes; a missing badge shows as -1.
template <class T> Read read(const char* json) {
    auto r = T::kv_objectWithKeyValues(Value(json));
    EXPECT_TRUE(r) << json;
    // EXPECT_TRUE does not stop the test, so a null record must not reach the next line.
    if (!r) return {};
    return {r->amount, static_cast<double>(r->count), r->badge ? r->badge->doubleValue() : -1};
}
} // namespace

// In the German reading '.' groups thousands and ',' starts the fraction: "1.234" is 1234 and
// "12,9" is cut to 12 for an integer. "3.5" is no valid grouping and still reads as 3.5. Without a
// locale the reading stops at the first character that does not fit, so "3,5" gives 3 and
// "1,234.5" gives 1. JSON numbers are the same either way.
TEST(KVNumberLocale, TextsAreReadWithTheClassesLocale) {
    struct Case {
        const char* json;
        std::function<Read(const char*)> read;
        Read expected;
    };
    const Case cases[] = {
        {R"({"amount":"3,5","count":"1.234","badge":"1.234,5"})",
         read<KvPrice>,
         {3.5, 1234, 1234.5}},
        {R"({"amount":"3.5","count":"12,9","badge":"-0,25"})", read<KvPrice>, {3, 12, -0.25}},
        {R"({"amount":"kein","count":" 7 ","badge":"1e3"})", read<KvPrice>, {0, 7, 1000}},
        {R"({"amount":2.5,"count":3,"badge":4})", read<KvPrice>, {2.5, 3, 4}},
        {R"({"amount":"3.5","count":"1.234","badge":"1,234.5"})", read<KvPlainPrice>, {3.5, 1, 1}},
        {R"({"amount":"3,5","count":"12,9","badge":"-0.25"})", read<KvPlainPrice>, {3, 12, -0.25}},
    };
    for (const Case& c : cases) {
        Read r = c.read(c.json);
        EXPECT_DOUBLE_EQ(r.amount, c.expected.amount) << c.json;
        EXPECT_DOUBLE_EQ(r.count, c.expected.count) << c.json;
        EXPECT_DOUBLE_EQ(r.badge, c.expected.badge) << c.json;
    }
}

TEST(KVNumberLocale, SubclassesInheritTheLocale) {
    auto sale = KvSalePrice::kv_objectWithKeyValues(Value(R"({"amount":"3,5","discount":"0,1"})"));
    ASSERT_TRUE(sale);
    EXPECT_DOUBLE_EQ(sale->amount, 3.5);
    EXPECT_DOUBLE_EQ(sale->discount, 0.1);
}

TEST(KVNumberLocale, TheProcessLocaleNeverMatters) {
    // Copied into a string because later setlocale calls may overwrite the returned text.
    std::string old = std::setlocale(LC_ALL, nullptr);
    ASSERT_TRUE(std::setlocale(LC_ALL, "de_DE.UTF-8"));
    auto plain = KvPlainPrice::kv_objectWithKeyValues(Value(R"({"amount":"3.5"})"));
    auto german = KvPrice::kv_objectWithKeyValues(Value(R"({"amount":"3,5"})"));
    std::setlocale(LC_ALL, "C");
    auto germanUnderC = KvPrice::kv_objectWithKeyValues(Value(R"({"amount":"3,5"})"));
    std::setlocale(LC_ALL, old.c_str());
    // Checked after the old locale is back: a failing ASSERT leaves the test at once and would
    // otherwise leave the process in another locale.
    ASSERT_TRUE(plain && german && germanUnderC);
    EXPECT_DOUBLE_EQ(plain->amount, 3.5);
    EXPECT_DOUBLE_EQ(german->amount, 3.5);
    EXPECT_DOUBLE_EQ(germanUnderC->amount, 3.5);
}
