#pragma once

// A login item held in memory, for unit tests: its status is set by the
// test, registration can be made to fail, and the calls are counted.

#include "platform/LoginItem.h"

#include <optional>

namespace diruzu {

class InMemoryLoginItem final : public LoginItem {
public:
    explicit InMemoryLoginItem(LoginItemStatus status = LoginItemStatus::notRegistered) : m_status(status) {}

    void setStatus(LoginItemStatus status) { m_status = status; }
    // When set, registerItem throws a LoginItemError with this description.
    void setRegisterFailure(std::optional<QString> description) { m_registerFailure = std::move(description); }
    int registerCalls() const { return m_registerCalls; }
    int unregisterCalls() const { return m_unregisterCalls; }

    LoginItemStatus status() const override { return m_status; }
    void registerItem() override;
    void unregisterItem() override;

private:
    LoginItemStatus m_status;
    std::optional<QString> m_registerFailure;
    int m_registerCalls = 0;
    int m_unregisterCalls = 0;
};

}  // namespace diruzu
