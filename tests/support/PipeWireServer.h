// SPDX-License-Identifier: MIT
#pragma once
// A PipeWire session of the test's own, as on a GNOME desktop of Debian 12:
// pipewire, its session manager wireplumber and pipewire-pulse, on a private
// session bus, all in a private folder. The sink is a null sink ("tinko",
// 48 kHz mono) made through the PulseAudio protocol, whose monitor can be
// recorded, and ALSA's "default" device reaches PipeWire through its own ALSA
// plugin (pipewire-alsa), as a desktop's does.
//
// Where the session or the plugin is not installed (a PulseAudio desktop:
// installing them would start PipeWire beside PulseAudio at the next login,
// and make it ALSA's default), they come from the copy scripts/install-deps
// unpacked into the tests' own folder, TINKO_TEST_DEPS (build/test-deps),
// with their configuration from there too.

#include "support/SoundServer.h"

#include <optional>
#include <sstream>

class PipeWireServer : public SoundServer {
public:
    // wireplumber suspends a sink that has been idle for its node's
    // session.suspend-timeout-seconds (5 by default); the test's sink waits
    // less, so a test sees it suspended soon.
    static constexpr int kSuspendSeconds = 1;
    // Where scripts/install-deps unpacks what of the session and the plugin
    // is not installed (the build passes the folder).
    static constexpr const char* kUnpacked = TINKO_TEST_DEPS "/pipewire";

    // The recorder asks for 10 ms, so PipeWire runs its graph in cycles of
    // 256 frames (a power of two) with or without a tone playing, as the
    // program's streams ask for the same. Where a recorder asked for more, the
    // cycle changed as each tone came and went, and the monitor's recording
    // lost 12-14 ms at such a change (the tones, taken by the server 500 ms
    // apart by their own trace, were found 486 ms apart).

    bool Start() override {
        if (!MakeFolders())
            return false;
        for (const char* tool : {"dbus-daemon", "pactl"})
            if (Which(tool).empty())
                return Fail(std::string(tool) + " is not installed (Debian: dbus-daemon pulseaudio-utils)");
        const Session session = FindSession();
        if (session.pipewire.empty())
            return Fail(std::string("the PipeWire session is neither installed nor unpacked in ") + kUnpacked +
                        " (scripts/install-deps test)");
        if (AlsaPlugin().empty())
            return Fail(std::string("the PipeWire ALSA plugin is neither installed nor unpacked in ") + kUnpacked +
                        " (scripts/install-deps test)");
        // wireplumber ends without a session bus.
        const std::string bus = "unix:path=" + (m_dir / "run/bus").string();
        const pid_t dbus = StartChild({Which("dbus-daemon"), "--session", "--nofork", "--address=" + bus}, "dbus.log");
        if (dbus <= 0 || !WaitForSocket(m_dir / "run/bus", dbus, "dbus-daemon"))
            return Fail("no private session bus: " + m_error);
        std::vector<std::string> env = session.env;
        env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus);
        m_pipewire = StartChild({session.pipewire}, "pipewire.log", env);
        if (m_pipewire <= 0 || !WaitForSocket(m_dir / "run/pipewire-0", m_pipewire, "pipewire"))
            return Fail("pipewire: " + m_error);
        const pid_t wireplumber = StartChild({session.wireplumber}, "wireplumber.log", env);
        const pid_t pulse = StartChild({session.pulse}, "pipewire-pulse.log", env);
        if (wireplumber <= 0 || pulse <= 0 || !WaitForSocket(PulseSocket(), pulse, "pipewire-pulse"))
            return Fail("pipewire-pulse: " + m_error);
        const auto module =
            Run({"pactl", "--server=" + Server(), "load-module", "module-null-sink", "sink_name=tinko", "rate=48000",
                 "channels=1", "sink_properties=session.suspend-timeout-seconds=" + std::to_string(kSuspendSeconds)});
        if (!module)
            return Fail("no null sink: " + Read(m_dir / "tool.err") + Log());
        // wireplumber may not have taken the new sink in yet.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!Run({"pactl", "--server=" + Server(), "set-default-sink", "tinko"})) {
            if (std::chrono::steady_clock::now() > deadline)
                return Fail("the null sink could not be made the default: " + Read(m_dir / "tool.err"));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    std::string Log() const override {
        return Read(m_dir / "pipewire.log") + Read(m_dir / "wireplumber.log") + Read(m_dir / "pipewire-pulse.log");
    }
    pid_t PlayingProcess() const override { return m_pipewire; }

