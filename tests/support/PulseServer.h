// SPDX-License-Identifier: MIT
#pragma once
// A PulseAudio server of the test's own, in a private folder: one null sink
// ("tinko", 48 kHz mono) whose monitor can be recorded, and an ALSA
// configuration whose "default" device plays into it through alsa-lib's
// pulse plugin, as on a desktop. The server listens on a socket in the
// folder, and its home, runtime and config folders are in there too.
//
// Where the pulseaudio package is not installed (a PipeWire desktop, whose
// pipewire-alsa conflicts with it), the daemon is taken from a copy of the
// package that scripts/install-deps unpacked into the tests' own folder,
// TINKO_TEST_DEPS (build/test-deps): installing it would start a second
// server at the next login.

#include "support/SoundServer.h"

class PulseServer : public SoundServer {
public:
    // Where scripts/install-deps unpacks the pulseaudio package when it is
    // not installed (the build passes the folder).
    static constexpr const char* kUnpacked = TINKO_TEST_DEPS "/pulseaudio";

    bool Start() override {
        if (!MakeFolders())
            return false;
        std::vector<std::string> daemon;
        std::vector<std::string> env;
        if (!FindDaemon(daemon, env))
            return Fail(std::string("pulseaudio is neither installed nor unpacked in ") + kUnpacked +
                        " (scripts/install-deps test)");
        // -n: no default.pa, so no hardware, D-Bus or X11 modules; running as
        // root is refused only with --system, which this is not. A null sink
        // that rewinds (to mix a new stream in early) drops the first few ms
        // of each new stream from what its monitor records, whoever plays
        // (pacat too): the test's sink renders without rewinds.
        const std::vector<std::string> options = {
            "-n",
            "--daemonize=no",
            "--system=false",
            "--exit-idle-time=-1",
            "--disallow-exit",
            "--disallow-module-loading",
            "--use-pid-file=no",
            "--disable-shm=yes",
            "--log-target=stderr",
            "--log-level=warning",
            "-L",
            "module-null-sink sink_name=tinko rate=48000 channels=1 norewinds=1",
            "-L",
            "module-native-protocol-unix auth-anonymous=1 socket=" + PulseSocket().string()};
        daemon.insert(daemon.end(), options.begin(), options.end());
        m_server = StartChild(daemon, "server.log", env);
        if (m_server <= 0)
            return Fail("pulseaudio could not be started");
        return WaitForSocket(PulseSocket(), m_server, "pulseaudio");
    }

    std::string Log() const override { return Read(m_dir / "server.log"); }
    pid_t PlayingProcess() const override { return m_server; }

    void UseAsAlsaDefault() const override {
        const std::filesystem::path conf = m_dir / "alsa.conf";
        std::ofstream(conf) << "pcm.!default { type pulse server \"" << Server() << "\" }\n"
                            << "ctl.!default { type pulse server \"" << Server() << "\" }\n";
        setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
    }

private:
    std::filesystem::path PulseSocket() const override { return m_dir / "native"; }

    // The installed daemon, else the unpacked one with its own library and
    // module folders.
    static bool FindDaemon(std::vector<std::string>& daemon, std::vector<std::string>& env) {
        const std::string installed = Which("pulseaudio");
        if (!installed.empty()) {
            daemon = {installed};
            return true;
        }
        namespace fs = std::filesystem;
        const fs::path root = kUnpacked;
        std::error_code ec;
        fs::path modules, core;
        for (const auto& e : fs::directory_iterator(root / "usr/lib", ec)) {
            if (fs::exists(e.path() / "modules/module-null-sink.so"))
                modules = e.path() / "modules";
            if (fs::exists(e.path() / "pulseaudio"))
                core = e.path() / "pulseaudio";
        }
        if (access((root / "usr/bin/pulseaudio").c_str(), X_OK) != 0 || modules.empty() || core.empty())
            return false;
        daemon = {(root / "usr/bin/pulseaudio").string(), "--dl-search-path=" + modules.string()};
        env = {"LD_LIBRARY_PATH=" + core.string() + ":" + modules.string()};
        return true;
    }

    pid_t m_server = -1;
};
