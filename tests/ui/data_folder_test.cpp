// SPDX-License-Identifier: MIT
// Where Tinko.dat and Tinko.ini live: beside the program only in a folder of
// the user's own that the user can write and no other user can.

#include "app/TinkoApp.h"
#include "support/AsOtherUser.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <QString>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

struct FolderCase {
    const char* name;
    mode_t mode;
    bool bOwn;     // the user's own, else another user's
    bool bChosen;  // the program's folder holds the files
    // As root the group is nogroup, which others share; else it may be the
    // user's private group.
    bool bSharedGroup = false;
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
    if ((!c.bOwn || c.bSharedGroup) && !bSwitch)
        GTEST_SKIP() << "needs root to make another user's folder or group";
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

INSTANTIATE_TEST_SUITE_P(
    Folders, DataFolderTest,
    ::testing::Values(FolderCase{"Private", 0700, true, true}, FolderCase{"ReadableByAll", 0755, true, true},
                      FolderCase{"WritableByGroup", 0775, true, false, true},
                      FolderCase{"WritableByAll", 0777, true, false}, FolderCase{"SharedLikeTmp", 01777, true, false},
                      FolderCase{"NotWritable", 0555, true, false}, FolderCase{"OtherUsers", 0755, false, false},
                      FolderCase{"OtherUsersOpenToAll", 0777, false, false}),
    [](const ::testing::TestParamInfo<FolderCase>& info) { return std::string(info.param.name); });

// Under user private groups what the user makes is group-writable; with no
// one else in the group, the folder still serves. Root and its group stand in
// (on Debian no other user is in group root); nogroup is shared by nobody and
// _apt.
TEST(DataFolder, GroupWritableOnlyWhenTheGroupIsTheUsersAlone) {
    if (!AsOtherUser::Possible())
        GTEST_SKIP() << "needs root to set the folder's group";
    TempDir dir, data;
    const ScopedEnv dataHome("XDG_DATA_HOME", data.Path().c_str());
    const std::string program = dir.File("program");
    std::filesystem::create_directory(program);
    ASSERT_EQ(::chmod(program.c_str(), 0775), 0);
    const QString name = QString::fromStdString(program);

    ASSERT_EQ(::chown(program.c_str(), 0, 0), 0);
    EXPECT_EQ(CTinkoApp::ChooseDataFolder(name).toStdString(), std::filesystem::canonical(program).string());
    ASSERT_EQ(::chown(program.c_str(), 0, AsOtherUser::kGid), 0);
    EXPECT_TRUE(CTinkoApp::ChooseDataFolder(name).startsWith(QString::fromStdString(data.Path().string())));
}

// The per-user folder cannot be made (its parent is a file) or is not a
// folder: no folder is chosen, so nothing is written anywhere else, and the
// reason names the folder.
TEST(DataFolder, AFolderThatCannotBeMadeIsNoneWithTheReason) {
    TempDir home;
    home.Write("file", "");
    for (const std::string& dataHome : {home.File("file"), home.File("file/below")}) {
        SCOPED_TRACE(dataHome);
        const ScopedEnv env("XDG_DATA_HOME", dataHome.c_str());
        QString why;
        EXPECT_TRUE(CTinkoApp::ChooseDataFolder(QStringLiteral("/usr/bin"), &why).isEmpty());
        EXPECT_TRUE(why.contains(QString::fromStdString(dataHome))) << why.toStdString();
    }
}

// A folder of the user's own serves; an installed copy keeps its files per
// user, even for root, who may write beside it.
TEST(DataFolder, OwnFolderWhenWritableNeverASystemOne) {
    TempDir own, data;
    const ScopedEnv dataHome("XDG_DATA_HOME", data.Path().c_str());
    EXPECT_EQ(CTinkoApp::ChooseDataFolder(QString::fromStdString(own.Path().string())),
              QString::fromStdString(std::filesystem::canonical(own.Path()).string()));
    for (const char* system : {"/usr/bin", "/usr/local/bin", "/bin"}) {
        const QString chosen = CTinkoApp::ChooseDataFolder(QString::fromLatin1(system));
        EXPECT_TRUE(chosen.startsWith(QString::fromStdString(data.Path().string()))) << chosen.toStdString();
    }
}

// A build folder (`make run` starts the program there) is marked: its tasks
// go to the user's data folder, where `make clean` cannot reach them, and
// tasks an older build left there are told of.
TEST(DataFolder, ABuildFolderIsNoHomeForTasks) {
    static std::vector<QString> warnings;
    warnings.clear();
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& msg) {
            if (type == QtWarningMsg)
                warnings.push_back(msg);
        });
    TempDir build, data;
    const ScopedEnv dataHome("XDG_DATA_HOME", data.Path().c_str());
    build.Write("TinkoBuildFolder", "");
    build.Write("Tinko.dat", "");
    const QString chosen = CTinkoApp::ChooseDataFolder(QString::fromStdString(build.Path().string()));
    qInstallMessageHandler(previous);
    EXPECT_TRUE(chosen.startsWith(QString::fromStdString(data.Path().string()))) << chosen.toStdString();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].contains(QStringLiteral("ビルドフォルダー"))) << warnings[0].toStdString();
}

// Tasks left in a folder passed over would seem lost: the user is told on
// stderr, by a warning no logging rule has to turn on.
TEST(DataFolder, PassedOverFolderWithTasksIsReported) {
    static std::vector<std::pair<std::string, QString>> warnings;
    warnings.clear();
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& msg) {
            if (type == QtWarningMsg)
                warnings.emplace_back(context.category ? context.category : "", msg);
        });
    TempDir dir, data;
    const ScopedEnv dataHome("XDG_DATA_HOME", data.Path().c_str());
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0777), 0);  // others may write: passed over
    const QString folder = QString::fromStdString(std::filesystem::canonical(dir.Path()).string());
    CTinkoApp::ChooseDataFolder(folder);
    EXPECT_TRUE(warnings.empty()) << "no tasks there, nothing to say";
    dir.Write("Tinko.dat", "");
    CTinkoApp::ChooseDataFolder(folder);
    qInstallMessageHandler(previous);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].first, "tinko.files");
    EXPECT_TRUE(warnings[0].second.startsWith(folder + QStringLiteral(" の Tinko.dat は使いません (")))
        << warnings[0].second.toStdString();
}

}  // namespace
