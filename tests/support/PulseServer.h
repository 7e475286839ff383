#pragma once
// A PulseAudio server of the test's own, in a private folder: one null sink
// ("tinko", 48 kHz mono) whose monitor can be recorded, and an ALSA
// configuration whose "default" device plays into it through alsa-lib's
// pulse plugin, as on a desktop. Nothing of the user's own sound setup (or
// the machine's) is touched: the server listens on a socket in the folder,
// and its home, runtime and config folders are in there too.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

class PulseServer {
public:
    static constexpr int kRate = 48000;

    PulseServer() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "tinko-pulse-XXXXXX").string();
        if (mkdtemp(tmpl.data()) != nullptr)
            m_dir = tmpl;
    }
    ~PulseServer() {
        StopRecording();
        Stop();
        std::error_code ec;
        if (!m_dir.empty())
            std::filesystem::remove_all(m_dir, ec);
    }
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    // Starts the server and waits until it takes connections. False, with
    // the reason in Error(), when it cannot run here.
    bool Start() {
        if (m_dir.empty())
            return Fail("no temporary folder");
        const std::string pulseaudio = Which("pulseaudio");
        if (pulseaudio.empty())
            return Fail("pulseaudio is not installed (Debian: pulseaudio)");
        for (const char* sub : {"home", "run", "config"}) {
            std::filesystem::create_directories(m_dir / sub);
            chmod((m_dir / sub).c_str(), 0700);
        }
        const std::string socket = (m_dir / "native").string();
        // -n: no default.pa, so no hardware, D-Bus or X11 modules; running as
        // root is refused only with --system, which this is not. A null sink
        // that rewinds (to mix a new stream in early) drops the first few ms
        // of each new stream from what its monitor records, whoever plays
        // (pacat too): the test's sink renders without rewinds.
        m_server =
            Spawn({pulseaudio, "-n", "--daemonize=no", "--system=false", "--exit-idle-time=-1", "--disallow-exit",
                   "--disallow-module-loading", "--use-pid-file=no", "--disable-shm=yes", "--log-target=stderr",
                   "--log-level=warning", "-L", "module-null-sink sink_name=tinko rate=48000 channels=1 norewinds=1",
                   "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + socket},
                  "", (m_dir / "server.log").string());
        if (m_server <= 0)
            return Fail("pulseaudio could not be started");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (!Accepts(socket)) {
            int status;
            if (waitpid(m_server, &status, WNOHANG) == m_server) {
                m_server = -1;
                return Fail("pulseaudio ended at start: " + Log());
            }
            if (std::chrono::steady_clock::now() > deadline) {
                Stop();
                return Fail("pulseaudio took no connection within 15 s: " + Log());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    void Stop() {
        if (m_server > 0) {
            kill(m_server, SIGTERM);
            Reap(m_server);
            m_server = -1;
        }
    }

    const std::string& Error() const { return m_error; }
    std::string Log() const { return Read(m_dir / "server.log"); }
    std::string Server() const { return "unix:" + (m_dir / "native").string(); }
    const std::filesystem::path& Dir() const { return m_dir; }

    // Points ALSA's "default" device of this process at the server's sink.
    // alsa.conf itself is replaced, so alsa-lib finds the plugin by its type.
    void UseAsAlsaDefault() const {
        const std::filesystem::path conf = m_dir / "alsa.conf";
        std::ofstream(conf) << "pcm.!default { type pulse server \"" << Server() << "\" }\n"
                            << "ctl.!default { type pulse server \"" << Server() << "\" }\n";
        setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
    }

    // Records the sink's monitor (what the sink plays) as 48 kHz mono s16le
    // until StopRecording; returns once the first samples have arrived.
    bool StartRecording() {
        const std::string parec = Which("parec");
        if (parec.empty())
            return Fail("parec is not installed (Debian: pulseaudio-utils)");
        m_recording = m_dir / "monitor.raw";
        m_recorder = Spawn({parec, "--server=" + Server(), "--device=tinko.monitor", "--raw", "--format=s16le",
                            "--rate=48000", "--channels=1", "--latency-msec=10"},
                           m_recording.string(), (m_dir / "parec.log").string());
        if (m_recorder <= 0)
            return Fail("parec could not be started");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::error_code ec;
        while (std::filesystem::file_size(m_recording, ec) < 2 * kRate / 100) {
            if (std::chrono::steady_clock::now() > deadline)
                return Fail("parec recorded nothing within 10 s: " + Read(m_dir / "parec.log"));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    // Stops the recorder and returns everything it recorded.
    std::vector<std::int16_t> StopRecording() {
        if (m_recorder <= 0)
            return {};
        kill(m_recorder, SIGINT);
        Reap(m_recorder);
        m_recorder = -1;
        const std::string bytes = Read(m_recording);
        std::vector<std::int16_t> samples(bytes.size() / 2);
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                                   (static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8));
        return samples;
    }

    // Samples recorded so far (the recorder writes as it goes).
    std::size_t RecordedSamples() const {
        std::error_code ec;
        const auto size = std::filesystem::file_size(m_recording, ec);
        return ec ? 0 : static_cast<std::size_t>(size / 2);
    }

private:
    bool Fail(std::string why) {
        m_error = std::move(why);
        return false;
    }

    static std::string Read(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    static std::string Which(const char* name) {
        for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
            const std::string path = std::string(dir) + "/" + name;
            if (access(path.c_str(), X_OK) == 0)
                return path;
        }
        return {};
    }

    static bool Accepts(const std::string& socketPath) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        socketPath.copy(addr.sun_path, sizeof addr.sun_path - 1);
        const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        close(fd);
        return ok;
    }

    // Waits for the child; one that does not end within 5 s is killed.
    static void Reap(pid_t pid) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        int status;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // The child gets this folder as its home, runtime and config folder.
    pid_t Spawn(const std::vector<std::string>& args, const std::string& out, const std::string& err) const {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string v = *e;
            if (v.rfind("HOME=", 0) != 0 && v.rfind("XDG_", 0) != 0 && v.rfind("PULSE_", 0) != 0 &&
                v.rfind("DBUS_", 0) != 0 && v.rfind("DISPLAY=", 0) != 0)
                env.push_back(v);
        }
        env.push_back("HOME=" + (m_dir / "home").string());
        env.push_back("XDG_RUNTIME_DIR=" + (m_dir / "run").string());
        env.push_back("XDG_CONFIG_HOME=" + (m_dir / "config").string());
        std::vector<char*> argv, envp;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (const std::string& e : env)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);

        // Opened before the fork: the child only makes system calls.
        const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
        const int outFd = open(out.empty() ? "/dev/null" : out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const pid_t parent = getpid();
        pid_t pid = -1;
        if (in >= 0 && outFd >= 0 && errFd >= 0)
            pid = fork();
        if (pid == 0) {
            // A test that is killed leaves no server behind.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent)
                _exit(127);
            if (dup2(in, 0) < 0 || dup2(outFd, 1) < 0 || dup2(errFd, 2) < 0)
                _exit(127);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        for (const int fd : {in, outFd, errFd})
            if (fd >= 0)
                close(fd);
        return pid;
    }

    std::filesystem::path m_dir;
    std::filesystem::path m_recording;
    std::string m_error;
    pid_t m_server = -1;
    pid_t m_recorder = -1;
};
