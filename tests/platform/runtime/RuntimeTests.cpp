/*
 * Checks that C++ classes can be described and used by name at run time. Two small classes are
 * registered through macros; the tests then look up their ClassInfo, compare type codes, and read
 * and write members through Value. Class descriptions are compared by address, so every lookup of
 * a class has to lead to the same ClassInfo object. The order of the registered properties matters
 * too, since the first test compares them by position.
 */
#include "platform/runtime/Declare.h"

#include <gtest/gtest.h>

using qx::Value;
using qx::runtime::ClassInfo;

namespace {

// RtBase holds a shared pointer to this class, which in turn derives from RtBase, so the name has
// to be known before either definition.
class RtChild;

class RtBase : public qx::Object {
    QX_OBJECT(RtBase, qx::Object)
public:
    std::string note_id;
    std::optional<std::string> title;
    std::int64_t update_at = 0;
    // A signed char has type code "c" and a bool has "B"; having both members keeps the two from
    // being mixed up.
    signed char isLocal = 0;
    bool top = false;
    double rate = 0;
    float ratio = 0;
    int small = 0;
    std::uint64_t big = 0;
    qx::Array picture_array;
    qx::Dictionary extra;
    std::optional<qx::Date> when;
    std::shared_ptr<RtChild> child;
    std::vector<std::string> tags;

    std::string content;
    // Lets a test see that a write by name went through setContent and did not store into the
    // member directly.
    int setContentCalls = 0;
    const std::string& getContent() const { return content; }
    void setContent(const std::string& text) {
        content = text;
        ++setContentCalls;
    }
    // Registered below as a computed property: it can be read by name but has no setter, so a
    // write is refused.
    std::int64_t doubled() const { return update_at * 2; }
};

class RtChild : public RtBase {
    QX_OBJECT(RtChild, RtBase)
public:
    std::string chunk_id;
};

} // namespace

// The expected list in TypeCodesFollowMemberTypes must have the same order as these entries.
// withCode states the type code outright, and content is reached through its getter and setter.
QX_DEFINE_CLASS(RtBase, QX_PROPERTY(note_id), QX_PROPERTY(title), QX_PROPERTY(update_at),
                QX_PROPERTY(isLocal), QX_PROPERTY(top), QX_PROPERTY(rate), QX_PROPERTY(ratio),
                QX_PROPERTY(small), QX_PROPERTY(big),
                QX_PROPERTY(picture_array).withCode("@\"NSMutableArray\""), QX_PROPERTY(extra),
                QX_PROPERTY(when), QX_PROPERTY(child), QX_PROPERTY(tags),
                QX_ACCESSOR_PROPERTY(content, getContent, setContent),
                QX_COMPUTED(doubled, doubled))
QX_DEFINE_CLASS(RtChild, QX_PROPERTY(chunk_id))

TEST(Runtime, TypeCodesFollowMemberTypes) {
    const ClassInfo& c = RtBase::staticClass();
    std::vector<std::pair<std::string, std::string>> expected = {
        {"note_id", "@\"NSString\""},
        {"title", "@\"NSString\""},
        {"update_at", "q"},
        {"isLocal", "c"},
        {"top", "B"},
        {"rate", "d"},
        {"ratio", "f"},
        {"small", "i"},
        {"big", "Q"},
        {"picture_array", "@\"NSMutableArray\""},
        {"extra", "@\"NSDictionary\""},
        {"when", "@\"NSDate\""},
        {"child", "@\"RtChild\""},
        {"tags", "@\"NSArray\""},
        {"content", "@\"NSString\""},
        {"doubled", "q"}};
    // Stops the test on a different count, because the loop indexes both lists by the same
    // position.
    ASSERT_EQ(c.properties().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(c.properties()[i].name, expected[i].first);
        EXPECT_EQ(c.properties()[i].typeCode, expected[i].second) << expected[i].first;
    }
    // The string is T with the type code, then R if the property is read-only, then N, then V with
    // an underscore and the name. For doubled this gives "Tq,R,N,V_doubled".
    EXPECT_EQ(c.properties()[0].attributes(), "T@\"NSString\",N,V_note_id");
    EXPECT_EQ(c.propertyNamed("doubled")->attributes(), "Tq,R,N,V_doubled");
    EXPECT_FALSE(c.instancesRespondToSetter("doubled"));
    EXPECT_TRUE(c.instancesRespondToSetter("content"));
    EXPECT_EQ(c.propertyNamed("child")->objectClass(), &RtChild::staticClass());
    EXPECT_EQ(c.propertyNamed("picture_array")->objectClass(),
              ClassInfo::classFromString("NSMutableArray"));
}

