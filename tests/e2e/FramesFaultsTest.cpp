// The headless runner on an unlucky machine: every write that fails is reported and fails the
// run, and a demo short of memory leaves the runner able to finish and say so.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <sys/wait.h>

namespace {

struct Outcome {
    std::string output;  // standard error, and standard output unless redirected
    int status = -1;     // as wait() gives it
};

// What a shell command printed, and how it ended.
Outcome Shell(const std::string& command)
{
    Outcome o;
    FILE* pipe = popen(("sh -c '" + command + "'").c_str(), "r");
    if (!pipe)
        return o;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;)
        o.output.append(buf, n);
    o.status = pclose(pipe);
    return o;
}

Outcome Frames(const std::string& args, const std::string& prefix = {}, const std::string& redirect = " 2>&1")
{
    return Shell(prefix + std::string(MORVATH_BINARY_DIR) + "/tools/morvath-frames --ticks 2 " + args + redirect);
}

bool ExitedWith(const Outcome& o, int code) { return WIFEXITED(o.status) && WEXITSTATUS(o.status) == code; }
// Under a memory limit: too little to load the libraries at all (the shell's 127).
bool NeverStarted(const Outcome& o) { return ExitedWith(o, 127); }
// Ended by itself, not by a signal: a shell reports a signal's end as 128 + the signal.
bool EndedByItself(const Outcome& o) { return WIFEXITED(o.status) && WEXITSTATUS(o.status) < 128; }

TEST(FramesFaults, EveryFailedWriteIsReportedAndFailsTheRun)
{
    const Outcome full = Frames("--shot last:/dev/full");
    EXPECT_TRUE(ExitedWith(full, 1)) << full.output;
    EXPECT_NE(full.output.find("cannot write /dev/full"), std::string::npos) << full.output;

    const Outcome missing = Frames("--shot last:/nonexistent-folder/frame.png");
    EXPECT_TRUE(ExitedWith(missing, 1)) << missing.output;
    EXPECT_NE(missing.output.find("cannot write /nonexistent-folder/frame.png"), std::string::npos) << missing.output;

    const Outcome out = Frames("", "", " 2>&1 >/dev/full");
    EXPECT_TRUE(ExitedWith(out, 1)) << out.output;
    EXPECT_NE(out.output.find("cannot write the standard output"), std::string::npos) << out.output;

    const Outcome fine = Frames("--shot last:/dev/null");
    EXPECT_TRUE(ExitedWith(fine, 0)) << fine.output;
}

#if defined(__SANITIZE_ADDRESS__)
#define MORVATH_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MORVATH_UNDER_ASAN 1
#endif
#endif

// The sizes of the font caches' files a program may write (the system's, run as root, and the
// user's).
std::map<std::string, std::uintmax_t> FontCaches()
{
    namespace fs = std::filesystem;
    std::map<std::string, std::uintmax_t> files;
    const char* home = std::getenv("HOME");
    for (const fs::path& dir : {fs::path("/var/cache/fontconfig"), fs::path(home ? home : "/nonexistent") / ".cache/fontconfig"}) {
        std::error_code e;
        for (const fs::directory_entry& f : fs::directory_iterator(dir, e)) {
            std::error_code fe;
            files[f.path().string()] = f.file_size(fe);
        }
    }
    return files;
}

// A fontconfig set-up of the system's fonts with a cache folder of its own. Short of memory, the
// font library fails to read its caches, scans the fonts again, fails that too and writes the
// empty result into the first cache folder it may write: run as root, the system's, and every
// program's text turns into boxes. So the limited runs get this one.
class PrivateFontCache {
public:
    PrivateFontCache()
    {
        namespace fs = std::filesystem;
        dir_ = (fs::temp_directory_path() / "morvath-fonts-XXXXXX").string();
        if (!mkdtemp(dir_.data()))
            dir_.clear();
        config_ = (fs::path(dir_) / "fonts.conf").string();
        std::ofstream(config_) << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
                                  "<fontconfig>\n  <cachedir>" << (fs::path(dir_) / "cache").string() << "</cachedir>\n"
                                  "  <include ignore_missing=\"yes\">/etc/fonts/fonts.conf</include>\n</fontconfig>\n";
    }
    ~PrivateFontCache()
    {
        std::error_code e;
        if (!dir_.empty())
            std::filesystem::remove_all(dir_, e);
    }
    bool Made() const { return !dir_.empty(); }
    // A shell prefix that runs the command after it with this set-up and at most `kb` KB of
    // address space, the dynamic loader writing its log of each process into this folder.
    std::string Limited(int kb) const
    {
        return "FONTCONFIG_FILE=" + config_ + "; export FONTCONFIG_FILE; LD_DEBUG=libs; LD_DEBUG_OUTPUT=" +
               (std::filesystem::path(dir_) / "ld").string() + "; export LD_DEBUG LD_DEBUG_OUTPUT; ulimit -v " + std::to_string(kb) + "; ";
    }
    // Whether the last command's `program` reached its own code: the loader logs "transferring
    // control" once every library has been initialised. A limit can end a library's own
    // initialisation before that (the toolkit's static set-up, short of memory, throws where
    // nothing can catch it), and then no code of ours has run. The logs go with the call.
    bool ReachedItsOwnCode(const std::string& program) const
    {
        bool reached = false;
        std::error_code e;
        for (const auto& entry : std::filesystem::directory_iterator(dir_, e)) {
            if (entry.path().filename().string().rfind("ld.", 0) != 0)
                continue;
            std::ifstream log(entry.path());
            for (std::string line; std::getline(log, line);) {
                const auto at = line.find("transferring control: ");
                reached = reached || (at != std::string::npos && line.size() >= program.size() &&
                                      line.compare(line.size() - program.size(), program.size(), program) == 0);
            }
            log.close();
            std::filesystem::remove(entry.path(), e);
        }
        return reached;
    }

private:
    std::string dir_, config_;
};

