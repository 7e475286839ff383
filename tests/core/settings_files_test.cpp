// SPDX-License-Identifier: MIT
// The settings file Tinko.ini, and the "%d" reading its values share with
// the editor's number fields.
#include "platform/Exceptions.h"
#include "platform/ProfileStore.h"
#include "platform/ScanInt.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <strings.h>
#include <sys/stat.h>
#include <vector>

// Runs the profile store against real files in a temporary folder, then the integer scanner on
// plain strings. A store is built on a path, answers GetProfileInt with the stored number or the
// caller's default, and takes changes through WriteProfileInt. Those changes are readable at once
// and mark the store dirty; Flush carries them to the file, and the tests then compare the file's
// exact text. With nothing written, Flush neither throws nor creates the file.
TEST(ProfileStore, MissingFileGivesDefaultsAndIsNotCreated) {
    TempDir dir;
    CProfileStore store(dir.File("Tinko.ini"));
    EXPECT_EQ(store.GetProfileInt("Window", "Left", 100), 100);
    EXPECT_NO_THROW(store.Flush());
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
    struct Case {
        const char* section;
        const char* key;
        int expected;
    } cases[] = {
        {"Window", "Left", -1280},                               // names without regard to case; sign kept
        {"Window", "top", 42},                                   // blanks around name and value
        {"Window", "Width", 12},                                 // number stops at the first non-digit
        {"Window", "Height", 0},                                 // no digits
        {"Window", "Show", 7},                                   // empty value: the default
        {"Window", "Huge", 2147483647}, {"Window", "Check", 7},  // key of another section
        {"LISTWIDTH", "check", 30},     {"Nope", "Check", 7},
    };
    // The default 7 is stored nowhere in the file, so a 7 means the key was missing or its value
    // empty. Height=abc gives 0 instead: the key is there, but its text has no digits. Huge,
    // 99999999999, is held at INT_MAX.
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
    // Neither the constructor nor a read reports the folder; the caller just gets the default.
    // Only a flush with changes runs into it, as FailedFlushLeavesNothingBehind shows.
    CProfileStore folder(dir.File("Folder.ini"));
    EXPECT_EQ(folder.GetProfileInt("Window", "Left", 100), 100);
}

TEST(ProfileStore, WritesKeepOtherLinesAndRoundTrip) {
    TempDir dir;
    dir.Write("Tinko.ini", "[Other]\nx=1\n\n[WINDOW]\nleft=5\n\n[Tail]\ny=2\n");
    {
        CProfileStore store(dir.File("Tinko.ini"));
        store.WriteProfileInt("Window", "Left", -20);     // existing key, other case
        store.WriteProfileInt("Window", "Top", 200);      // new key, existing section
        store.WriteProfileInt("ListWidth", "Check", 25);  // new section
        ASSERT_NO_THROW(store.Flush());
    }
    // An existing key keeps the spelling it has in the file, so "Left" updates left=5 to left=-20.
    // A new key takes the caller's spelling and goes above the blank line that ends its section; a
    // new section follows the last line with no blank line between.
    EXPECT_EQ(dir.Read("Tinko.ini"),
              "[Other]\nx=1\n\n[WINDOW]\nleft=-20\nTop=200\n\n[Tail]\ny=2\n[ListWidth]\nCheck=25\n");
    // The first store is gone by now, so this one can know the values only from the file.
    CProfileStore again(dir.File("Tinko.ini"));
    EXPECT_EQ(again.GetProfileInt("window", "LEFT", 0), -20);
    EXPECT_EQ(again.GetProfileInt("Window", "Top", 0), 200);
    EXPECT_EQ(again.GetProfileInt("ListWidth", "Check", 0), 25);
}

