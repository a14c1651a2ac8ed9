#pragma once

// The process-wide switch of the session's parameter, topic and QoS checks (off by default).
// Values that cannot be encoded at all (over-long strings, oversize bodies, QoS 3) are refused
// whatever the switch says. A failed check raises an MQTTException.
class MQTTStrict {
public:
    static bool strict();
    static void setStrict(bool strict);
};
