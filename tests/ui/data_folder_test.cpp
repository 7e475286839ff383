// Where Tinko.dat and Tinko.ini live: beside the program only in a folder of
// the user's own that the user can write and no other user can.

#include "app/TinkoApp.h"
#include "support/AsOtherUser.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <QString>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {

struct FolderCase {
    const char* name;
    mode_t mode;
    bool bOwn;     // the user's own, else another user's
    bool bChosen;  // the program's folder holds the files
};

void PrintTo(const FolderCase& c, std::ostream* os) {
    *os << c.name;
}

class DataFolderTest : public ::testing::TestWithParam<FolderCase> {};

// Run as another user when the test runs as root, for whom every folder is
// writable: "own" and "writable" then mean what they mean for any user.
TEST_P(DataFolderTest, ProgramFolderOnlyWhenNoOneElseCanWriteIt) {
    const FolderCase& c = GetParam();
    const bool bSwitch = AsOtherUser::Possible();
    if (!c.bOwn && !bSwitch)
        GTEST_SKIP() << "needs root to make another user's folder";
    TempDir dir, data;
    const ScopedEnv dataHome("XDG_DATA_HOME", data.Path().c_str());
    const std::string program = dir.File("program");
    std::filesystem::create_directory(program);
    ASSERT_EQ(::chmod(program.c_str(), c.mode), 0);
    if (bSwitch) {
        ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
        const uid_t owner = c.bOwn ? AsOtherUser::kUid : 0;
        ASSERT_EQ(::chown(program.c_str(), owner, owner), 0);
    }

    QString chosen;
    {
        std::unique_ptr<AsOtherUser> user = bSwitch ? std::make_unique<AsOtherUser>() : nullptr;
        chosen = CTinkoApp::ChooseDataFolder(QString::fromStdString(program));
    }
    if (c.bChosen)
        EXPECT_EQ(chosen.toStdString(), std::filesystem::canonical(program).string());
    else
        EXPECT_TRUE(chosen.startsWith(QString::fromStdString(data.Path().string()))) << chosen.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Folders, DataFolderTest,
                         ::testing::Values(FolderCase{"Private", 0700, true, true},
                                           FolderCase{"ReadableByAll", 0755, true, true},
                                           FolderCase{"WritableByGroup", 0775, true, false},
                                           FolderCase{"WritableByAll", 0777, true, false},
                                           FolderCase{"SharedLikeTmp", 01777, true, false},
                                           FolderCase{"NotWritable", 0555, true, false},
                                           FolderCase{"OtherUsers", 0755, false, false},
                                           FolderCase{"OtherUsersOpenToAll", 0777, false, false}),
                         [](const ::testing::TestParamInfo<FolderCase>& info) { return std::string(info.param.name); });

}  // namespace
