#pragma once
// The declarations the three note kinds share (common, to-do and timeline notes): their fields
// in declaration order, and the same fields as the property list of QX_DEFINE_RECORD.
#include <cstdint>
#include <string>
#include <vector>

// The fields every note kind shares, in declaration order (common, to-do and timeline notes).
// Setting `content` derives `content_text` and `picture_array` (the latter is not a column).
#define QX_NOTE_FIELDS_BEFORE_CONTENT                                                              \
    std::string note_id;                                                                           \
    std::string team_id;                                                                           \
    std::string team_role;                                                                         \
    std::string title;
#define QX_NOTE_FIELDS_AFTER_CONTENT                                                               \
    std::string theme;                                                                             \
    std::string visibility;                                                                        \
    std::string privacy;                                                                           \
    std::string top;                                                                               \
    std::string display;                                                                           \
    std::int64_t create_at = 0;                                                                    \
    std::int64_t update_at = 0;                                                                    \
    std::int64_t delete_at = 0;                                                                    \
    std::int64_t top_at = 0;
// `change_count`: the changes of the note stored on this device, counted (QXChangeCount): a
// request carries the count it sent, and its answer settles only while the row still holds it.
// `refused_count`: the count of a change the server refused for good (0: none); the push leaves
// the row alone while it still holds that change.
// `base_body`: while a change of the body is pending, the body of the server's version the
// row's update_at names, as a digest per field (QXNoteBase): a server copy that refuses the
// change as stale tells from it which side changed what. "" when unknown (a row of an earlier
// build, or one changed from a copy older than the stored row).
#define QX_NOTE_FIELDS_DERIVED                                                                     \
    std::string content_text;                                                                      \
    std::vector<std::string> picture_array;                                                        \
    signed char isLocal = 0;                                                                       \
    signed char isUpdate = 0;                                                                      \
    std::int64_t change_count = 0;                                                                 \
    std::int64_t refused_count = 0;                                                                \
    std::string base_body;

// The shared properties in declaration order, before and after a kind's own ones.
#define QX_NOTE_PROPERTIES_HEAD                                                                    \
    QX_PROPERTY(note_id), QX_PROPERTY(team_id), QX_PROPERTY(team_role), QX_PROPERTY(title),        \
        QX_ACCESSOR_PROPERTY(content, content, setContent), QX_PROPERTY(theme),                    \
        QX_PROPERTY(visibility), QX_PROPERTY(privacy), QX_PROPERTY(top), QX_PROPERTY(display),     \
        QX_PROPERTY(create_at), QX_PROPERTY(update_at), QX_PROPERTY(delete_at),                    \
        QX_PROPERTY(top_at)
#define QX_NOTE_PROPERTIES_TAIL                                                                    \
    QX_PROPERTY(content_text), QX_PROPERTY(picture_array).withCode("@\"NSMutableArray\""),         \
        QX_PROPERTY(isLocal), QX_PROPERTY(isUpdate), QX_PROPERTY(change_count),                    \
        QX_PROPERTY(refused_count), QX_PROPERTY(base_body)
