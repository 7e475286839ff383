// SPDX-License-Identifier: MIT
// The task file, byte for byte: what SaveTasks writes, every form LoadTasks
// accepts, damaged files, and saves that must not lose the previous file.
#include "platform/Archive.h"
#include "platform/AtomicFile.h"
#include "platform/Exceptions.h"
#include "platform/ProfileStore.h"
#include "platform/TextConv.h"
#include "support/AsOtherUser.h"
#include "support/Copied.h"
#include "support/ExampleTask.h"
#include "support/TempDir.h"
#include "tasks/FileBackup.h"
#include "tasks/TinkoDoc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ios>
#include <iterator>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// "01 0a ff" -> the three bytes; text in quotes is taken as it is: "'abc' 00".
std::string Bytes(const std::string& hex) {
    std::string out;
    std::istringstream in(hex);
    std::string tok;
    while (in >> tok) {
        if (tok.front() == '\'') {
            out += tok.substr(1, tok.size() - 2);
        } else {
            out += static_cast<char>(std::stoi(tok, nullptr, 16));
        }
    }
    return out;
}

std::string Le32(std::uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
    return s;
}

const std::string kExampleFile = Bytes(
    "01 00 00 00  01 00 00 00  03 61 62 63  0A 00 00 80 78 A4 3D 4B 00 00 00 00  00 00 00 00"
    "  00 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00"
    "  0A 00 00 80 00 00 00 00 00 00 00 00  30 00 00 00 03 00 00 00 F4 01 00 00 F4 01 00 00");

// The example record around a name and alarm time given as raw bytes.
std::string Record(const std::string& name,
                   const std::string& timeAlarm = Bytes("0A 00 00 80 78 A4 3D 4B 00 00 00 00")) {
    return Le32(1) + name + timeAlarm + Le32(0) + Le32(0) + Le32(1) + Le32(0) + Le32(0) + Le32(0) + Le32(1) + Le32(0) +
           Bytes("0A 00 00 80 00 00 00 00 00 00 00 00") + Le32(48) + Le32(3) + Le32(500) + Le32(500);
}

std::vector<CTask> Tasks(const CTinkoDoc& doc) {
    std::vector<CTask> v;
    for (int i = 0; i < doc.GetTaskCount(); ++i)
        v.push_back(doc.GetTask(i));
    return v;
}

// The folder of the running test: every name below is taken in it.
fs::path g_dir;

std::string In(const std::string& name) {
    return (g_dir / name).string();
}

// Each test runs in a private folder of its own.
class TaskFile : public ::testing::Test {
protected:
    void SetUp() override {
        // Open to everybody, so a test can act as an unprivileged user in it.
        ASSERT_EQ(::chmod(m_dir.c_str(), 0777), 0);
        g_dir = m_dir;
    }