// Where a write lands, line by line as the file had it.
TEST(ProfileStore, WritesLandWhereTheyDidLineByLine) {
    struct Write {
        const char* section;
        const char* key;
        int value;
    };
    struct Case {
        const char* what;
        const char* before;
        std::vector<Write> writes;
        const char* after;
    };
    // In the first row Left=1 is changed where it stands, in the first [Window], while Width=3
    // goes into the last [window], after Top=2 and above the two blank lines. A rewritten file has
    // plain LF ends throughout, also on lines no write touched, and an unfinished last line gets
    // its end. In the row of new sections four writes make three lines: K1=4 replaces k1=1 under
    // the name first used.
    const Case cases[] = {
        {"a repeated section: the first key found, new keys after the last one's last line",
         "[Window]\nLeft=1\n[Other]\nx=1\n[window]\nTop=2\n\n\n[Tail]\n",
         {{"Window", "Left", 5}, {"Window", "Width", 3}},
         "[Window]\nLeft=5\n[Other]\nx=1\n[window]\nTop=2\nWidth=3\n\n\n[Tail]\n"},
        {"CR LF and a last line without its end",
         "[Window]\r\nLeft=1\r\n; note\r\nTop=1",
         {{"Window", "Left", 5}, {"Window", "Width", 3}},
         "[Window]\nLeft=5\n; note\nTop=1\nWidth=3\n"},
        {"a comment is part of its section",
         "[Window]\nLeft=1\n; note\n\n[X]\n",
         {{"window", "TOP", 4}},
         "[Window]\nLeft=1\n; note\nTOP=4\n\n[X]\n"},
        {"a section of blank lines at the end",
         "[Window]\n\n\n",
         {{"Window", "Left", 1}, {"Window", "Top", 2}},
         "[Window]\nLeft=1\nTop=2\n\n\n"},
        {"new sections gather their keys, in the order first written",
         "x\n",
         {{"A", "k1", 1}, {"B", "k1", 2}, {"a", "k2", 3}, {"A", "K1", 4}},
         "x\n[A]\nk1=4\nk2=3\n[B]\nk1=2\n"},
        {"a key with blanks keeps its name, loses the blanks",
         "[Window]\n  Left = 1 \n",
         {{"Window", "left", -7}},
         "[Window]\nLeft=-7\n"},
        {"keys before any section are not the section's",
         "Left=9\n[Window]\n",
         {{"Window", "Left", 2}},
         "Left=9\n[Window]\nLeft=2\n"},
        {"brackets or an equals sign in a name match no line",
         "[Window]\nLeft=1\n",
         {{"Window", "Le=ft", 2}},
         "[Window]\nLeft=1\nLe=ft=2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        dir.Write("Tinko.ini", c.before);
        CProfileStore store(dir.File("Tinko.ini"));
        for (const Write& w : c.writes)
            store.WriteProfileInt(w.section, w.key, w.value);
        // Each key reads back as last written, before and after the flush.
        for (const Write& w : c.writes) {
            int last = 0;
            // The last matching write wins, with names compared without regard to case. For A/k1
            // the loop meets 1 and then, through A/K1, 4, so both writes must read back 4. No row
            // writes 0, so a lost key cannot pass through the default.
            for (const Write& v : c.writes)
                if (::strcasecmp(v.section, w.section) == 0 && ::strcasecmp(v.key, w.key) == 0)
                    last = v.value;
            EXPECT_EQ(store.GetProfileInt(w.section, w.key, 0), last) << w.key;
        }
        ASSERT_NO_THROW(store.Flush());
        EXPECT_FALSE(store.IsDirty());
        EXPECT_EQ(dir.Read("Tinko.ini"), c.after);
    }
}

TEST(ProfileStore, AnUnchangedValueWritesNothing) {
    TempDir dir;
    dir.Write("Tinko.ini", "[Window]\r\nLeft = 5\r\n");
    CProfileStore store(dir.File("Tinko.ini"));
    // The write is compared by number, not by text: "Left = 5" already holds 5, so the line with
    // its blanks and CR LF stays as it is and no flush is due.
    store.WriteProfileInt("WINDOW", "left", 5);
    EXPECT_FALSE(store.IsDirty());
    // Writing 6 replaces the line's text. The 5 that follows restores the number but not the old
    // blanks, so the store must stay dirty or the file would never get the new form.
    store.WriteProfileInt("Window", "Left", 6);
    store.WriteProfileInt("Window", "Left", 5);  // back, but now written out as we write it
    EXPECT_TRUE(store.IsDirty());
    ASSERT_NO_THROW(store.Flush());
    EXPECT_EQ(dir.Read("Tinko.ini"), "[Window]\nLeft=5\n");
}

// A failed flush throws the file's error with its cause and name, keeps the
// changes and leaves nothing behind.
TEST(ProfileStore, FailedFlushLeavesNothingBehind) {
    TempDir dir;
    // A folder where the file should be: refused (also as root).
    std::filesystem::create_directory(dir.File("Tinko.ini"));
    const struct {
        const char* name;
        int cause;
    } cases[] = {{"Tinko.ini", CFileException::accessDenied}, {"missing/Tinko.ini", CFileException::fileNotFound}};
    for (const auto& c : cases) {
        // Building the store and writing to it must succeed even when the parent folder does not
        // exist; the error belongs to Flush alone.
        CProfileStore store(dir.File(c.name));
        store.WriteProfileInt("Window", "Left", 2);
        try {
            store.Flush();
            // Without this line a Flush that returned normally would skip the handler, and with it
            // the checks on cause and name.
            ADD_FAILURE() << c.name << ": no error";
        } catch (const CFileException& e) {
            EXPECT_EQ(e.m_cause, c.cause) << c.name;
            EXPECT_EQ(e.m_strFileName, dir.File(c.name));
        }
        // Still dirty, so a later Flush can try the same changes again.
        EXPECT_TRUE(store.IsDirty()) << c.name;
    }
    int entries = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.Path())) {
        (void)e;
        ++entries;
    }
    // The one entry is the folder Tinko.ini made above. A leftover temporary would make it two,
    // and so would a "missing" folder created by the second case.
    EXPECT_EQ(entries, 1);  // no temporary left
}