TEST(Runtime, AccessorsConvertThroughValue) {
    RtBase b;
    const ClassInfo& c = RtBase::staticClass();
    c.propertyNamed("note_id")->set(b, Value("n1"));
    // The fraction is cut, not rounded: 12.9 becomes 12.
    c.propertyNamed("update_at")->set(b, Value(12.9));
    c.propertyNamed("isLocal")->set(b, Value(true));
    c.propertyNamed("rate")->set(b, Value("3.5"));
    c.propertyNamed("content")->set(b, Value("hello"));
    c.propertyNamed("title")->set(b, Value("t"));
    EXPECT_EQ(b.note_id, "n1");
    EXPECT_EQ(b.update_at, 12);
    EXPECT_EQ(b.isLocal, 1);
    EXPECT_DOUBLE_EQ(b.rate, 3.5);
    EXPECT_EQ(b.content, "hello");
    EXPECT_EQ(b.setContentCalls, 1);
    // Wrong kinds and nil into scalars leave the member unchanged.
    c.propertyNamed("note_id")->set(b, Value(qx::Array{Value(1)}));
    c.propertyNamed("update_at")->set(b, Value());
    EXPECT_EQ(b.note_id, "n1");
    EXPECT_EQ(b.update_at, 12);
    // Unlike a scalar, an optional member can hold nil, so it is emptied here and then reads back
    // as nil.
    c.propertyNamed("title")->set(b, Value());
    EXPECT_FALSE(b.title.has_value());
    EXPECT_TRUE(c.propertyNamed("title")->get(b).isNil());
    // update_at is still 12 after the refused nil, hence 24.
    EXPECT_EQ(c.propertyNamed("doubled")->get(b).int64Or(), 24);
    // The number keeps the member's own type code, so a reader can tell a signed char from a wider
    // integer.
    EXPECT_EQ(c.propertyNamed("isLocal")->get(b).number()->typeCode(), 'c');
    EXPECT_FALSE(c.propertyNamed("doubled")->set(b, Value(1)));

    auto child = std::make_shared<RtChild>();
    c.propertyNamed("child")->set(b, Value(child));
    EXPECT_EQ(b.child, child);
    // RtBase is the superclass of RtChild, not a kind of it, so the member keeps the earlier
    // object.
    c.propertyNamed("child")->set(b, Value(std::make_shared<RtBase>()));
    EXPECT_EQ(b.child, child) << "an object of another class is refused";
}

TEST(Runtime, ClassChainRegistryAndAttachments) {
    const ClassInfo& child = RtChild::staticClass();
    EXPECT_EQ(child.superclass(), &RtBase::staticClass());
    EXPECT_EQ(RtBase::staticClass().superclass(), &ClassInfo::root());
    EXPECT_EQ(ClassInfo::root().name(), "NSObject");
    EXPECT_TRUE(child.isSubclassOfClass(RtBase::staticClass()));
    EXPECT_FALSE(RtBase::staticClass().isSubclassOfClass(child));
    EXPECT_EQ(qx::runtime::classFromString("RtChild"), &child);
    EXPECT_EQ(qx::runtime::classFromString("Nope"), nullptr);
    EXPECT_TRUE(ClassInfo::classFromString("NSMutableArray")
                    ->isSubclassOfClass(*ClassInfo::classFromString("NSArray")));
    // properties() lists what the class itself registered, here chunk_id, while propertyNamed also
    // searches the superclasses.
    EXPECT_EQ(child.properties().size(), 1u);
    EXPECT_NE(child.propertyNamed("note_id"), nullptr) << "inherited lookup";

    auto obj = child.create();
    ASSERT_TRUE(obj);
    EXPECT_EQ(obj->className(), "RtChild");
    // The class is found from the object itself, whatever the static type of the pointer that
    // create() returned.
    EXPECT_EQ(ClassInfo::of(*obj), &child);
    auto* att = qx::runtime::attachmentsOf(*obj);
    ASSERT_TRUE(att);
    att->rowid = 7;
    att->db_tableName = "t";
    // Copying the object does not carry its attachments along: the copy starts with rowid 0 and
    // the source keeps 7.
    RtChild copy = static_cast<RtChild&>(*obj);
    EXPECT_EQ(copy.qx_attachments_.rowid, 0) << "a copy is bound to no row";
    EXPECT_EQ(static_cast<RtChild&>(*obj).qx_attachments_.rowid, 7);
}

TEST(Runtime, KindOfClass) {
    // The lookup gives null for an unknown name, as "Nope" shows above, so this helper may be used
    // with registered names alone.
    auto cls = [](const char* n) -> const ClassInfo& { return *ClassInfo::classFromString(n); };
    EXPECT_TRUE(qx::runtime::isKindOfClass(Value("x"), cls("NSString")));
    EXPECT_FALSE(qx::runtime::isKindOfClass(Value("x"), cls("NSNumber")));
    EXPECT_TRUE(qx::runtime::isKindOfClass(Value(1), cls("NSNumber")));
    // An array value counts as mutable, the more derived of the two array classes.
    EXPECT_TRUE(qx::runtime::isKindOfClass(Value(qx::Array{}), cls("NSMutableArray")));
    // Nil is not an object of any class, so even the root class gives false.
    EXPECT_FALSE(qx::runtime::isKindOfClass(Value(), cls("NSObject")));
    EXPECT_TRUE(
        qx::runtime::isKindOfClass(Value(std::make_shared<RtChild>()), RtBase::staticClass()));
    EXPECT_FALSE(
        qx::runtime::isKindOfClass(Value(std::make_shared<RtBase>()), RtChild::staticClass()));
}
