// SPDX-License-Identifier: MIT
#pragma once
// CopyFileAtomically as a yes or no, for tables of cases; the failure's
// errno is kept for the cases that check the cause.

#include "platform/Exceptions.h"
#include "tasks/FileBackup.h"

#include <string>

inline bool Copied(const std::string& from, const std::string& to, long* pOsError = nullptr) {
    try {
        CopyFileAtomically(from, to);
        return true;
    } catch (const CFileException& e) {
        if (pOsError)
            *pOsError = e.m_lOsError;
        return false;
    }
}
