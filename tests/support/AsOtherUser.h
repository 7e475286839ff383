// SPDX-License-Identifier: MIT
#pragma once
// Acts as another user (nobody) while it lives, when the test runs as root:
// root passes every permission check, and a file "another user" made must
// truly be theirs. Tests that need it skip themselves when not run as root.

#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

class AsOtherUser {
public:
    static constexpr uid_t kUid = 65534;
    static constexpr gid_t kGid = 65534;

    static bool Possible() { return ::geteuid() == 0; }

    AsOtherUser() {
        if (Possible()) {
            m_bSwitched = ::setegid(kGid) == 0 && ::seteuid(kUid) == 0;
            EXPECT_TRUE(m_bSwitched);
        }
    }
    ~AsOtherUser() {
        if (m_bSwitched) {
            EXPECT_EQ(::seteuid(0), 0);
            EXPECT_EQ(::setegid(0), 0);
        }
    }
    AsOtherUser(const AsOtherUser&) = delete;
    AsOtherUser& operator=(const AsOtherUser&) = delete;

private:
    bool m_bSwitched = false;
};