TEST(ProfileStore, FlushKeepsPermissionBits) {
    TempDir dir;
    dir.Write("Tinko.ini", "[Window]\nLeft=1\n");
    ::chmod(dir.File("Tinko.ini").c_str(), 0600);
    // 0600 is narrower than the 0644 a new file gets under the common umask of 022, so a flush
    // that put a fresh file in place without carrying the mode over would show here.
    CProfileStore store(dir.File("Tinko.ini"));
    store.WriteProfileInt("Window", "Left", 2);
    ASSERT_NO_THROW(store.Flush());
    struct stat st {};
    ASSERT_EQ(::stat(dir.File("Tinko.ini").c_str(), &st), 0);
    // st_mode also holds the file type: a regular file with these permissions reads 0100600, and
    // the mask leaves 0600 along with any set-id or sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(dir.Read("Tinko.ini"), "[Window]\nLeft=2\n");
}

// "%d" as the C library reads it, at the edges of 32 bits.
TEST(ScanInt, ReadsAsScanfDoes) {
    // Range is judged by value, not length: 33 characters of zeros ending in 42 are fine, while
    // 2147483648, one above INT_MAX, is outOfRange and stores INT_MAX. One sign is allowed and a
    // digit must follow it directly, so "- 5" and "+-5" have no digits.
    const struct {
        const char* text;
        ScanIntResult result;
        int value;  // 99: left as it was
    } cases[] = {
        {"12abc", ScanIntResult::ok, 12},
        {" \t\n\v\f\r+7", ScanIntResult::ok, 7},
        {"-0", ScanIntResult::ok, 0},
        {"2147483647", ScanIntResult::ok, INT_MAX},
        {"-2147483648", ScanIntResult::ok, INT_MIN},
        {"2147483648", ScanIntResult::outOfRange, INT_MAX},
        {"-2147483649", ScanIntResult::outOfRange, INT_MIN},
        {"000000000000000000000000000000042", ScanIntResult::ok, 42},
        {"99999999999999999999999999999999", ScanIntResult::outOfRange, INT_MAX},
        {"-99999999999999999999999999999999", ScanIntResult::outOfRange, INT_MIN},
        {"", ScanIntResult::noDigits, 99},
        {"abc", ScanIntResult::noDigits, 99},
        {"- 5", ScanIntResult::noDigits, 99},
        {"+-5", ScanIntResult::noDigits, 99},
    };
    for (const auto& c : cases) {
        // No row scans to 99, so finding it afterwards proves that noDigits left the caller's
        // variable alone. outOfRange does write to it, the nearer limit, so a caller must look at
        // the result to tell a clamped number from a real one.
        int value = 99;
        EXPECT_EQ(ScanInt(c.text, value), c.result) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
}
