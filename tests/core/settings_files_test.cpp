#include "platform/ProfileStore.h"
#include "tasks/FileBackup.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

TEST(ProfileStore, MissingFileGivesDefaultsAndIsNotCreated) {
    TempDir dir;
    CProfileStore store(dir.File("Tinko.ini"));
    EXPECT_EQ(store.GetProfileInt("Window", "Left", 100), 100);
    EXPECT_TRUE(store.Flush());
    EXPECT_FALSE(std::filesystem::exists(dir.File("Tinko.ini")));
}

TEST(ProfileStore, ReadsValuesAsTheWindowsReaderDoes) {
    TempDir dir;
    dir.Write("Tinko.ini",
              "; comment\r\n"
              "[window]\r\n"
              "LEFT=-1280\r\n"
              "Top = 42 \r\n"
              "Width=12abc\r\n"
              "Height=abc\r\n"
              "Show=\r\n"
              "Huge=99999999999\r\n"
              "[ListWidth]\r\n"
              "Check=30\r\n");
    CProfileStore store(dir.File("Tinko.ini"));
    struct Case { const char* section; const char* key; int expected; } cases[] = {
        {"Window", "Left", -1280},   // names without regard to case; sign kept
        {"Window", "top", 42},       // blanks around name and value
        {"Window", "Width", 12},     // number stops at the first non-digit
        {"Window", "Height", 0},     // no digits
        {"Window", "Show", 7},       // empty value: the default
        {"Window", "Huge", 2147483647},
        {"Window", "Check", 7},      // key of another section
        {"LISTWIDTH", "check", 30},
        {"Nope", "Check", 7},
    };
    for (const Case& c : cases)
        EXPECT_EQ(store.GetProfileInt(c.section, c.key, 7), c.expected) << c.section << "/" << c.key;
}

TEST(ProfileStore, LastLineWithoutNewlineAndNonFilesAreRead) {
    TempDir dir;
    dir.Write("Tinko.ini", "[Window]\nLeft=3\n\n[ListWidth]\nCheck=9");
    CProfileStore store(dir.File("Tinko.ini"));
    EXPECT_EQ(store.GetProfileInt("Window", "Left", 0), 3);
    EXPECT_EQ(store.GetProfileInt("ListWidth", "Check", 0), 9);

    // A folder in the file's place reads as an empty file.
    std::filesystem::create_directory(dir.File("Folder.ini"));
    CProfileStore folder(dir.File("Folder.ini"));
    EXPECT_EQ(folder.GetProfileInt("Window", "Left", 100), 100);
}

TEST(ProfileStore, WritesKeepOtherLinesAndRoundTrip) {
    TempDir dir;
    dir.Write("Tinko.ini", "[Other]\nx=1\n\n[WINDOW]\nleft=5\n\n[Tail]\ny=2\n");
    {
        CProfileStore store(dir.File("Tinko.ini"));
        store.WriteProfileInt("Window", "Left", -20);   // existing key, other case
        store.WriteProfileInt("Window", "Top", 200);    // new key, existing section
        store.WriteProfileInt("ListWidth", "Check", 25);  // new section
        ASSERT_TRUE(store.Flush());
    }
    EXPECT_EQ(dir.Read("Tinko.ini"),
              "[Other]\nx=1\n\n[WINDOW]\nleft=-20\nTop=200\n\n[Tail]\ny=2\n[ListWidth]\nCheck=25\n");
    CProfileStore again(dir.File("Tinko.ini"));
    EXPECT_EQ(again.GetProfileInt("window", "LEFT", 0), -20);
    EXPECT_EQ(again.GetProfileInt("Window", "Top", 0), 200);
    EXPECT_EQ(again.GetProfileInt("ListWidth", "Check", 0), 25);
}

TEST(ProfileStore, FailedFlushLeavesNothingBehind) {
    TempDir dir;
    // A folder where the file should be: the rename over it fails (also as root).
    std::filesystem::create_directory(dir.File("Tinko.ini"));
    CProfileStore store(dir.File("Tinko.ini"));
    store.WriteProfileInt("Window", "Left", 2);
    EXPECT_FALSE(store.Flush());
    EXPECT_TRUE(store.IsDirty());
    int entries = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.Path())) { (void)e; ++entries; }
    EXPECT_EQ(entries, 1);  // no temporary left

    CProfileStore nowhere(dir.File("missing/Tinko.ini"));
    nowhere.WriteProfileInt("Window", "Left", 2);
    EXPECT_FALSE(nowhere.Flush());
}

TEST(ProfileStore, FlushKeepsPermissionBits) {
    TempDir dir;
    dir.Write("Tinko.ini", "[Window]\nLeft=1\n");
    ::chmod(dir.File("Tinko.ini").c_str(), 0600);
    CProfileStore store(dir.File("Tinko.ini"));
    store.WriteProfileInt("Window", "Left", 2);
    ASSERT_TRUE(store.Flush());
    struct stat st {};
    ASSERT_EQ(::stat(dir.File("Tinko.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(dir.Read("Tinko.ini"), "[Window]\nLeft=2\n");
}

TEST(FileBackup, CopiesWholeFileOverAnOlderCopy) {
    TempDir dir;
    std::string bytes(200000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7);
    dir.Write("Tinko.dat", bytes);
    dir.Write("Tinko.dat.bak", "old");
    ASSERT_TRUE(CopyFileAtomically(dir.File("Tinko.dat"), dir.File("Tinko.dat.bak")));
    EXPECT_EQ(dir.Read("Tinko.dat.bak"), bytes);
    EXPECT_EQ(dir.Read("Tinko.dat"), bytes);
    // A source that cannot be read leaves the old copy and no temporary.
    EXPECT_FALSE(CopyFileAtomically(dir.File("missing"), dir.File("Tinko.dat.bak")));
    EXPECT_EQ(dir.Read("Tinko.dat.bak"), bytes);
    int entries = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.Path())) { (void)e; ++entries; }
    EXPECT_EQ(entries, 2);
}
