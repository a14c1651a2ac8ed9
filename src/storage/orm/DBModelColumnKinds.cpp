/*
 * Turns colours, boxed structures and images into column values and back, and reads and writes the
 * files that columns name. valueKindOf judges a column by its declared property and propertyValue
 * follows the kind held in the descriptor, while columnValue looks at the value itself. On the way
 * out an image is encoded and passed to writeNewFile, so the column holds only a file name; on the
 * way back readColumnFile fetches the bytes to decode. structureOf serves both directions, so a
 * text is parsed as the structure it was written for. The only state kept here is a random
 * generator per thread.
 */
#include "storage/orm/DBModelColumnKinds.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/image/Image.h"
#include "storage/orm/DBModelValues.h"

#include <filesystem>
#include <random>
#include <string_view>

using qx::Value;
using qx::runtime::ClassInfo;

namespace {

// Image files larger than this are not read (a decoded image is capped by Image::kMaxPixels).
constexpr std::uintmax_t kMaxImageFileBytes = 256u << 20;

enum class Structure { None, Rect, Point, Size, Range };

// Only the ending counts, so "NSRect" and "CGRect" both give Rect. The length test must come
// first: for a three-letter name, size() - 4 would wrap around and substr would throw.
Structure structureOf(const std::optional<std::string>& typeName) {
    if (!typeName) return Structure::None;
    auto endsWith = [&](std::string_view end) {
        return typeName->size() >= end.size() &&
               std::string_view(*typeName).substr(typeName->size() - end.size()) == end;
    };
    if (endsWith("Rect")) return Structure::Rect;
    if (endsWith("Point")) return Structure::Point;
    if (endsWith("Size")) return Structure::Size;
    if (endsWith("Range")) return Structure::Range;
    return Structure::None;
}

// The base class is looked up by name at run time; a null cls or a name that finds no class gives
// false.
bool isA(const ClassInfo* cls, const char* base) {
    const ClassInfo* b = ClassInfo::classFromString(base);
    return cls && b && cls->isSubclassOfClass(*b);
}

// The standard text of the structure the column's type name names; none when the value holds
// another structure.
std::optional<std::string> structureText(Structure kind, const Value& value) {
    switch (kind) {
    case Structure::Rect:
        if (auto r = value.rectValue()) return qx::stringFromRect(*r);
        break;
    case Structure::Point:
        if (auto p = value.pointValue()) return qx::stringFromPoint(*p);
        break;
    case Structure::Size:
        if (auto s = value.sizeValue()) return qx::stringFromSize(*s);
        break;
    case Structure::Range:
        if (auto r = value.rangeValue()) return qx::stringFromRange(*r);
        break;
    case Structure::None:
        break;
    }
    return std::nullopt;
}

// A missing text is parsed as an empty one, so NULL needs no branch of its own in each case.
Value structureFromText(Structure kind, const std::optional<std::string>& text) {
    std::string_view t = text ? std::string_view(*text) : std::string_view();
    switch (kind) {
    case Structure::Rect:
        return Value(qx::rectFromString(t));
    case Structure::Point:
        return Value(qx::pointFromString(t));
    case Structure::Size:
        return Value(qx::sizeFromString(t));
    case Structure::Range:
        return Value(qx::rangeFromString(t));
    case Structure::None:
        break;
    }
    return Value(0);
}

// An empty name is allowed: writeNewFile passes one to show the folder in its log line.
std::string pathOf(DBModelColumnKinds::Cls cls, DBModelColumnKinds::Files files,
                   const std::string& name) {
    return files == DBModelColumnKinds::Files::Image
               ? DBModelValues::getDBImagePathWithName(cls, name)
               : DBModelValues::getDBDataPathWithName(cls, name);
}

// A column text names a file of the class's folder only when it has no folder part.
bool isPlainFileName(const std::string& name) {
    // The explicit length 2 keeps the NUL byte in the search set. A NUL inside the name would end
    // the path early once it is handed to the system as a C string.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
}

// Seconds fall in 0..1048575 and repeat after about 12 days; the random part falls in 0..4095.
// With 1048577 seconds and a random part of 5 the image name is "img15". No separator or padding
// is used, so different pairs can give the same name, and callers must cope with a taken one.
std::string newFileName(DBModelColumnKinds::Files files) {
    static thread_local std::mt19937 random{std::random_device{}()};
    auto seconds = static_cast<long>(qx::Date::now().timeIntervalSinceReferenceDate()) & 0xFFFFF;
    auto r = static_cast<long>(random() & 0xFFF);
    const char* prefix = files == DBModelColumnKinds::Files::Image ? "img" : "data";
    return prefix + std::to_string(seconds) + std::to_string(r);
}

// The start of a column text for a log line, control and non-ASCII bytes shown as '?'.
std::string loggable(const std::string& text) {
    // Cut to 64 bytes before masking. Bytes from 0x80 up become '?' whether char is signed
    // (negative, below 0x20) or unsigned (above 0x7e).
    std::string out = text.substr(0, 64);
    for (char& c : out)
        if (c < 0x20 || c > 0x7e) c = '?';
    return out;
}

// Columns calculated by the user have no property name, so the column name stands in.
std::string propertyLabel(const DBProperty& property) {
    return property.propertyName.value_or(property.sqlColumnName);
}

} // namespace

