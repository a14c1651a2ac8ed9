/*
 * Provides storage for the static members that the record classes share and registers, class by
 * class, the properties the mapping can see. The records reach the database through OrmTestEnv, so
 * its helper and user id decide where their rows go. The insert hooks of OrmNote keep their counts
 * and their refusal switch in statics too, so these values carry over from one test to the next.
 */
#include "TestRecords.h"

// Starts out null and is what each getUsingDBHelper() returns, so a test assigns it before a
// record touches its table.
std::shared_ptr<DBHelper> OrmTestEnv::helper;
// Table names are built from this on each call: with "42" OrmNote uses note_42, OrmSpecialNote
// special_42 and OrmPlain plain_42.
std::string OrmTestEnv::userId = "42";
// Counted before the refusal is decided, so a refused insert raises it as well.
int OrmNote::willInsertCalls = 0;
int OrmNote::didInsertCalls = 0;
// While true, dbWillInsert returns false for each note; a test that sets it must clear it again.
bool OrmNote::refuseInserts = false;

// A member missing from its list is not registered. OrmSpecialNote lists just its own flavour, and
// picture_array of OrmNote is listed although initialize() removes it by column name. The homepage
// of KvUser has the same C++ type as user_id, so withCode is what marks it as a URL.
QX_DEFINE_RECORD(OrmFolder, QX_PROPERTY(name), QX_PROPERTY(position))
QX_DEFINE_RECORD(OrmNote, QX_PROPERTY(note_id), QX_PROPERTY(title), QX_PROPERTY(update_at),
                 QX_PROPERTY(isLocal), QX_PROPERTY(top), QX_PROPERTY(rate),
                 QX_PROPERTY(tags).withCode("@\"NSMutableArray\""), QX_PROPERTY(extra),
                 QX_PROPERTY(created), QX_PROPERTY(folder), QX_PROPERTY(picture_array),
                 QX_PROPERTY(blob))
QX_DEFINE_RECORD(OrmChunk, QX_PROPERTY(note_id), QX_PROPERTY(chunk_id), QX_PROPERTY(sort))
QX_DEFINE_RECORD(OrmStamp, QX_PROPERTY(update_at), QX_PROPERTY(label))
QX_DEFINE_RECORD(OrmSpecialNote, QX_PROPERTY(flavour))
QX_DEFINE_RECORD(OrmWideV1, QX_PROPERTY(key), QX_PROPERTY(count))
QX_DEFINE_RECORD(OrmWideV2, QX_PROPERTY(key), QX_PROPERTY(count), QX_PROPERTY(color),
                 QX_PROPERTY(level))
QX_DEFINE_RECORD(OrmLinked, QX_PROPERTY(name), QX_PROPERTY(next))
QX_DEFINE_RECORD(OrmEmpty)
QX_DEFINE_RECORD(KvAddress, QX_PROPERTY(city), QX_PROPERTY(zip))
QX_DEFINE_RECORD(KvUser, QX_PROPERTY(user_id), QX_PROPERTY(nickname), QX_PROPERTY(age),
                 QX_PROPERTY(points), QX_PROPERTY(isVip), QX_PROPERTY(active), QX_PROPERTY(score),
                 QX_PROPERTY(ratio), QX_PROPERTY(badge), QX_PROPERTY(tags), QX_PROPERTY(settings),
                 QX_PROPERTY(address), QX_PROPERTY(places), QX_PROPERTY(anything),
                 QX_PROPERTY(homepage).withCode("@\"NSURL\""))
QX_DEFINE_RECORD(KvConfigured, QX_PROPERTY(name), QX_PROPERTY(secret), QX_PROPERTY(second),
                 QX_PROPERTY(friends))
QX_DEFINE_RECORD(KvKeyed, QX_PROPERTY(id), QX_PROPERTY(alias), QX_PROPERTY(title),
                 QX_PROPERTY(city), QX_PROPERTY(count))
QX_DEFINE_RECORD(OrmNumbers, QX_PROPERTY(key), QX_PROPERTY(real), QX_PROPERTY(single),
                 QX_PROPERTY(big), QX_PROPERTY(ubig), QX_PROPERTY(small), QX_PROPERTY(boxed),
                 QX_PROPERTY(list), QX_PROPERTY(map))
QX_DEFINE_RECORD(OrmPlain, QX_PROPERTY(note_id), QX_PROPERTY(content), QX_PROPERTY(update_at),
                 QX_PROPERTY(sort), QX_PROPERTY(isLocal), QX_PROPERTY(weight), QX_PROPERTY(ratio),
                 QX_PROPERTY(done), QX_PROPERTY(remark))
