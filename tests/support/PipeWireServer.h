// SPDX-License-Identifier: MIT
#pragma once
// A PipeWire session of the test's own, as on a GNOME desktop of Debian 12:
// pipewire, its session manager wireplumber and pipewire-pulse, on a private
// session bus, all in a private folder. The sink is a null sink ("tinko",
// 48 kHz mono) made through the PulseAudio protocol, whose monitor can be
// recorded, and ALSA's "default" device reaches PipeWire through its own ALSA
// plugin (pipewire-alsa), as a desktop's does.

#include "support/SoundServer.h"

#include <optional>
#include <sstream>

class PipeWireServer : public SoundServer {
public:
    // wireplumber suspends a sink that has been idle for its node's
    // session.suspend-timeout-seconds (5 by default); the test's sink waits
    // less, so a test sees it suspended soon.
    static constexpr int kSuspendSeconds = 1;
    // Where scripts/install-deps unpacks pipewire-alsa where pulseaudio is
    // installed.
    static constexpr const char* kUnpacked = "/opt/tinko-test-deps/pipewire-alsa";

    // The recorder asks for 10 ms, so PipeWire runs its graph in cycles of
    // 256 frames (a power of two) with or without a tone playing, as the
    // program's streams ask for the same. Where a recorder asked for more, the
    // cycle changed as each tone came and went, and the monitor's recording
    // lost 12-14 ms at such a change (the tones, taken by the server 500 ms
    // apart by their own trace, were found 486 ms apart).

    bool Start() override {
        if (!MakeFolders())
            return false;
        for (const char* tool : {"pipewire", "wireplumber", "pipewire-pulse", "dbus-daemon", "pactl"})
            if (Which(tool).empty())
                return Fail(std::string(tool) +
                            " is not installed (Debian: pipewire wireplumber pipewire-pulse dbus-daemon "
                            "pulseaudio-utils)");
        if (AlsaPlugin().empty())
            return Fail("the PipeWire ALSA plugin is not installed (Debian: pipewire-alsa, or scripts/install-deps)");
        // wireplumber ends without a session bus.
        const std::string bus = "unix:path=" + (m_dir / "run/bus").string();
        const pid_t dbus = StartChild({Which("dbus-daemon"), "--session", "--nofork", "--address=" + bus}, "dbus.log");
        if (dbus <= 0 || !WaitForSocket(m_dir / "run/bus", dbus, "dbus-daemon"))
            return Fail("no private session bus: " + m_error);
        const std::vector<std::string> env = {"DBUS_SESSION_BUS_ADDRESS=" + bus};
        m_pipewire = StartChild({Which("pipewire")}, "pipewire.log", env);
        if (m_pipewire <= 0 || !WaitForSocket(m_dir / "run/pipewire-0", m_pipewire, "pipewire"))
            return Fail("pipewire: " + m_error);
        const pid_t wireplumber = StartChild({Which("wireplumber")}, "wireplumber.log", env);
        const pid_t pulse = StartChild({Which("pipewire-pulse")}, "pipewire-pulse.log", env);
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
    // where the plugin is, installed or unpacked.
    void UseAsAlsaDefault() const override {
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
    // PipeWire's ALSA plugin: the installed one, else the one unpacked from
    // pipewire-alsa for the tests (the package conflicts with pulseaudio).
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