    static void Put(const std::string& bytes, const char* name = "Tinko.dat") {
        std::ofstream(In(name), std::ios::binary | std::ios::trunc) << bytes;
    }
    static std::string Get(const char* name = "Tinko.dat") {
        std::ifstream in(In(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The names in the folder: a failed save must leave no temporary file.
    std::vector<std::string> Listing() const {
        std::vector<std::string> v;
        for (const auto& e : fs::directory_iterator(m_dir))
            v.push_back(e.path().filename().string());
        std::sort(v.begin(), v.end());
        return v;
    }

    TempDir m_tmp;
    const fs::path m_dir = m_tmp.Path();
};

// Back to root for a step inside AsOtherUser.
class AsRoot {
public:
    AsRoot() : m_uid(::geteuid()), m_gid(::getegid()) {
        EXPECT_EQ(::seteuid(0), 0);
        EXPECT_EQ(::setegid(0), 0);
    }
    ~AsRoot() {
        EXPECT_EQ(::setegid(m_gid), 0);
        EXPECT_EQ(::seteuid(m_uid), 0);
    }
    AsRoot(const AsRoot&) = delete;
    AsRoot& operator=(const AsRoot&) = delete;

private:
    uid_t m_uid;
    gid_t m_gid;
};

// Runs f while the file system takes no more than bytes in any file (the
// process's file size limit, SIGXFSZ ignored), the way a full disk would.
template <class F>
auto WithFileSizeLimit(rlim_t bytes, F&& f) {
    rlimit old{};
    EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = bytes;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    struct Restore {
        rlimit limit;
        void (*handler)(int);
        ~Restore() {
            EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
            std::signal(SIGXFSZ, handler);
        }
    } restore{old, oldHandler};
    return f();
}

template <class E>
E Caught(const std::function<void()>& f) {
    try {
        f();
    } catch (const E& e) {
        return e;
    } catch (const std::exception& e) {
        ADD_FAILURE() << "other exception: " << e.what();
        return E();
    }
    ADD_FAILURE() << "no exception";
    return E();
}

}  // namespace

TEST_F(TaskFile, ExampleFileBothWays) {
    CTinkoDoc doc(g_dir);
    doc.AddTask(ExampleTask());
    doc.SaveTasks();
    EXPECT_EQ(Get(), kExampleFile);
    EXPECT_EQ(Get().size(), 84u);

    CTinkoDoc loaded(g_dir);
    loaded.AddTask(CTask{});  // replaced, not appended to
    const auto before = loaded.GetVersion();
    loaded.LoadTasks();
    EXPECT_EQ(Tasks(loaded), std::vector<CTask>{ExampleTask()});
    EXPECT_NE(loaded.GetVersion(), before);
}

TEST_F(TaskFile, EmptyListIsFourZeroBytes) {
    CTinkoDoc doc(g_dir);
    doc.SaveTasks();
    EXPECT_EQ(Get(), Bytes("00 00 00 00"));
    CTinkoDoc loaded(g_dir);
    loaded.AddTask(ExampleTask());
    loaded.LoadTasks();
    EXPECT_EQ(loaded.GetTaskCount(), 0);
}

TEST_F(TaskFile, RoundTripKeepsEveryField) {
    CTinkoDoc doc(g_dir);
    CTask a = ExampleTask();
    a.m_strName = "朝の会議 ♯";
    a.m_timeAlarm = CTime(-1);  // before 1970 and beyond 32 bits both survive
    a.m_timeDate = CTime(INT64_C(0x123456789A));
    a.m_nDayMode = 1;
    a.m_bWeek = {7, -1, 0, 1, 2, 3, INT32_MIN};
    a.m_nPitch = -5;
    a.m_nCount = INT32_MAX;
    CTask b;  // all zero, empty name
    doc.AddTask(a);
    doc.AddTask(b);
    doc.AddTask(ExampleTask());
    doc.SaveTasks();
    CTinkoDoc loaded(g_dir);
    loaded.LoadTasks();
    EXPECT_EQ(Tasks(loaded), Tasks(doc));
}

TEST_F(TaskFile, NameLengthPrefixes) {
    struct Case {
        std::size_t n;
        const char* prefix;
    };
    for (const Case& c : {Case{0, "00"}, Case{254, "FE"}, Case{255, "FF FF 00"}, Case{65533, "FF FD FF"},
                          Case{65534, "FF FF FF FE FF 00 00"}, Case{70000, "FF FF FF 70 11 01 00"}}) {
        SCOPED_TRACE(c.n);
        CTask t = ExampleTask();
        t.m_strName = std::string(c.n, 'x');
        if (c.n > 0)
            t.m_strName.back() = 'y';  // the name's last byte lands where it belongs
        CTinkoDoc doc(g_dir);
        doc.AddTask(t);
        doc.SaveTasks();
        const std::string file = Get();
        const std::string prefix = Bytes(c.prefix);
        ASSERT_EQ(file.size(), 84 - 4 + prefix.size() + c.n);
        EXPECT_EQ(file.substr(8, prefix.size()), prefix);
        EXPECT_EQ(file.substr(8 + prefix.size(), c.n), t.m_strName);
        EXPECT_EQ(file.substr(8 + prefix.size() + c.n, 4), Bytes("0A 00 00 80"));
        CTinkoDoc loaded(g_dir);
        loaded.LoadTasks();
        EXPECT_EQ(Tasks(loaded), std::vector<CTask>{t});
    }
}

// Forms only the reader knows: longer length prefixes, 16-bit text, 4-byte times.
TEST_F(TaskFile, ReadsEveryStoredForm) {
    const std::string hi = "\xE3\x81\x82\xE3\x81\x84";  // あい
    struct Case {
        const char* what;
        std::string name;
        std::string time;
        std::string wantName;
        std::int64_t wantTime;
    };
    const std::string t64 = Bytes("0A 00 00 80 78 A4 3D 4B 00 00 00 00");
    const Case cases[] = {
        {"3-byte length", Bytes("FF 03 00 'abc'"), t64, "abc", 1262331000},
        {"7-byte length", Bytes("FF FF FF 03 00 00 00 'abc'"), t64, "abc", 1262331000},
        {"15-byte length", Bytes("FF FF FF FF FF FF FF 03 00 00 00 00 00 00 00 'abc'"), t64, "abc", 1262331000},
        {"16-bit text", Bytes("FF FE FF 02 42 30 44 30"), t64, hi, 1262331000},
        {"16-bit, 3-byte length", Bytes("FF FE FF FF 02 00 42 30 44 30"), t64, hi, 1262331000},
        {"16-bit, 7-byte length", Bytes("FF FE FF FF FF FF 02 00 00 00 42 30 44 30"), t64, hi, 1262331000},
        {"16-bit, surrogate pair", Bytes("FF FE FF 02 3D D8 00 DE"), t64, "\xF0\x9F\x98\x80", 1262331000},
        {"16-bit, lone surrogate", Bytes("FF FE FF 02 00 D8 41 00"), t64,
         "\xEF\xBF\xBD"
         "A",
         1262331000},
        {"4-byte time", Bytes("03 'abc'"), Bytes("10 00 00 00"), "abc", 16},
        {"negative 4-byte time", Bytes("03 'abc'"), Bytes("FF FF FF FF"), "abc", -1},
        {"CP932 name", Bytes("04 82 A0 83 5C"), t64, "\xE3\x81\x82\xE3\x82\xBD", 1262331000},  // あソ
        {"CP932 with an undefined byte", Bytes("03 41 A0 42"), t64,
         "A\xEF\xBF\xBD"
         "B",
         1262331000},
        {"UTF-8 name", Bytes("06") + hi, t64, hi, 1262331000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Put(Le32(1) + Record(c.name, c.time));
        CTinkoDoc doc(g_dir);
        doc.LoadTasks();
        ASSERT_EQ(doc.GetTaskCount(), 1);
        CTask want = ExampleTask();
        want.m_strName = c.wantName;
        want.m_timeAlarm = CTime(c.wantTime);
        EXPECT_EQ(doc.GetTask(0), want);
    }
}

// A file of the Windows program on a Japanese system: the name is CP932 and
// is written back as UTF-8.
TEST_F(TaskFile, Cp932NameIsSavedBackAsUtf8) {
    Put(Le32(1) + Record(Bytes("0B 92 A9 82 CC 89 EF 8B 63 81 F2 5C")));  // 朝の会議♯¥ -> \ in CP932
    CTinkoDoc doc(g_dir);
    doc.LoadTasks();
    ASSERT_EQ(doc.GetTaskCount(), 1);
    EXPECT_EQ(doc.GetTask(0).m_strName, "朝の会議♯\\");
    doc.SaveTasks();
    CTinkoDoc again(g_dir);
    again.LoadTasks();
    EXPECT_EQ(again.GetTask(0).m_strName, "朝の会議♯\\");
    EXPECT_EQ(Get().substr(8, 1), std::string(1, '\x10'));  // 16 UTF-8 bytes
}

TEST_F(TaskFile, DamagedFiles) {
    const std::string rec = Record(Bytes("03 'abc'"));
    struct Case {
        const char* what;
        std::string file;
        int archiveCause;  // CArchiveException::none: loads without error
        int tasks;
    };
    const Case cases[] = {
        {"empty file", "", CArchiveException::endOfFile, 0},
        {"3 bytes", Bytes("01 00 00"), CArchiveException::endOfFile, 0},
        {"negative count", Le32(0xFFFFFFFF) + rec, CArchiveException::none, 0},
        {"count beyond the records", Le32(3) + rec + rec, CArchiveException::endOfFile, 2},
        {"huge count", Le32(0x7FFFFFFF) + rec, CArchiveException::endOfFile, 1},
        {"record cut short", Le32(2) + rec + rec.substr(0, 50), CArchiveException::endOfFile, 1},
        {"bytes after the last record", Le32(1) + rec + "junk", CArchiveException::none, 1},
        {"name runs past the end", Le32(2) + rec + Record(Bytes("FF FF FF FF FF FF 7F")), CArchiveException::endOfFile,
         1},
        {"1-byte name past the end", Le32(1) + Le32(1) + Bytes("FE 'abc'"), CArchiveException::endOfFile, 0},
        {"16-bit size beyond 32 bits", Le32(1) + Record(Bytes("FF FE FF FF FF FF FE FF FF FF")),
         CArchiveException::endOfFile, 0},
        {"8-byte length over 0x7FFFFFFF", Le32(2) + rec + Record(Bytes("FF FF FF FF FF FF FF 00 00 00 80 00 00 00 00")),
         CArchiveException::genericException, 1},
        {"8-byte length past the end", Le32(1) + Record(Bytes("FF FF FF FF FF FF FF FF FF FF 7F 00 00 00 00")),
         CArchiveException::endOfFile, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Put(c.file);
        CTinkoDoc doc(g_dir);
        doc.AddTask(ExampleTask());
        doc.AddTask(ExampleTask());
        doc.AddTask(ExampleTask());
        doc.AddTask(ExampleTask());
        if (c.archiveCause == CArchiveException::none) {
            EXPECT_NO_THROW(doc.LoadTasks());
        } else {
            const auto e = Caught<CArchiveException>([&] { doc.LoadTasks(); });
            EXPECT_EQ(e.m_cause, c.archiveCause);
            EXPECT_EQ(e.m_strFileName, "");
        }
        ASSERT_EQ(doc.GetTaskCount(), c.tasks);
        for (int i = 0; i < c.tasks; ++i)
            EXPECT_EQ(doc.GetTask(i), ExampleTask());
    }
}

TEST_F(TaskFile, MissingFileLeavesTheList) {
    CTinkoDoc doc(g_dir);
    doc.AddTask(ExampleTask());
    const auto e = Caught<CFileException>([&] { doc.LoadTasks(); });
    EXPECT_EQ(e.m_cause, CFileException::fileNotFound);
    EXPECT_EQ(e.m_strFileName, "Tinko.dat");
    EXPECT_EQ(e.GetErrorMessage(), "Tinko.dat が見つかりませんでした。");
    EXPECT_EQ(Tasks(doc), std::vector<CTask>{ExampleTask()});
}

TEST_F(TaskFile, FolderInPlaceOfTheFile) {
    fs::create_directory(In("Tinko.dat"));
    CTinkoDoc doc(g_dir);
    doc.AddTask(ExampleTask());
    EXPECT_EQ(Caught<CFileException>([&] { doc.LoadTasks(); }).m_cause, CFileException::accessDenied);
    EXPECT_EQ(doc.GetTaskCount(), 1);
    EXPECT_EQ(Caught<CFileException>([&] { doc.SaveTasks(); }).m_cause, CFileException::accessDenied);
    EXPECT_TRUE(fs::is_directory(In("Tinko.dat")));
    EXPECT_EQ(Listing(), std::vector<std::string>{"Tinko.dat"});
}

TEST_F(TaskFile, UnwritableFolder) {
    fs::create_directory(In("ro"));
    ASSERT_EQ(::chmod(In("ro").c_str(), 0555), 0);
    CTinkoDoc doc(In("ro"));
    doc.AddTask(ExampleTask());
    CFileException e;
    {
        AsOtherUser nobody;
        e = Caught<CFileException>([&] { doc.SaveTasks(); });
    }
    EXPECT_EQ(e.m_cause, CFileException::accessDenied);
    EXPECT_EQ(e.GetErrorMessage(), "Tinko.dat へのアクセスは拒否されました。");
    EXPECT_TRUE(fs::is_empty(In("ro")));
}

TEST_F(TaskFile, ReadOnlyFileRefusesTheSave) {
    Put(kExampleFile);
    ASSERT_EQ(::chmod(In("Tinko.dat").c_str(), 0444), 0);
    CTinkoDoc doc(g_dir);  // empty: a save would write 00 00 00 00
    CFileException e;
    {
        AsOtherUser nobody;
        e = Caught<CFileException>([&] { doc.SaveTasks(); });
    }
    EXPECT_EQ(e.m_cause, CFileException::accessDenied);
    EXPECT_EQ(e.m_strFileName, "Tinko.dat");
    EXPECT_EQ(Get(), kExampleFile);
    EXPECT_EQ(Listing(), std::vector<std::string>{"Tinko.dat"});
}

// The file system refuses more bytes in the middle of the save (the process's
// file size limit stands in for a full disk): the old file stays whole.
TEST_F(TaskFile, FailedSaveKeepsThePreviousFile) {
    Put(kExampleFile);
    CTinkoDoc doc(g_dir);
    for (int i = 0; i < 200; ++i)  // about 20 KB, several buffers
        doc.AddTask(ExampleTask());

    const auto e = WithFileSizeLimit(6000, [&] { return Caught<CFileException>([&] { doc.SaveTasks(); }); });

    EXPECT_EQ(e.m_cause, CFileException::diskFull);
    EXPECT_EQ(e.m_strFileName, (fs::canonical(m_dir) / "Tinko.dat").string());
    EXPECT_EQ(e.GetErrorMessage(), e.m_strFileName + " へのアクセス中にディスクがいっぱいになりました。");
    EXPECT_EQ(Get(), kExampleFile);
    EXPECT_EQ(Listing(), std::vector<std::string>{"Tinko.dat"});
    EXPECT_TRUE(doc.LastSaveFailed());  // what the program's exit status tells

    doc.SaveTasks();  // and with room again, the save goes through
    EXPECT_FALSE(doc.LastSaveFailed());
    EXPECT_EQ(Get().size(), 4 + 200 * 80u);
    EXPECT_EQ(Listing(), std::vector<std::string>{"Tinko.dat"});
}

TEST_F(TaskFile, SaveKeepsThePermissionBits) {
    Put(kExampleFile);
    ASSERT_EQ(::chmod(In("Tinko.dat").c_str(), 0640), 0);
    CTinkoDoc doc(g_dir);
    doc.SaveTasks();
    struct stat st {};
    ASSERT_EQ(::stat(In("Tinko.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(Get(), Bytes("00 00 00 00"));

    // A new file gets what the umask allows, not the private mode of a temporary file.
    fs::remove(In("Tinko.dat"));
    const mode_t oldMask = ::umask(022);
    doc.SaveTasks();
    ::umask(oldMask);
    ASSERT_EQ(::stat(In("Tinko.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// Another opener's advisory lock stands for the share modes: a save excludes
// everyone, a load excludes only a save.
TEST_F(TaskFile, SharingViolations) {
    Put(kExampleFile);
    const int other = ::open(In("Tinko.dat").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    CTinkoDoc doc(g_dir);
    doc.AddTask(CTask{});

    ASSERT_EQ(::flock(other, LOCK_SH), 0);
    EXPECT_NO_THROW(doc.LoadTasks());  // readers share
    EXPECT_EQ(Tasks(doc), std::vector<CTask>{ExampleTask()});
    doc.AddTask(CTask{});
    auto e = Caught<CFileException>([&] { doc.SaveTasks(); });
    EXPECT_EQ(e.m_cause, CFileException::sharingViolation);
    EXPECT_EQ(e.GetErrorMessage(), "Tinko.dat へのアクセス中に共有違反が発生しました。");
    EXPECT_EQ(Get(), kExampleFile);
    EXPECT_EQ(Listing(), std::vector<std::string>{"Tinko.dat"});

    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    e = Caught<CFileException>([&] { doc.LoadTasks(); });
    EXPECT_EQ(e.m_cause, CFileException::sharingViolation);
    EXPECT_EQ(doc.GetTaskCount(), 2);  // untouched
    ::close(other);
}

// A Tinko.dat that links elsewhere stays a link; the file it names is replaced.
TEST_F(TaskFile, SaveThroughALink) {
    fs::create_directory(In("real"));
    Put(kExampleFile, "real/tasks.dat");
    fs::create_symlink("real/tasks.dat", In("Tinko.dat"));
    CTinkoDoc doc(g_dir);
    doc.SaveTasks();
    EXPECT_TRUE(fs::is_symlink(In("Tinko.dat")));
    EXPECT_EQ(Get("real/tasks.dat"), Bytes("00 00 00 00"));
    EXPECT_EQ(Listing(), (std::vector<std::string>{"Tinko.dat", "real"}));
    EXPECT_EQ(fs::directory_iterator(In("real"))->path().filename(), "tasks.dat");
}

// Values across the 4096-byte buffer's edges, single and in long runs, come
// back as written.
TEST_F(TaskFile, ArchiveAcrossBufferEdges) {
    const std::string big(10000, 'z');
    {
        const int fd = ::open(In("a").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        CArchiveWriter ar(fd, "a");
        for (int i = 0; i < 1500; ++i) {  // 15 bytes each: the edges fall inside values
            ar.WriteUInt8(static_cast<std::uint8_t>(i));
            ar.WriteUInt16(static_cast<std::uint16_t>(i * 7));
            ar.WriteInt32(-i);
            ar.WriteInt64(INT64_C(-0x123456789) * i);
        }
        ar.WriteBytes(big.data(), big.size());
        ar.WriteUInt32(0xDEADBEEF);
        ar.Flush();
        ::close(fd);
    }
    ASSERT_EQ(fs::file_size(In("a")), 1500 * 15 + big.size() + 4);
    const int fd = ::open(In("a").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    CArchiveReader ar(fd, "a", fs::file_size(In("a")));
    for (int i = 0; i < 1500; ++i) {
        ASSERT_EQ(ar.ReadUInt8(), static_cast<std::uint8_t>(i));
        ASSERT_EQ(ar.ReadUInt16(), static_cast<std::uint16_t>(i * 7));
        ASSERT_EQ(ar.ReadInt32(), -i);
        ASSERT_EQ(ar.ReadInt64(), INT64_C(-0x123456789) * i);
    }
    std::string back(big.size(), '\0');
    ar.ReadBytes(back.data(), back.size());
    EXPECT_EQ(back, big);
    EXPECT_EQ(ar.GetRemaining(), 4u);
    EXPECT_EQ(ar.ReadUInt32(), 0xDEADBEEFu);
    EXPECT_EQ(Caught<CArchiveException>([&] { ar.ReadUInt8(); }).m_cause, CArchiveException::endOfFile);
    ::close(fd);
}

// An error of the operating system on the open file names the file's path.
TEST_F(TaskFile, ArchiveReportsOsErrorsWithThePath) {
    const int fd = ::open(In("a").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    CArchiveReader reader(fd, "/x/a", 100);
    const auto e = Caught<CFileException>([&] { reader.ReadInt32(); });  // EBADF
    EXPECT_EQ(e.m_cause, CFileException::genericException);
    EXPECT_EQ(e.GetErrorMessage(), "/x/a へのアクセス中に不明なエラーが発生しました。");
    ::close(fd);

    const int ro = ::open(In("a").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(ro, 0);
    CArchiveWriter writer(ro, "/x/a");
    writer.WriteInt32(1);
    EXPECT_EQ(Caught<CFileException>([&] { writer.Flush(); }).m_strFileName, "/x/a");
    ::close(ro);
}

TEST(FileExceptions, ReportTexts) {
    struct Case {
        int cause;
        const char* text;
    };
    const Case cases[] = {
        {CFileException::fileNotFound, "a/b が見つかりませんでした。"},
        {CFileException::badPath, "a/b に正しくないパスが含まれています。"},
        {CFileException::tooManyOpenFiles, "開いているファイルが多すぎるため、a/b を開けませんでした。"},
        {CFileException::accessDenied, "a/b へのアクセスは拒否されました。"},
        {CFileException::sharingViolation, "a/b へのアクセス中に共有違反が発生しました。"},
        {CFileException::lockViolation, "a/b へのアクセス中にロック違反が発生しました。"},
        {CFileException::directoryFull, "a/b を作成できませんでした。そのディレクトリはいっぱいです。"},
        {CFileException::hardIO, "a/b へのアクセス中にハードウェア I/O エラーが報告されました。"},
        {CFileException::diskFull, "a/b へのアクセス中にディスクがいっぱいになりました。"},
        {CFileException::genericException, "a/b へのアクセス中に不明なエラーが発生しました。"},
        {CFileException::badSeek, "a/b へのアクセス中に不明なエラーが発生しました。"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CFileException(c.cause, "a/b").GetErrorMessage(), c.text);
        EXPECT_STREQ(CFileException(c.cause, "a/b").what(), c.text);
    }
    EXPECT_EQ(CFileException(CFileException::fileNotFound).GetErrorMessage(),
              "無題のファイル が見つかりませんでした。");
    EXPECT_EQ(CArchiveException(CArchiveException::endOfFile).GetErrorMessage(),
              "無題のファイル の末尾以降にアクセスしようとしました。");
    EXPECT_EQ(CArchiveException(CArchiveException::genericException).GetErrorMessage(),
              "無題のファイル へのアクセス中に不明なエラーが発生しました。");
}

// Real failing calls, each with the error the system gives it, reach the user
// as the text of their cause.
TEST_F(TaskFile, FailingCallsReportTheirCause) {
    Put("x", "plain");
    fs::create_directory(In("private"));
    Put("x", "private/file");
    ASSERT_EQ(::chmod(In("private").c_str(), 0700), 0);
    const std::string longName = In(std::string(300, 'n'));
    const auto read = [](const std::string& path) {
        struct stat st {};
        ::close(OpenForReading(path, st));
    };
    struct Case {
        const char* what;
        std::function<void()> call;
        std::string text;
    };
    const Case cases[] = {
        {"a missing file", [&] { read(In("missing")); }, In("missing") + " が見つかりませんでした。"},
        {"a file taken as a folder", [&] { read(In("plain/x")); },
         In("plain/x") + " に正しくないパスが含まれています。"},
        {"a name too long", [&] { read(longName); }, longName + " に正しくないパスが含まれています。"},
        {"a save into a folder that is not there", [&] { CAtomicFile file(In("none/Tinko.dat")); },
         In("none/Tinko.dat") + " が見つかりませんでした。"},
        {"no descriptor left",
         [&] {
             rlimit old{};
             ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
             rlimit none = old;
             none.rlim_cur = 0;
             ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
             try {
                 read(In("plain"));
             } catch (...) {
                 ::setrlimit(RLIMIT_NOFILE, &old);
                 throw;
             }
             ::setrlimit(RLIMIT_NOFILE, &old);
         },
         "開いているファイルが多すぎるため、" + In("plain") + " を開けませんでした。"},
        {"another user's private folder",
         [&] {
             AsOtherUser nobody;
             read(In("private/file"));
         },
         In("private/file") + " へのアクセスは拒否されました。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (std::string(c.what) == "another user's private folder" && !AsOtherUser::Possible())
            continue;
        EXPECT_EQ(Caught<CFileException>(c.call).GetErrorMessage(), c.text);
    }
}

TEST(TextConv, Utf8Validity) {
    struct Case {
        const char* bytes;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"abc", true},
        {"\xE3\x81\x82", true},       // あ
        {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
        {"\xC0\xAF", false},          // overlong '/'
        {"\xE0\x80\xAF", false},      // overlong
        {"\xED\xA0\x80", false},      // surrogate
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\xE3\x81", false},          // cut short
        {"\x82\xA0", false},          // CP932 あ
        {"\xFF", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsValidUtf8(c.bytes), c.valid) << c.bytes;
}

TEST(TextConv, Cp932Decoding) {
    EXPECT_EQ(Cp932ToUtf8("\x82\xA0\x83\x5C\x81\xF2"), "あソ♯");
    EXPECT_EQ(Cp932ToUtf8("\xB1\xB2"), "ｱｲ");          // half-width katakana
    EXPECT_EQ(Cp932ToUtf8("A\x82"), "A\xEF\xBF\xBD");  // a lead byte at the end
    EXPECT_EQ(NarrowToUtf8("\xE3\x81\x82"), "あ");     // valid UTF-8 is kept as it is
}

// The bytes a name takes in code page 932; the editor's limit counts them.
// Every case counts the same on every thread, the converter being per thread.
TEST(TextConv, Cp932Length) {
    const struct {
        std::string utf8;
        std::size_t bytes;
    } cases[] = {
        {"", 0},
        {"abc", 3},
        {"あ漢♯", 6},
        {"ｱｲ", 2},  // half-width katakana
        {"\xF0\x9F\x98\x80"
         "a",
         3},  // a character the code page lacks counts two
        {"a\xFF\x80"
         "b",
         6},                                  // bytes that are no character: two each
        {std::string(300, 'x') + "あ", 302},  // longer than one conversion buffer
    };
    const auto check = [&] {
        for (const auto& c : cases)
            EXPECT_EQ(Cp932Length(c.utf8), c.bytes) << c.utf8;
    };
    check();
    std::thread(check).join();
}

// ---- Every file the program writes, against hostile places ------------------

namespace {

constexpr uid_t kNobodyUid = 65534;

// What every file held before: the settings writer reads it and changes its key.
const std::string kPrevious = "[Window]\nLeft=1\n";

// One of the three writers: writes its file in the current folder and gives
// the report of a failure, or "" when the file was written.
struct Writer {
    const char* file;
    std::string bytes;     // what it writes
    bool refusesReadOnly;  // a read-only file stays as it is
    bool linksSource;      // the backup: the new file is Tinko.src itself, mode included
    std::function<std::string()> write;
};

std::vector<Writer> Writers() {
    return {
        {"Tinko.dat", Bytes("00 00 00 00"), true, false,
         [] {
             CTinkoDoc doc(g_dir);
             try {
                 doc.SaveTasks();
                 return std::string();
             } catch (const CException& e) {
                 return e.GetErrorMessage();
             }
         }},
        {"Tinko.ini", "[Window]\nLeft=2\n", true, false,
         [] {
             CProfileStore store(In("Tinko.ini"));
             store.WriteProfileInt("Window", "Left", 2);
             try {
                 store.Flush();
                 return std::string();
             } catch (const CException& e) {
                 return e.GetErrorMessage();
             }
         }},
        {"Tinko.dat.bak", "damaged", false, true,
         [] { return Copied(In("Tinko.src"), In("Tinko.dat.bak")) ? std::string() : std::string("not kept"); }},
    };
}

mode_t ModeOf(const char* path) {
    struct stat st {};
    return ::stat(path, &st) == 0 ? st.st_mode & 07777 : 0;
}

bool NoTemporaries(const fs::path& dir) {
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.path().filename().string().find(".tmp-") != std::string::npos)
            return false;
    return true;
}

}  // namespace

// Each writer in each place, as an unprivileged user (root would pass the
// permission checks) under umask 022. "Ours" is that user's, "another's" root's.
TEST_F(TaskFile, EveryWriterInEveryPlace) {
    enum Outcome { written, refused };
    struct Case {
        const char* what;
        std::function<void(const char* file)> setUp;  // runs as the user
        Outcome outcome;
        int cause;  // of the refusal; the name is as given unless bFullPath
        bool bFullPath;
        const char* writtenTo;                        // where the bytes land ("" = the file itself)
        mode_t mode;                                  // of the file written
        std::function<void(const char* file)> check;  // what else must hold
        bool needsRoot = false;                       // a file of another user's is made
    };
    const auto previous = [](const char* file) { Put(kPrevious, file); };
    const Case cases[] = {
        {"our regular file keeps its mode",
         [&](const char* file) {
             previous(file);
             ::chmod(file, 0640);
         },
         written, 0, false, "", 0640, [](const char* file) { EXPECT_FALSE(fs::is_symlink(file)); }},
        {"our link to our file is written through",
         [](const char* file) {
             fs::create_directory(In("synced"));
             Put(kPrevious, "synced/real");
             ::chmod(In("synced/real").c_str(), 0600);
             fs::create_symlink("synced/real", file);
         },
         written, 0, false, "synced/real", 0600,
         [](const char* file) {
             EXPECT_TRUE(fs::is_symlink(file));
             EXPECT_TRUE(NoTemporaries(In("synced")));
         }},
        {"another's link to our file is replaced, not followed",
         [](const char* file) {
             Put("our notes", "notes.txt");
             fs::create_symlink("notes.txt", file);
             AsRoot root;
             ASSERT_EQ(::lchown(file, 0, 0), 0);
         },
         written, 0, false, "", 0644,
         [](const char* file) {
             EXPECT_FALSE(fs::is_symlink(file));
             EXPECT_EQ(Get("notes.txt"), "our notes");
         },
         true},
        {"our link to a device is replaced", [](const char* file) { fs::create_symlink("/dev/null", file); }, written,
         0, false, "", 0644,
         [](const char* file) {
             EXPECT_FALSE(fs::is_symlink(file));
             EXPECT_TRUE(fs::is_character_file("/dev/null"));
         }},
        {"a FIFO is refused", [](const char* file) { ASSERT_EQ(::mkfifo(file, 0600), 0); }, refused,
         CFileException::accessDenied, false, "", 0, [](const char* file) { EXPECT_TRUE(fs::is_fifo(file)); }},
        {"a folder is refused", [](const char* file) { fs::create_directory(file); }, refused,
         CFileException::accessDenied, false, "", 0, [](const char* file) { EXPECT_TRUE(fs::is_directory(file)); }},
        {"a read-only file",
         [&](const char* file) {
             previous(file);
             ::chmod(file, 0444);
         },
         refused, CFileException::accessDenied, false, "", 0444, nullptr},
        {"no file, umask 077", [](const char*) { ::umask(077); }, written, 0, false, "", 0600, nullptr},
    };
    bool bSkipped = false;
    for (const Writer& w : Writers()) {
        for (const Case& c : cases) {
            if (c.needsRoot && !AsOtherUser::Possible()) {
                bSkipped = true;
                continue;
            }
            SCOPED_TRACE(std::string(w.file) + ": " + c.what);
            fs::remove_all(In("synced"));
            fs::remove_all(In(w.file));
            fs::remove(In("notes.txt"));
            {
                AsOtherUser user;
                const mode_t oldMask = ::umask(022);
                Put("damaged", "Tinko.src");
                ::chmod(In("Tinko.src").c_str(), 0604);
                c.setUp(In(w.file).c_str());
                const std::string report = w.write();
                ::umask(oldMask);

                const bool bRefused = c.outcome == refused && (w.refusesReadOnly || c.mode != 0444);
                if (bRefused) {
                    const std::string name = w.file == std::string("Tinko.ini") || c.bFullPath
                                                 ? (fs::canonical(m_dir) / w.file).string()
                                                 : std::string(w.file);
                    const std::string expected =
                        w.linksSource ? "not kept" : CFileException(c.cause, name).GetErrorMessage();
                    EXPECT_EQ(report, expected);
                    if (c.mode == 0444) {
                        EXPECT_EQ(Get(w.file), kPrevious);
                    }
                } else {
                    EXPECT_EQ(report, "");
                    const std::string target = *c.writtenTo ? c.writtenTo : w.file;
                    EXPECT_EQ(Get(target.c_str()), w.bytes);
                    EXPECT_EQ(ModeOf(In(target).c_str()), w.linksSource ? 0604u : c.mode);
                }
            }
            if (c.check)
                c.check(In(w.file).c_str());
            EXPECT_TRUE(NoTemporaries(m_dir));
            fs::remove_all(In(w.file));
        }
    }
    if (bSkipped)
        GTEST_SKIP() << "not root: the cases with another user's link were left out (they chown to root)";
}

// The file system takes no more bytes (the file size limit stands in for a
// full disk): the settings and the task file stay whole; the backup needs no
// bytes, being a second name of the damaged file.
TEST_F(TaskFile, FullDiskLeavesEveryFileWhole) {
    for (const Writer& w : Writers()) {
        SCOPED_TRACE(w.file);
        Put(kPrevious, w.file);
        Put("damaged", "Tinko.src");
        const std::string report = WithFileSizeLimit(2, w.write);
        if (w.linksSource) {
            EXPECT_EQ(report, "");
            EXPECT_EQ(Get(w.file), "damaged");
        } else {
            EXPECT_EQ(
                report,
                CFileException(CFileException::diskFull, (fs::canonical(m_dir) / w.file).string()).GetErrorMessage());
            EXPECT_EQ(Get(w.file), kPrevious);
        }
        EXPECT_TRUE(NoTemporaries(m_dir));
        fs::remove(In(w.file));
    }
}

// Only regular files are read, and nothing that is opened may block: a FIFO
// with no writer, a device without end, a socket, a folder, another user's
// link. The load reports each, the settings read as empty, no backup is made.
TEST_F(TaskFile, OnlyRegularFilesAreRead) {
    struct Case {
        const char* what;
        std::function<void(const char*)> make;
        int cause;
        bool needsRoot = false;  // a file of another user's is made
    };
    const Case cases[] = {
        {"FIFO", [](const char* f) { ASSERT_EQ(::mkfifo(f, 0600), 0); }, CFileException::genericException},
        {"our link to /dev/zero", [](const char* f) { fs::create_symlink("/dev/zero", f); },
         CFileException::genericException},
        {"socket", [](const char* f) { ASSERT_EQ(::mknod(f, S_IFSOCK | 0600, 0), 0); },
         CFileException::genericException},
        {"folder", [](const char* f) { fs::create_directory(f); }, CFileException::accessDenied},
        {"another's link to a task file",
         [](const char* f) {
             Put(kExampleFile, "theirs.dat");
             fs::create_symlink("theirs.dat", f);
             ASSERT_EQ(::lchown(f, kNobodyUid, kNobodyUid), 0);
         },
         CFileException::accessDenied, true},
        {"our link to another's file",
         [](const char* f) {
             Put(kExampleFile, "theirs.dat");
             ASSERT_EQ(::chown(In("theirs.dat").c_str(), kNobodyUid, kNobodyUid), 0);
             fs::create_symlink("theirs.dat", f);
         },
         CFileException::accessDenied, true},
    };
    bool bSkipped = false;
    for (const Case& c : cases) {
        if (c.needsRoot && !AsOtherUser::Possible()) {
            bSkipped = true;
            continue;
        }
        SCOPED_TRACE(c.what);
        c.make(In("Tinko.dat").c_str());
        c.make(In("Tinko.ini").c_str());
        CTinkoDoc doc(g_dir);
        doc.AddTask(ExampleTask());
        const auto e = Caught<CFileException>([&] { doc.LoadTasks(); });
        EXPECT_EQ(e.m_cause, c.cause);
        EXPECT_EQ(e.m_strFileName, "Tinko.dat");
        EXPECT_EQ(doc.GetTaskCount(), 1);
        EXPECT_FALSE(Copied(In("Tinko.dat"), In("Tinko.dat.bak")));
        EXPECT_FALSE(fs::exists(fs::symlink_status(In("Tinko.dat.bak"))));
        CProfileStore store(In("Tinko.ini"));
        EXPECT_EQ(store.GetProfileInt("Window", "Left", 77), 77);
        for (const char* f : {"Tinko.dat", "Tinko.ini", "theirs.dat"})
            fs::remove_all(In(f));
    }
    if (bSkipped)
        GTEST_SKIP() << "not root: the cases with another user's files were left out (they chown to uid 65534)";
}

// ---- The backup copy of a damaged task file --------------------------------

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

// The backup of a damaged file is a second name of it: no byte is copied,
// and a later save, which replaces the file, leaves the backup the damaged
// bytes, also through a link the save writes through.
TEST_F(TaskFile, BackupIsASecondNameThatOutlivesTheSave) {
    fs::create_directory(In("synced"));
    Put("damaged bytes", "synced/tasks.dat");
    fs::create_symlink("synced/tasks.dat", In("Tinko.dat"));
    Put("older backup", "Tinko.dat.bak");
    ASSERT_TRUE(Copied(In("Tinko.dat"), In("Tinko.dat.bak")));
    struct stat bak {
    }, real{};
    ASSERT_EQ(::lstat(In("Tinko.dat.bak").c_str(), &bak), 0);
    ASSERT_EQ(::stat(In("synced/tasks.dat").c_str(), &real), 0);
    EXPECT_TRUE(S_ISREG(bak.st_mode));
    EXPECT_EQ(bak.st_ino, real.st_ino);

    CTinkoDoc doc(g_dir);
    doc.SaveTasks();
    EXPECT_TRUE(fs::is_symlink(In("Tinko.dat")));
    EXPECT_EQ(Get("synced/tasks.dat"), Bytes("00 00 00 00"));
    EXPECT_EQ(Get("Tinko.dat.bak"), "damaged bytes");
    EXPECT_TRUE(NoTemporaries(m_dir));
}

// Where a second name is refused (another file system), the bytes are copied,
// as many as the file had at the open; a failed copy keeps the older backup.
TEST_F(TaskFile, BackupCopiesAcrossFileSystems) {
    struct stat here {
    }, shm{};
    if (::stat(m_dir.c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev ||
        ::access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no second file system at hand";
    const fs::path elsewhere = fs::path("/dev/shm") / ("tinko-test-" + std::to_string(::getpid()));
    std::string bytes(300000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 13);
    Put(bytes, elsewhere.c_str());
    fs::create_symlink(elsewhere, In("Tinko.dat"));

    ASSERT_TRUE(Copied(In("Tinko.dat"), In("Tinko.dat.bak")));
    EXPECT_EQ(Get("Tinko.dat.bak"), bytes);
    EXPECT_EQ(fs::hard_link_count(In("Tinko.dat.bak")), 1u);

    const auto copyLimited = [&] {
        return WithFileSizeLimit(100000, [&] { return Copied(In("Tinko.dat"), In("Tinko.dat.bak")); });
    };
    Put("x", elsewhere.c_str());
    EXPECT_TRUE(copyLimited());  // one byte fits
    EXPECT_EQ(Get("Tinko.dat.bak"), "x");
    Put(bytes, elsewhere.c_str());
    EXPECT_FALSE(copyLimited());
    EXPECT_EQ(Get("Tinko.dat.bak"), "x");
    EXPECT_TRUE(NoTemporaries(m_dir));
    fs::remove(elsewhere);
}

// ---- What a killed save leaves ---------------------------------------------

// It is removed; nothing else is.
TEST_F(TaskFile, StaleTemporariesAreRemoved) {
    for (const char* f : {"Tinko.dat.tmp-4242-17", "Tinko.ini.tmp-0123456789abcdef", "Tinko.dat.bak.tmp-ff"})
        Put("left over", f);
    Put("notes", "Tinko.dat.tmp-notes");  // not our naming
    Put("notes", "Other.tmp-12");
    fs::create_directory(In("Tinko.dat.tmp-aa"));
    fs::create_symlink("/etc/hostname", In("Tinko.dat.tmp-bb"));
    const bool bTheirs = AsOtherUser::Possible();
    if (bTheirs) {
        Put("theirs", "Tinko.dat.tmp-cc");
        ASSERT_EQ(::chown(In("Tinko.dat.tmp-cc").c_str(), kNobodyUid, kNobodyUid), 0);
    }
    Put(kExampleFile);

    EXPECT_EQ(RemoveStaleTemporaries(m_dir.string(), {"Tinko.dat", "Tinko.ini", "Tinko.dat.bak"}), 3);
    std::vector<std::string> left{"Other.tmp-12", "Tinko.dat", "Tinko.dat.tmp-aa", "Tinko.dat.tmp-bb",
                                  "Tinko.dat.tmp-notes"};
    if (bTheirs)
        left.insert(left.begin() + 4, "Tinko.dat.tmp-cc");
    EXPECT_EQ(Listing(), left);
    if (!bTheirs)
        GTEST_SKIP() << "not root: another user's temporary was left out (it needs a chown to uid 65534)";
}
