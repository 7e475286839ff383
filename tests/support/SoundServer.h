// SPDX-License-Identifier: MIT
#pragma once
// What the sound server fixtures share: a private folder that is the servers'
// home, runtime and config folder, their child processes, and a recorder of
// the test's null sink ("tinko", 48 kHz mono) reached through the PulseAudio
// protocol (PulseAudio itself, or PipeWire's pipewire-pulse). Nothing of the
// user's own sound setup (or the machine's) is touched.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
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
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

// The folder where scripts/install-deps unpacks the servers the machine has
// not installed; the build names it (TINKO_TEST_DEPS in CMake).
#ifndef TINKO_TEST_DEPS
#error "TINKO_TEST_DEPS: the folder of the unpacked sound servers, set by the build"
#endif

class SoundServer {
public:
    static constexpr int kRate = 48000;

    SoundServer() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "tinko-sound-XXXXXX").string();
        if (mkdtemp(tmpl.data()) != nullptr)
            m_dir = tmpl;
    }
    virtual ~SoundServer() {
        StopRecording();
        Stop();
        std::error_code ec;
        if (!m_dir.empty())
            std::filesystem::remove_all(m_dir, ec);
    }
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    // Starts the server and waits until it takes connections. False, with
    // the reason in Error(), when it cannot run here.
    virtual bool Start() = 0;
    // Points ALSA's "default" device of this process at the server's sink.
    // alsa.conf itself is replaced, so alsa-lib finds the plugin by its type
    // and nothing of the machine's ALSA setup comes in.
    virtual void UseAsAlsaDefault() const = 0;
    // The process that plays what clients send.
    virtual pid_t PlayingProcess() const = 0;
    virtual std::string Log() const = 0;

    // Ends every process of the server, the last started first.
    void Stop() {
        for (auto it = m_children.rbegin(); it != m_children.rend(); ++it) {
            kill(*it, SIGCONT);  // one that a test held still
            kill(*it, SIGTERM);
            Reap(*it);
        }
        m_children.clear();
    }

    // For tests of a server that goes away or hangs: the playing process
    // killed, held still (nothing it plays moves on) and let go again.
    void KillPlayer() const { kill(PlayingProcess(), SIGKILL); }
    void HoldPlayer() const { kill(PlayingProcess(), SIGSTOP); }
    void ReleasePlayer() const { kill(PlayingProcess(), SIGCONT); }

    const std::string& Error() const { return m_error; }
    const std::filesystem::path& Dir() const { return m_dir; }
    // The address of the PulseAudio protocol socket.
    std::string Server() const { return "unix:" + PulseSocket().string(); }

    // Records the sink's monitor (what the sink plays) as 48 kHz mono s16le
    // until StopRecording. A passive recorder (PipeWire) does not keep the
    // sink running, so it records only while something plays; otherwise this
    // returns once the first samples have arrived.
    bool StartRecording(bool passive = false) {
        const std::string parec = Which("parec");
        if (parec.empty())
            return Fail("parec is not installed (Debian: pulseaudio-utils)");
        m_recording = m_dir / "monitor.raw";
        std::vector<std::string> args = {parec,          "--server=" + Server(), "--device=tinko.monitor",
                                         "--raw",        "--format=s16le",       "--rate=48000",
                                         "--channels=1", "--latency-msec=10"};
        if (passive)
            args.push_back("--property=node.passive=true");
        m_recorder = Spawn(args, m_recording.string(), (m_dir / "parec.log").string());
        if (m_recorder <= 0)
            return Fail("parec could not be started");
        if (passive)
            return WaitForRecorder();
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

    // Runs a client tool of the server (pactl) to its end; its output, or
    // nothing when it failed.
    std::optional<std::string> Run(std::vector<std::string> args) const {
        args[0] = Which(args[0].c_str());
        if (args[0].empty())
            return std::nullopt;
        const std::filesystem::path out = m_dir / "tool.out";
        const pid_t pid = Spawn(args, out.string(), (m_dir / "tool.err").string());
        if (pid <= 0 || Reap(pid) != 0)
            return std::nullopt;
        return Read(out);
    }

protected:
    bool Fail(std::string why) {
        m_error = std::move(why);
        return false;
    }

    virtual std::filesystem::path PulseSocket() const = 0;

    // A passive recorder gives no samples to wait for: wait until the server
    // lists it instead.
    bool WaitForRecorder() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            const auto outputs = Run({"pactl", "--server=" + Server(), "list", "short", "source-outputs"});
            if (outputs && !outputs->empty())
                return true;
            if (std::chrono::steady_clock::now() > deadline)
                return Fail("parec did not connect within 10 s: " + Read(m_dir / "parec.log"));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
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

    // Waits until the socket takes connections, while the process lives.
    bool WaitForSocket(const std::filesystem::path& socketPath, pid_t pid, const std::string& what) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (!Accepts(socketPath.string())) {
            int status;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                std::erase(m_children, pid);
                return Fail(what + " ended at start: " + Log());
            }
            if (std::chrono::steady_clock::now() > deadline)
                return Fail(what + " took no connection within 15 s: " + Log());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    // Waits for the child and answers its exit status (-1 when it did not
    // exit by itself); one that does not end within 5 s is killed.
    static int Reap(pid_t pid) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        int status = 0;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // A server process, ended by Stop(). On a desktop the sound servers run
    // at a raised priority (nice -11, through rtkit); so do the tests' where
    // they may, so that a busy machine starves them no more than a desktop
    // would. Where they may not, they run as they are.
    pid_t StartChild(const std::vector<std::string>& args, const std::string& log,
                     const std::vector<std::string>& env = {}) {
        const pid_t pid = Spawn(args, "", (m_dir / log).string(), env, -11);
        if (pid > 0)
            m_children.push_back(pid);
        return pid;
    }

    // The child gets this folder as its home, runtime and config folder, and
    // no address of the user's own servers or buses.
    pid_t Spawn(const std::vector<std::string>& args, const std::string& out, const std::string& err,
                const std::vector<std::string>& extraEnv = {}, int nice = 0) const {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string v = *e;
            if (v.rfind("HOME=", 0) != 0 && v.rfind("XDG_", 0) != 0 && v.rfind("PULSE_", 0) != 0 &&
                v.rfind("PIPEWIRE_", 0) != 0 && v.rfind("DBUS_", 0) != 0 && v.rfind("DISPLAY=", 0) != 0 &&
                v.rfind("WAYLAND_", 0) != 0)
                env.push_back(v);
        }
        env.push_back("HOME=" + (m_dir / "home").string());
        env.push_back("XDG_RUNTIME_DIR=" + (m_dir / "run").string());
        env.push_back("XDG_CONFIG_HOME=" + (m_dir / "config").string());
        env.push_back("XDG_STATE_HOME=" + (m_dir / "state").string());
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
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
            if (nice != 0)
                setpriority(PRIO_PROCESS, 0, nice);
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

    // The home, runtime, config and state folders, private to their owner.
    bool MakeFolders() {
        if (m_dir.empty())
            return Fail("no temporary folder");
        for (const char* sub : {"home", "run", "config", "state"}) {
            std::filesystem::create_directories(m_dir / sub);
            chmod((m_dir / sub).c_str(), 0700);
        }
        return true;
    }

    std::filesystem::path m_dir;
    std::filesystem::path m_recording;
    std::string m_error;
    std::vector<pid_t> m_children;
    pid_t m_recorder = -1;
};
