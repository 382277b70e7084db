/*
 * A SecretBackend whose contents live in a MemorySecretState owned by the test, so a second store
 * built on the same state sees what an earlier one left. Each call bumps its counter before
 * acting, and refuseWrites makes write return false without storing anything.
 */
#pragma once

#include "core/KeychainStore.h"

// An in-memory credential store that counts what it is asked to do.
struct MemorySecretState {
    std::optional<QByteArray> item;
    bool refuseWrites = false;
    int reads = 0;
    int writes = 0;
    int removes = 0;
};

class MemorySecretBackend : public SecretBackend {
public:
    explicit MemorySecretBackend(MemorySecretState *state) : m_state(state) {}

    QCoro::Task<bool> write(QByteArray data) override
    {
        ++m_state->writes;
        if (m_state->refuseWrites)
            co_return false;
        m_state->item = data;
        co_return true;
    }
    QCoro::Task<std::optional<QByteArray>> read() override
    {
        ++m_state->reads;
        const std::optional<QByteArray> copy = m_state->item; // co_return would move
        co_return copy;
    }
    QCoro::Task<void> remove() override
    {
        ++m_state->removes;
        m_state->item.reset();
        co_return;
    }

private:
    // Not owned: the test's state must outlive the backend.
    MemorySecretState *m_state;
};
