/*
 * Plain field storage for one exchange: a getter returns a copy of its optional, and a setter
 * replaces it, with an empty optional clearing the field. message() and advance() are inherited,
 * so they go through these accessors one field at a time. No lock is taken here; the store's lock
 * covers its table, not later access through a flow pointer it returned. Threads sharing a flow
 * must order their reads and writes themselves.
 */
#pragma once
#include "mqtt/MQTTFlow.h"

// A flow held in memory; the store hands out the record itself.
class MQTTInMemoryFlow : public MQTTFlow {
public:
    std::optional<std::string> clientId() const override { return clientId_; }
    void setClientId(std::optional<std::string> v) override { clientId_ = std::move(v); }
    std::optional<bool> incomingFlag() const override { return incomingFlag_; }
    void setIncomingFlag(std::optional<bool> v) override { incomingFlag_ = v; }
    std::optional<bool> retainedFlag() const override { return retainedFlag_; }
    void setRetainedFlag(std::optional<bool> v) override { retainedFlag_ = v; }
    std::optional<std::uint64_t> commandType() const override { return commandType_; }
    void setCommandType(std::optional<std::uint64_t> v) override { commandType_ = v; }
    std::optional<std::uint8_t> qosLevel() const override { return qosLevel_; }
    void setQosLevel(std::optional<std::uint8_t> v) override { qosLevel_ = v; }
    std::optional<std::uint16_t> messageId() const override { return messageId_; }
    void setMessageId(std::optional<std::uint16_t> v) override { messageId_ = v; }
    std::optional<std::string> topic() const override { return topic_; }
    void setTopic(std::optional<std::string> v) override { topic_ = std::move(v); }
    std::optional<qx::Data> data() const override { return data_; }
    void setData(std::optional<qx::Data> v) override { data_ = std::move(v); }
    std::optional<qx::Date> deadline() const override { return deadline_; }
    void setDeadline(std::optional<qx::Date> v) override { deadline_ = v; }

private:
    // With incomingFlag_ and messageId_ this repeats the key the store filed the flow under.
    // Changing one later does not move the entry, yet deleteFlow looks the entry up by these
    // fields.
    std::optional<std::string> clientId_;
    std::optional<bool> incomingFlag_;
    std::optional<bool> retainedFlag_;
    std::optional<std::uint64_t> commandType_;
    std::optional<std::uint8_t> qosLevel_;
    std::optional<std::uint16_t> messageId_;
    std::optional<std::string> topic_;
    std::optional<qx::Data> data_;
    std::optional<qx::Date> deadline_;
};