    // The plugin is given the server's socket by its full path, so no
    // runtime folder of the test process's own is needed; alsa-lib is told
    // where the plugin is, installed or unpacked. An unpacked session's
    // client configuration is found only where the plugin is told so.
    void UseAsAlsaDefault() const override {
        if (const Session session = FindSession(); session.unpacked)
            setenv("PIPEWIRE_CONFIG_DIR", (std::filesystem::path(kUnpacked) / "usr/share/pipewire").c_str(), 1);
        const std::filesystem::path conf = m_dir / "alsa.conf";
        const std::string socket = (m_dir / "run/pipewire-0").string();
        std::ofstream(conf) << "pcm_type.pipewire { lib \"" << AlsaPlugin().string() << "\" }\n"
                            << "pcm.!default { type pipewire server \"" << socket << "\" }\n";
        setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
    }

    // The sink's state as pactl lists it: RUNNING, IDLE or SUSPENDED.
    std::string SinkState() const {
        const auto sinks = Run({"pactl", "--server=" + Server(), "list", "short", "sinks"});
        std::istringstream lines(sinks.value_or(""));
        for (std::string line; std::getline(lines, line);)
            if (line.find("\ttinko\t") != std::string::npos)
                return line.substr(line.rfind('\t') + 1);
        return {};
    }

    // Waits until the sink has been idle long enough to be suspended.
    bool WaitSuspended() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kSuspendSeconds + 10);
        while (SinkState() != "SUSPENDED") {
            if (std::chrono::steady_clock::now() > deadline)
                return Fail("the sink was not suspended within " + std::to_string(kSuspendSeconds + 10) +
                            " s: " + SinkState());
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

private:
    // The session's three programs, and what the unpacked ones are told of
    // where their configuration is.
    struct Session {
        std::string pipewire, pulse, wireplumber;
        std::vector<std::string> env;
        bool unpacked = false;
    };

    // The installed session where all of it is, else the unpacked copy
    // (scripts/install-deps unpacks the three together); none, empty.
    static Session FindSession() {
        Session installed{Which("pipewire"), Which("pipewire-pulse"), Which("wireplumber"), {}, false};
        if (!installed.pipewire.empty() && !installed.pulse.empty() && !installed.wireplumber.empty())
            return installed;
        const std::filesystem::path root = kUnpacked;
        const std::filesystem::path bin = root / "usr/bin";
        for (const char* tool : {"pipewire", "pipewire-pulse", "wireplumber"})
            if (access((bin / tool).c_str(), X_OK) != 0)
                return {};
        const std::string wireplumberData = (root / "usr/share/wireplumber").string();
        return {(bin / "pipewire").string(),
                (bin / "pipewire-pulse").string(),
                (bin / "wireplumber").string(),
                {"PIPEWIRE_CONFIG_DIR=" + (root / "usr/share/pipewire").string(),
                 "WIREPLUMBER_CONFIG_DIR=" + wireplumberData, "WIREPLUMBER_DATA_DIR=" + wireplumberData},
                true};
    }

    // PipeWire's ALSA plugin: the installed one, else the one unpacked from
    // pipewire-alsa for the tests.
    static std::filesystem::path AlsaPlugin() {
        namespace fs = std::filesystem;
        for (const fs::path& root : {fs::path("/usr/lib"), fs::path(kUnpacked) / "usr/lib"}) {
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(root, ec)) {
                const fs::path plugin = e.path() / "alsa-lib/libasound_module_pcm_pipewire.so";
                if (fs::exists(plugin, ec))
                    return plugin;
            }
        }
        return {};
    }

    std::filesystem::path PulseSocket() const override { return m_dir / "run/pulse/native"; }

    pid_t m_pipewire = -1;
};
