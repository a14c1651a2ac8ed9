// The XML dictionary parser and its dictionary extensions.
#include "objectstore/CSXMLDictionary.h"

#include <gtest/gtest.h>

namespace {
// Turns the parser's optional result into a Value. A refused document reads as nil, so a test can
// check isNil() or compare with the expected JSON without unwrapping anything first.
qx::Value parse(const std::string& xml, const CSXMLDictionaryParser& p = {}) {
    auto d = p.dictionaryWithString(xml);
    return d ? qx::Value(*d) : qx::Value();
}
} // namespace

// An element holding just text collapses to that text, while one that also has an attribute
// becomes a dictionary, with '_' before the attribute's name and the text under "__text". One
// Bucket stays a single value and two become a list, so the shape depends on the count. Empty or
// blank elements are dropped and leave no gap: three K elements with an empty one in the middle
// give ["1","3"].
TEST(CSXMLDictionaryTest, DefaultSettingsTable) {
    // Each case: document, then the expected dictionary as JSON (nil as "null").
    struct Case {
        const char* xml;
        const char* json;
    } cases[] = {
        {"<R><Bucket><Name>a</Name></Bucket><Bucket><Name>b</Name></Bucket></R>",
         R"({"__name":"R","Bucket":[{"Name":"a"},{"Name":"b"}]})"},
        {"<R><Bucket><Name>a</Name></Bucket></R>", R"({"__name":"R","Bucket":{"Name":"a"}})"},
        {"<R><E/><W>  \n </W><K>v</K></R>", R"({"__name":"R","K":"v"})"},
        {"<R><K a=\"1\">t</K></R>", R"({"__name":"R","K":{"_a":"1","__text":"t"}})"},
        {"<R>one<C>x</C>two</R>", R"({"__name":"R","C":"x","__text":["one","two"]})"},
        {"<R><![CDATA[<raw>&]]></R>", R"({"__name":"R","__text":"<raw>&"})"},
        {"<R><K>a &amp; b</K><!-- c --></R>", R"({"__name":"R","K":"a & b"})"},
        {"<R><K>1</K><K>2</K><K>3</K></R>", R"({"__name":"R","K":["1","2","3"]})"},
        {"<R><K>1</K><K/><K>3</K></R>", R"({"__name":"R","K":["1","3"]})"},
        {"<ns:R xmlns:ns=\"u\"><ns:K>v</ns:K></ns:R>", R"({"__name":"ns:R","ns:K":"v"})"},
        {"<R/>", R"({"__name":"R"})"},
    };
    for (const auto& c : cases) {
        qx::Value got = parse(c.xml);
        auto want = qx::Value::fromJSON(std::string_view(c.json));
        // Stops at a typo in the table, because the next line dereferences want.
        ASSERT_TRUE(want) << c.json;
        EXPECT_EQ(got, *want) << c.xml << "\n got " << got.toJSON().value_or("?");
    }
}

TEST(CSXMLDictionaryTest, MalformedAndOversizedInput) {
    EXPECT_TRUE(parse("").isNil());
    EXPECT_TRUE(parse("not xml").isNil());
    // Up to the fault: the root and its first finished child.
    qx::Value partial = parse("<R><A>1</A><B>2</C>");
    EXPECT_EQ(partial["__name"].stringOr(), "R");
    EXPECT_EQ(partial["A"].stringOr(), "1");
    CSXMLDictionaryParser small;
    // The document is 24 bytes long and well formed, so its size is what gets it refused, and the
    // answer is nil instead of a cut-off dictionary.
    small.maxBytes = 16;
    EXPECT_TRUE(parse("<R><K>0123456789</K></R>", small).isNil());
    // Nesting deeper than the XML parser allows ends the parse instead of the stack.
    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";
    EXPECT_FALSE(parse(deep).isNil());
    // Entities are not expanded.
    qx::Value bomb = parse("<!DOCTYPE r [<!ENTITY e \"xxxxxxxxxx\"><!ENTITY f \"&e;&e;&e;\">]>"
                           "<r>&f;</r>");
    EXPECT_LT(bomb["__text"].stringOr().size(), 40u);
}