// A property with a class is judged by that class alone; the type name is tried only when there is
// none, so a class whose name ends in "Size" is not taken for a structure.
std::optional<DBModelColumnKinds::Kind> DBModelColumnKinds::valueKindOf(const DBProperty& p) {
    if (p.propertyClass) {
        if (isA(p.propertyClass, "NSColor")) return Kind::Color;
        if (isA(p.propertyClass, "NSImage")) return Kind::Image;
        return std::nullopt;
    }
    if (structureOf(p.propertyType) != Structure::None) return Kind::Structure;
    return std::nullopt;
}

// Two empty results differ: no optional means the value is not of these kinds and the caller must
// handle it, while an optional holding an empty Value means it was recognised but could not be
// stored. Each call with an image writes another file, even when the image has not changed.
std::optional<Value> DBModelColumnKinds::columnValue(const qx::Object& object,
                                                     const DBProperty& property,
                                                     const Value& value) {
    if (auto color = value.colorValue()) return Value(qx::stringFromColor(*color));
    if (value.objectAs<qx::StructValue>()) {
        Structure kind = structureOf(property.propertyType);
        if (kind == Structure::None) return value; // a structure of another kind: bound as is
        // A point held by a column whose type name ends in "Rect" yields no text here, so it is
        // logged and an empty value is returned.
        if (auto text = structureText(kind, value)) return Value(*text);
        qx::Log::write("DBModel: " + propertyLabel(property) + " holds " + value.description() +
                       ", not the structure its column stores");
        return Value();
    }
    if (auto image = value.objectAs<qx::Image>()) {
        const ClassInfo* cls = ClassInfo::of(object);
        // The class is needed as well as the bytes, because it selects the folder of the new file.
        qx::Data jpeg = image->JPEGRepresentation();
        if (!cls || jpeg.empty()) {
            qx::Log::write("DBModel: the image of " + propertyLabel(property) +
                           " could not be encoded as JPEG");
            return Value();
        }
        auto name = writeNewFile(*cls, Files::Image, qx::stringFromData(jpeg));
        return name ? Value(*name) : Value();
    }
    return std::nullopt;
}

// Image columns need the object's class to find the folder, so the object must be the one the row
// belongs to. A colour that does not parse is logged; an image that cannot be read or decoded
// gives an empty value without a log line here.
Value DBModelColumnKinds::propertyValue(const qx::Object& object, const DBProperty& property,
                                        const std::optional<std::string>& text) {
    switch (property.valueKind) {
    case Kind::Structure:
        return structureFromText(structureOf(property.propertyType), text);
    case Kind::Color: {
        if (!text) return Value();
        if (auto color = qx::colorFromString(*text)) return Value(*color);
        qx::Log::write("DBModel: the column of " + propertyLabel(property) +
                       " holds no colour: " + loggable(*text));
        return Value();
    }
    case Kind::Image: {
        const ClassInfo* cls = ClassInfo::of(object);
        if (!text || !cls) return Value();
        auto bytes = readColumnFile(*cls, Files::Image, *text, kMaxImageFileBytes);
        if (!bytes) return Value();
        auto image = qx::Image::decode(*bytes);
        return image ? Value(std::move(image)) : Value();
    }
    default:
        return Value();
    }
}

std::optional<std::string> DBModelColumnKinds::writeNewFile(Cls cls, Files files,
                                                            const std::string& bytes) {
    // 4096 random parts per second: a taken name is drawn again rather than overwritten.
    for (int attempt = 0; attempt < 64; ++attempt) {
        std::string name = newFileName(files);
        std::string path = pathOf(cls, files, name);
        if (qx::Paths::createFileAtomically(path, bytes)) return name;
        std::error_code ec;
        // If the path does not exist after a failed write, the name was not the problem and
        // another draw would fail too, so the loop ends. An error from exists also counts as false
        // and ends it.
        if (!std::filesystem::exists(path, ec)) break; // a failure other than a taken name
    }
    qx::Log::write("DBModel: could not write a new file under " + pathOf(cls, files, ""));
    return std::nullopt;
}

std::optional<qx::Data> DBModelColumnKinds::readColumnFile(Cls cls, Files files,
                                                           const std::string& text,
                                                           std::uintmax_t maxBytes) {
    // Must precede pathOf, so that a text with a folder part never becomes a path.
    if (!isPlainFileName(text)) return std::nullopt;
    std::string path = pathOf(cls, files, text);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    // The size is checked before the read so that an oversized file is never loaded into memory; a
    // file of exactly maxBytes is accepted. The error code makes a failed query return none
    // instead of throwing.
    auto size = std::filesystem::file_size(path, ec);
    if (ec || size > maxBytes) return std::nullopt;
    auto bytes = qx::Paths::readFile(path);
    if (!bytes) return std::nullopt;
    return qx::dataFromString(*bytes);
}
