#pragma once
#include "platform/foundation/Data.h"
#include "platform/foundation/Value.h"
#include "platform/runtime/ClassInfo.h"
#include "storage/orm/DBProperty.h"

#include <cstdint>
#include <optional>
#include <string>

// Column packing of colours, boxed structures and images, and the files beside the database
// that image and byte-data columns name.
class DBModelColumnKinds {
public:
    using Cls = const qx::runtime::ClassInfo&;
    using Kind = DBProperty::ValueKind;

    // The reading kind of a column whose property is a colour (Color), an image (Image) or a
    // structure whose type name ends in "Rect", "Point", "Size" or "Range" (Structure); none
    // for every other column.
    static std::optional<Kind> valueKindOf(const DBProperty& property);

    // The column value of a colour ("r,g,b,a" with three decimals), a boxed structure (its
    // standard text, by the ending of the column's type name) or an image (the name of a new
    // JPEG file); none when the value is none of these.
    static std::optional<qx::Value> columnValue(const qx::Object& object,
                                                const DBProperty& property, const qx::Value& value);
    // The property value of a Color, Structure or Image column from its text (none for SQL
    // NULL): a colour text that does not parse, or an image file that is missing or does not
    // decode, gives none; a structure is read leniently and NULL gives the zero structure.
    static qx::Value propertyValue(const qx::Object& object, const DBProperty& property,
                                   const std::optional<std::string>& text);

    // The folders of column files: "dbimg/<class>" and "dbdata/<class>".
    enum class Files { Image, Data };
    // Writes bytes to a new file "img<seconds><random>" or "data<seconds><random>" (seconds
    // since 2001 cut to 20 bits, a random number cut to 12 bits). An existing file is never
    // replaced: a name taken already is drawn again. The file name, or none when writing failed.
    static std::optional<std::string> writeNewFile(Cls cls, Files files, const std::string& bytes);
    // Byte-data files larger than this are not read back.
    static constexpr std::uintmax_t kMaxDataFileBytes = std::uintmax_t(1) << 30;
    // The bytes of the file a column names; none when the text is not a plain file name (no
    // folder part), or the file is missing, unreadable or larger than maxBytes.
    static std::optional<qx::Data> readColumnFile(Cls cls, Files files, const std::string& text,
                                                  std::uintmax_t maxBytes);
};