// Runs one document through different settings; it has an attribute, a comment, a text child and
// an empty child to act on. attributesMode 1 groups the attributes under one key, 2 drops the '_'
// prefix and 3 leaves them out. nodeNameMode 1 names the children too, and 2 leaves even the root
// unnamed. With alwaysUseArrays the empty E is still stripped, yet its key stays with an empty
// list.
TEST(CSXMLDictionaryTest, SettingsTable) {
    const std::string xml = "<R a=\"1\"><!--c--><K>v</K><E/></R>";
    struct Case {
        std::function<void(CSXMLDictionaryParser&)> set;
        const char* json;
    } cases[] = {
        {[](auto& p) { p.attributesMode = 1; },
         R"({"__name":"R","__attributes":{"a":"1"},"K":"v"})"},
        {[](auto& p) { p.attributesMode = 2; }, R"({"__name":"R","a":"1","K":"v"})"},
        {[](auto& p) { p.attributesMode = 3; }, R"({"__name":"R","K":"v"})"},
        {[](auto& p) {
             p.nodeNameMode = 1;
             p.collapseTextNodes = false;
         },
         R"({"__name":"R","_a":"1","K":{"__name":"K","__text":"v"}})"},
        {[](auto& p) {
             p.nodeNameMode = 1;
             p.collapseTextNodes = false;
             p.stripEmptyNodes = false;
         },
         R"({"__name":"R","_a":"1","K":{"__name":"K","__text":"v"},"E":{"__name":"E","__text":""}})"},
        {[](auto& p) { p.nodeNameMode = 2; }, R"({"_a":"1","K":"v"})"},
        {[](auto& p) { p.stripEmptyNodes = false; }, R"({"__name":"R","_a":"1","K":"v","E":{}})"},
        {[](auto& p) { p.alwaysUseArrays = true; }, R"({"__name":"R","_a":"1","K":["v"],"E":[]})"},
        {[](auto& p) { p.preserveComments = true; },
         R"({"__name":"R","_a":"1","__comments":["c"],"K":"v"})"},
        {[](auto& p) { p.wrapRootNode = true; }, R"({"R":{"__name":"R","_a":"1","K":"v"}})"},
    };
    for (const auto& c : cases) {
        // A new parser per case keeps one case's settings out of the next.
        CSXMLDictionaryParser p;
        c.set(p);
        qx::Value got = parse(xml, p);
        auto want = qx::Value::fromJSON(std::string_view(c.json));
        EXPECT_EQ(got, *want) << c.json << "\n got " << got.toJSON().value_or("?");
    }
    CSXMLDictionaryParser keep;
    keep.trimWhiteSpace = false;
    EXPECT_EQ(parse("<R><K> v </K></R>", keep)["K"].stringOr(), " v ");
}

TEST(CSXMLDictionaryTest, NodeReaders) {
    auto d = *cs_dictionaryWithXMLString(
        "<R id=\"7\"><Owner><ID>o1</ID></Owner><P>a<X>1</X>b</P><L>x</L><L>y</L></R>");
    // The attribute is asked for by its XML name, although the dictionary stores it as "_id".
    EXPECT_EQ(cs_attributes(d)->get("id").stringOr(), "7");
    auto children = cs_childNodes(d);
    ASSERT_TRUE(children);
    // The name and the attribute are left out, and the children keep document order.
    EXPECT_EQ(children->keys(), (std::vector<std::string>{"Owner", "P", "L"}));
    EXPECT_EQ(cs_nodeName(d).stringOr(), "R");
    EXPECT_EQ(cs_stringValueForKeyPath(d, "Owner.ID"), "o1");
    // A path that ends at a list answers with its first entry, here of ["x","y"].
    EXPECT_EQ(cs_stringValueForKeyPath(d, "L"), "x");
    // The child X splits the text of P into two pieces, which are joined with a newline.
    EXPECT_EQ(cs_stringValueForKeyPath(d, "P"), "a\nb");
    EXPECT_FALSE(cs_stringValueForKeyPath(d, "Missing.Path"));
    // A lone node is wrapped in a list of one, so callers can loop without caring how many there
    // were; a missing path gives nil, not an empty list.
    EXPECT_EQ(cs_arrayValueForKeyPath(d, "Owner").count(), 1u);
    EXPECT_EQ(cs_arrayValueForKeyPath(d, "L").count(), 2u);
    EXPECT_TRUE(cs_arrayValueForKeyPath(d, "None").isNil());
    // A collapsed text is wrapped back into a dictionary under "__text", again from the first
    // entry of L.
    EXPECT_EQ(cs_dictionaryValueForKeyPath(d, "L")->get("__text").stringOr(), "x");
    EXPECT_EQ(cs_dictionaryValueForKeyPath(d, "Owner")->get("ID").stringOr(), "o1");
    EXPECT_FALSE(cs_attributes(qx::Dictionary{{"__attributes", qx::Dictionary{}}}));
}

TEST(CSXMLDictionaryTest, WritingXML) {
    EXPECT_EQ(cs_XMLEncodedString("&<>\"'"), "&amp;&lt;&gt;&quot;&apos;");
    // Encoding is not idempotent: text that is already encoded has its '&' encoded again, so it
    // must be applied once.
    EXPECT_EQ(cs_XMLEncodedString("&amp;"), "&amp;amp;");
    qx::Dictionary node{
        {"__name", "R"}, {"_id", "a&b"}, {"K", "v<"}, {"L", qx::Array{"1", "2"}}, {"__text", "t"}};
    EXPECT_EQ(cs_XMLString(node), "<R id=\"a&amp;b\"><K>v&lt;</K>\n<L>1</L>\n<L>2</L>\nt</R>");
    // Without "__name" a single entry becomes the root element itself; with no entries either, the
    // root is called "root".
    EXPECT_EQ(cs_XMLString(qx::Dictionary{{"only", "x"}}), "<only>x</only>");
    EXPECT_EQ(cs_XMLString(qx::Dictionary{}), "<root/>");
    // What the parser reads back from the written text is the same dictionary.
    auto again = cs_dictionaryWithXMLString(cs_XMLString(
        *cs_dictionaryWithXMLString("<R a=\"1\"><K>v &amp; w</K><K>2</K><N><M>x</M></N></R>")));
    auto want = qx::Value::fromJSON(
        std::string_view(R"({"__name":"R","_a":"1","K":["v & w","2"],"N":{"M":"x"}})"));
    // The writer puts newlines between siblings, and the round trip holds because the parser drops
    // such blank text.
    EXPECT_EQ(qx::Value(*again), *want);
}
