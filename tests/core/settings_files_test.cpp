#include "platform/Exceptions.h"
#include "platform/ProfileStore.h"
#include "support/TempDir.h"
#include "support/Copied.h"
#include "tasks/FileBackup.h"
#include "tasks/TinkoDoc.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <strings.h>
#include <sys/stat.h>
#include <vector>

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
        store.WriteProfileInt("Window", "Left", -20);     // existing key, other case
        store.WriteProfileInt("Window", "Top", 200);      // new key, existing section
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
            for (const Write& v : c.writes)
                if (::strcasecmp(v.section, w.section) == 0 && ::strcasecmp(v.key, w.key) == 0)
                    last = v.value;
            EXPECT_EQ(store.GetProfileInt(w.section, w.key, 0), last) << w.key;
        }
        ASSERT_TRUE(store.Flush());
        EXPECT_FALSE(store.IsDirty());
        EXPECT_EQ(dir.Read("Tinko.ini"), c.after);
    }
}

TEST(ProfileStore, AnUnchangedValueWritesNothing) {
    TempDir dir;
    dir.Write("Tinko.ini", "[Window]\r\nLeft = 5\r\n");
    CProfileStore store(dir.File("Tinko.ini"));
    store.WriteProfileInt("WINDOW", "left", 5);
    EXPECT_FALSE(store.IsDirty());
    store.WriteProfileInt("Window", "Left", 6);
    store.WriteProfileInt("Window", "Left", 5);  // back, but now written out as we write it
    EXPECT_TRUE(store.IsDirty());
    ASSERT_TRUE(store.Flush());
    EXPECT_EQ(dir.Read("Tinko.ini"), "[Window]\nLeft=5\n");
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
    for (auto& e : std::filesystem::directory_iterator(dir.Path())) {
        (void)e;
        ++entries;
    }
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
    ASSERT_TRUE(Copied(dir.File("Tinko.dat"), dir.File("Tinko.dat.bak")));
    EXPECT_EQ(dir.Read("Tinko.dat.bak"), bytes);
    EXPECT_EQ(dir.Read("Tinko.dat"), bytes);
    // A source that cannot be read leaves the old copy and no temporary, and
    // says why.
    long osError = 0;
    EXPECT_FALSE(Copied(dir.File("missing"), dir.File("Tinko.dat.bak"), &osError));
    EXPECT_EQ(osError, ENOENT);
    EXPECT_EQ(dir.Read("Tinko.dat.bak"), bytes);
    int entries = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.Path())) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 2);
}

// What the start does with a task file it cannot read whole: the report, the
// copy kept aside, and whether later saves may replace the file.
TEST(TaskFileAtStart, DamagedFileIsKeptAsideOrNeverReplaced) {
    const std::string kKept = "\n元のファイルを Tinko.dat.bak として保存しました。";
    const std::string kWithheld = "\nTinko.dat.bak を作成できないため、Tinko.dat は上書きしません。";
    std::string whole;
    {
        TempDir seedDir;
        CTinkoDoc seed(seedDir.Path());
        for (const char* name : {"A", "B"}) {
            CTask t;
            t.m_strName = name;
            seed.AddTask(t);
        }
        seed.SaveTasks();
        whole = seedDir.Read("Tinko.dat");
    }
    const std::string cut = whole.substr(0, whole.size() - 10);  // the second record cut short
    const std::string cutReport = CArchiveException(CArchiveException::endOfFile).GetErrorMessage();
    const std::string missingReport = CFileException(CFileException::fileNotFound, "Tinko.dat").GetErrorMessage();

    struct Case {
        const char* what;
        const char* file;     // the task file's bytes, or null for none
        bool backupIsFolder;  // Tinko.dat.bak cannot be made
        std::string report;
        int tasks;
        bool withheld;
    };
    const Case cases[] = {
        {"whole file", whole.c_str(), false, "", 2, false},
        {"no file", nullptr, false, missingReport, 0, false},
        {"damaged file", cut.c_str(), false, cutReport + kKept, 1, false},
        {"damaged file, no copy possible", cut.c_str(), true, cutReport + kWithheld, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        if (c.file)
            dir.Write("Tinko.dat", c.file == whole.c_str() ? whole : cut);
        if (c.backupIsFolder)
            std::filesystem::create_directory(dir.File("Tinko.dat.bak"));
        CTinkoDoc doc(dir.Path());
        std::string report;
        try {
            doc.LoadTasksAtStart();
        } catch (const CException& e) {
            report = e.GetErrorMessage();
            if (const std::string note = CTinkoDoc::BackupNote(doc.GetBackupOutcome()); !note.empty())
                report += "\n" + note;
        }
        EXPECT_EQ(report, c.report);
        EXPECT_EQ(doc.GetTaskCount(), c.tasks);
        EXPECT_EQ(doc.SavesWithheld(), c.withheld);
        if (c.file == cut.c_str() && !c.backupIsFolder) {
            EXPECT_EQ(dir.Read("Tinko.dat.bak"), cut);
        }
        if (!c.file) {
            EXPECT_FALSE(std::filesystem::exists(dir.File("Tinko.dat.bak")));
        }

        doc.SaveTasks();
        EXPECT_FALSE(doc.LastSaveFailed());
        if (c.withheld) {
            EXPECT_EQ(dir.Read("Tinko.dat"), cut);  // the only copy of those tasks stays
        } else {
            CTinkoDoc reread(dir.Path());
            reread.LoadTasks();
            EXPECT_EQ(reread.GetTaskCount(), c.tasks);
        }
    }
}
