#pragma once

#include "core/KeychainStore.h"

#include <memory>
#include <optional>

// A credential store in memory, so the screens' tests never touch the
// desktop's keyring and start without a saved session.
class MemorySecretBackend : public SecretBackend {
public:
    explicit MemorySecretBackend(std::shared_ptr<std::optional<QByteArray>> item = nullptr)
        : m_item(item ? std::move(item) : std::make_shared<std::optional<QByteArray>>())
    {
    }
    QCoro::Task<bool> write(QByteArray data) override
    {
        *m_item = std::move(data);
        co_return true;
    }
    QCoro::Task<std::optional<QByteArray>> read() override { co_return *m_item; }
    QCoro::Task<void> remove() override
    {
        m_item->reset();
        co_return;
    }

private:
    std::shared_ptr<std::optional<QByteArray>> m_item;
};
