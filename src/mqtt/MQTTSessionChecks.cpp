// The strict parameter checks of a session (only while MQTTStrict is on).
#include "mqtt/MQTTException.h"
#include "mqtt/MQTTSession.h"
#include "mqtt/MQTTStrict.h"
#include "platform/foundation/Utf16.h"

#include <sstream>

namespace {

// Never returns, so the first failed check ends the whole run and later lines may rely on every
// condition tested before them. The name carries the broken rule, the reason the offending value
// or length.
[[noreturn]] void raise(const std::string& name, const std::string& reason) {
    throw MQTTException(name, reason);
}

std::string lengthReason(const char* what, std::size_t n) {
    return std::string(what) + " length = " + std::to_string(n);
}

std::string listText(const std::vector<std::string>& list) {
    std::ostringstream out;
    out << "(";
    // The separator is skipped for index 0, so {"a", "b"} becomes "(a, b)" and an empty list
    // becomes "()".
    for (std::size_t i = 0; i < list.size(); ++i)
        out << (i ? ", " : "") << list[i];
    out << ")";
    return out.str();
}

bool utf8(const std::string& s) {
    return qx::utf16::isValidUtf8(s);
}

} // namespace

// Checks run in a fixed order (client identifier, credentials, protocol level, will) and only the
// first violation is reported. Unlike checkTopicFilters, this method does not test MQTTStrict
// itself, so the caller decides whether it applies.
void MQTTSession::checkConnectParameters() const {
    const std::string& id = clientId_;
    if (id.empty() && !cleanSessionFlag)
        raise("clientId must be at least 1 character long if cleanSessionFlag is off",
              lengthReason("clientId", id.size()));
    // size() counts bytes, not characters, which is what matters here: MQTT strings carry a
    // two-byte length prefix, and 65535 is the largest value it holds.
    if (id.size() > 65535)
        raise("clientId may not be longer than 65535 bytes in UTF8 representation",
              lengthReason("clientId", id.size()));
    if (!utf8(id)) raise("clientId must not contain non-UTF8 characters", "clientId = " + id);
    if (userName && userName->size() > 65535)
        raise("userName may not be longer than 65535 bytes in UTF8 representation",
              lengthReason("userName", userName->size()));
    if (userName && !utf8(*userName))
        raise("userName must not contain non-UTF8 characters", "userName = " + *userName);
    if (password && !userName)
        raise("password specified without userName", "password = " + *password);
    if (protocolLevel != 3 && protocolLevel != 4 && protocolLevel != 5)
        raise("Illegal protocolLevel", std::to_string(protocolLevel) + " is not 3, 4, or 5");
    // Presence is what counts while willFlag is off: a will topic that is set but empty is
    // rejected too.
    if (!willFlag && willTopic) raise("Will topic must be nil if willFlag is false", *willTopic);
    if (!willFlag && willMsg)
        raise("Will message must be nil if willFlag is false", qx::stringFromData(*willMsg));
    if (!willFlag && willRetainFlag)
        raise("Will retain must be false if willFlag is false", std::to_string(willRetainFlag));
    if (!willFlag && willQoS != 0)
        raise("Will QoS Level must be 0 if willFlag is false", std::to_string(willQoS));
    // With willFlag off, anything but 0 has already been rejected above, so this effectively
    // limits the QoS of an enabled will.
    if (willQoS > 2)
        raise("Illegal will QoS level", std::to_string(willQoS) + " is not 0, 1, or 2");
    if (willFlag && !willTopic) raise("Will topic must not be nil if willFlag is true", "(null)");
    // The checks above leave willTopic set exactly when willFlag is on, so this block sees only
    // the topic of an enabled will.
    if (willTopic) {
        const std::string& t = *willTopic;
        if (t.empty()) raise("Will topic must be at least 1 character long", t);
        if (t.size() > 65535)
            raise("willTopic may not be longer than 65535 bytes in UTF8 representation",
                  lengthReason("willTopic", t.size()));
        if (!utf8(t)) raise("willTopic must not contain non-UTF8 characters", "willTopic = " + t);
        if (t.find_first_of("+#") != std::string::npos)
            raise("willTopic must not contain wildcards", "willTopic = " + t);
    }
    // Only a missing message is refused. A will message that is present but empty passes.
    if (willFlag && !willMsg) raise("Will message must not be nil if willFlag is true", "(null)");
}

// Returns at once while strict checking is off, so callers can invoke it unconditionally.
void MQTTSession::checkTopicFilters(const std::vector<std::string>& filters) {
    if (!MQTTStrict::strict()) return;
    if (filters.empty())
        raise("topicFilter array in SUBSCRIBE or UNSUBSRIBE must not be empty", listText(filters));
    for (const auto& filter : filters) {
        if (filter.empty()) raise("topicFilter must be at least 1 characters long", filter);
        if (filter.size() > 65535)
            raise("topicFilter may not be longer than 65535 bytes in UTF8 representation",
                  lengthReason("topicFilter", filter.size()));
        if (!utf8(filter))
            raise("topicFilter must not contain non-UTF8 characters", "topicFilter = " + filter);
        // Splits the filter at each slash and keeps empty levels: "a//b" gives "a", "", "b". At
        // least one level is always pushed, which levels.back() below depends on.
        std::vector<std::string> levels;
        std::size_t start = 0;
        while (true) {
            auto slash = filter.find('/', start);
            levels.push_back(
                filter.substr(start, slash == std::string::npos ? slash : slash - start));
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
        // A level holding '+' must be exactly "+": "a/+/b" passes, while "a+/b" fails because its
        // first level has two characters.
        for (const auto& level : levels)
            if (level.find('+') != std::string::npos && level.size() > 1)
                raise("singlelevel wildcard must be alone on a level of a topic filter",
                      "topicFilter = " + filter);
        if (levels.size() > 1)
            for (std::size_t i = 0; i + 1 < levels.size(); ++i)
                if (levels[i].find('#') != std::string::npos)
                    raise("multilevel wildcard must be on the last level of a topic filter",
                          "topicFilter = " + filter);
        // The loop above has ruled out '#' on earlier levels, so only the last one is left to
        // test: "a/#" passes, "a/b#" fails.
        const auto& last = levels.back();
        if (last.find('#') != std::string::npos && last.size() > 1)
            raise("multilevel wildcard must be alone on a level of a topic filter",
                  "topicFilter = " + filter);
    }
}