// Under a small address space the demo's display cannot be made ("std::bad_alloc." in its error
// box); the runner's own bookkeeping must not fail after it. Where exactly memory runs out
// depends on the machine and the run, so the limit sweeps the range where it does: at every one
// the runner ends by itself (a report of its own, "out of memory", at worst), never by abort.
TEST(FramesFaults, ADemoShortOfMemoryLeavesTheRunnerItsOwn)
{
#ifdef MORVATH_UNDER_ASAN
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#endif
    const PrivateFontCache fonts;
    ASSERT_TRUE(fonts.Made());
    const std::map<std::string, std::uintmax_t> caches = FontCaches();
    int demoShort = 0;
    // Steps of 1000 KB: the toolkit's own start-up gives up within bands narrower than 4000.
    for (int kb = 84000; kb <= 140000; kb += 1000) {
        const Outcome o = Frames("--ticks 3", fonts.Limited(kb) + "exec ");
        if (!fonts.ReachedItsOwnCode("/tools/morvath-frames") || NeverStarted(o))
            continue;
        EXPECT_TRUE(EndedByItself(o)) << kb << " KB: status " << o.status << "\n" << o.output;
        demoShort += o.output.find("std::bad_alloc.") != std::string::npos;
    }
    EXPECT_GT(demoShort, 0) << "no limit left the demo short of memory";
    // Another program may bring a cache up to date meanwhile; none may lose its fonts.
    const std::map<std::string, std::uintmax_t> after = FontCaches();
    for (const auto& [file, size] : caches) {
        const auto now = after.find(file);
        EXPECT_TRUE(now != after.end() && now->second >= size)
            << file << ": " << size << " bytes before, " << (now == after.end() ? 0 : now->second) << " after";
    }
}

// The demo itself, its boxes shown for real: short of memory for its first window with text
// (the toolkit does not survive running short while it paints text) it says so on the standard
// error, since a box could not be painted either, and ends. With room, the setup dialog waits
// for an answer that never comes: from the first limit that shows it, larger ones only repeat.
TEST(FramesFaults, TheDemoShortOfMemoryForItsFirstWindowSaysSoAndEnds)
{
#ifdef MORVATH_UNDER_ASAN
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#endif
    const PrivateFontCache fonts;
    ASSERT_TRUE(fonts.Made());
    int said = 0;
    for (int kb = 84000; kb <= 140000; kb += 2000) {
        const Outcome o = Shell("cd " + std::string(MORVATH_ASSET_DIR) + " && QT_QPA_PLATFORM=offscreen; export QT_QPA_PLATFORM; " +
                                fonts.Limited(kb) + "exec timeout -s KILL 4 " + MORVATH_BINARY_DIR "/src/morvath/morvath 2>&1");
        if (!fonts.ReachedItsOwnCode("/src/morvath/morvath") || NeverStarted(o))
            continue;
        const bool waited = ExitedWith(o, 128 + SIGKILL);  // timeout's
        EXPECT_TRUE(waited || EndedByItself(o)) << kb << " KB: status " << o.status << "\n" << o.output;
        if (!waited && o.output.find("Morvath FX study: std::bad_alloc.") != std::string::npos)
            ++said;
        else if (waited && said > 0)
            break;
    }
    EXPECT_GT(said, 0) << "no limit left the demo short of memory for its setup dialog";
}

}  // namespace
