#pragma once

#include "text/ComposerController.h"

// Marks the engine's own edits, so that the change notifications Qt raises
// for them are not taken for user changes.
class EditGuard {
public:
    explicit EditGuard(ComposerController *controller) : m_controller(controller)
    {
        ++m_controller->m_editing;
    }
    ~EditGuard() { --m_controller->m_editing; }
    EditGuard(const EditGuard &) = delete;
    EditGuard &operator=(const EditGuard &) = delete;

private:
    ComposerController *m_controller;
};

// Sets a flag for the duration of a scope.
class FlagScope {
public:
    explicit FlagScope(bool &flag) : m_flag(flag) { m_flag = true; }
    ~FlagScope() { m_flag = false; }
    FlagScope(const FlagScope &) = delete;
    FlagScope &operator=(const FlagScope &) = delete;

private:
    bool &m_flag;
};
